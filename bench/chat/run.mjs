// Chat feed costs in Chromium on the page shell, served by the program:
//   1. opening the dialog onto 200 cached messages (the synchronous part, layout included);
//   2. one incoming "message" frame applied to a 200-message feed;
//   3. with the service harness present: socket-to-screen latency of one message posted by a
//      second user, through the program's relay and the real service.
//   NIVO_BINARY=build/nivo-lm2 node bench/chat/run.mjs
import { existsSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { startProgram, launchBrowser, USER_AGENTS, REPO_ROOT } from '../../tests/support/browser.mjs';
import { makeChatWebRoot, openChatPage, gotoChat } from '../../tests/chat-view/harness.mjs';

const ROUNDS = 30;
const ME = { id: 7, name: 'Аня', role: 'user' };
const message = (id) => ({
  id, user_id: id % 3 === 0 ? ME.id : 8, name: id % 3 === 0 ? ME.name : 'Борис',
  body: `Сообщение номер ${id}: ${'текст '.repeat(id % 7 + 1)}`, created_at: '2026-12-15 08:05:00',
});
const CACHE = Array.from({ length: 200 }, (_, i) => message(i + 1));

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const fmt = (ms) => `${ms.toFixed(1)} ms`;
// Median and fastest round: on a shared machine the fastest is the better guess of the work itself.
const spread = (values) => `median ${fmt(median(values))}, fastest ${fmt(Math.min(...values))}`;

// The socket handler as the page installed it, so that a frame can be handed in synchronously.
function captureSocketHandler() {
  const proto = window.WebSocket.prototype;
  let holder = proto;
  while (holder && !Object.getOwnPropertyDescriptor(holder, 'onmessage')) holder = Object.getPrototypeOf(holder);
  const own = Object.getOwnPropertyDescriptor(holder, 'onmessage');
  Object.defineProperty(proto, 'onmessage', {
    configurable: true,
    get() { return own.get.call(this); },
    set(handler) {
      window.__benchOnMessage = handler;
      own.set.call(this, handler);
    },
  });
}

async function feedCosts(browser, origin) {
  const { page, context } = await openChatPage(browser, origin, {
    userAgent: USER_AGENTS.desktop,
    setup: async (ctx) => {
      await ctx.addInitScript((cache) => localStorage.setItem('nivo-lm2-chat', cache), JSON.stringify(CACHE));
      // The service holds the same 200 messages; after the open's fresh load nothing is newer.
      await ctx.route(/\/api\/[a-z_]+\.php/, (route) => {
        const fresh = new URL(route.request().url()).searchParams.get('after') === '0';
        return route.fulfill({
          contentType: 'application/json',
          body: JSON.stringify({ messages: fresh ? CACHE : [], total: 200, present: CACHE.map((m) => m.id), floor: 0, count: 0, ok: true }),
        });
      });
      await ctx.routeWebSocket(/\/api\/chat\.ws$/, () => {});
    },
  });
  try {
    await gotoChat(page, origin);
    await page.evaluate(captureSocketHandler);
    await page.evaluate((user) => window.__chatTest.useStoredUser(user), ME);
    await page.waitForFunction(() => typeof window.__benchOnMessage === 'function');

    await page.waitForTimeout(300);
    // Offline the open does no request, so only showing the cache is measured.
    await context.setOffline(true);
    const opens = [];
    for (let i = 0; i < ROUNDS; i++) {
      opens.push(await page.evaluate(() => {
        const start = performance.now();
        window.__nivoOpenChat();
        const spent = performance.now() - start;
        if (document.querySelectorAll('.chat-msg[data-id]').length !== 200) throw new Error('the cache was not shown');
        return spent;
      }));
      await page.waitForTimeout(100);
      await page.keyboard.press('Escape');
    }

    await context.setOffline(false);
    await page.evaluate(() => window.__nivoOpenChat());
    await page.waitForTimeout(200);
    const incoming = await page.evaluate((rounds) => {
      const times = [];
      for (let i = 0; i < rounds; i++) {
        const frame = { type: 'message', message: { id: 1000 + i, user_id: 8, name: 'Борис', body: `новое ${i}`, created_at: '2026-12-15 08:06:00' } };
        const start = performance.now();
        window.__benchOnMessage({ data: JSON.stringify(frame) });
        times.push(performance.now() - start);
        // Back to 200 shown messages for the next round.
        document.querySelector('.chat-msg[data-id]').remove();
      }
      return times;
    }, ROUNDS);
    return { open: opens, incoming };
  } finally {
    await context.close();
  }
}

async function latency(browser) {
  const serviceModule = path.join(REPO_ROOT, 'tests', 'support', 'service.mjs');
  if (!existsSync(serviceModule)) return null;
  const { startService } = await import(serviceModule);
  const users = [{ name: 'anna', password: 'Passw0rd1' }, { name: 'boris', password: 'Passw0rd2' }];
  const service = await startService({ users });
  const webRoot = await makeChatWebRoot();
  const program = await startProgram({ webRoot, remoteApi: service.origin });
  try {
    const sessions = [];
    for (const user of users) {
      const { page, context } = await openChatPage(browser, program.origin, { userAgent: USER_AGENTS.desktop });
      await gotoChat(page, program.origin);
      await page.evaluate(({ name, password }) => window.__chatTest.login(name, password), user);
      sessions.push({ page, context });
    }
    const [reader, writer] = sessions.map((session) => session.page);
    await reader.evaluate(() => window.__nivoOpenChat());
    await reader.waitForTimeout(1000);
    const times = [];
    for (let i = 0; i < ROUNDS; i++) {
      const text = `замер ${i}`;
      const seen = reader.evaluate((wanted) => new Promise((resolve) => {
        const feed = document.querySelector('[data-chat-feed]');
        const observer = new MutationObserver(() => {
          if ([...feed.querySelectorAll('.chat-msg-body')].some((item) => item.textContent === wanted)) {
            observer.disconnect();
            resolve(performance.timeOrigin + performance.now());
          }
        });
        observer.observe(feed, { childList: true, subtree: true });
      }), text);
      const sent = await writer.evaluate((body) => {
        const at = performance.timeOrigin + performance.now();
        fetch('api/chat.php', { method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ body }) });
        return at;
      }, text);
      times.push((await seen) - sent);
    }
    for (const session of sessions) await session.context.close();
    return times;
  } finally {
    await program.stop();
    await service.stop();
    await rm(webRoot, { recursive: true, force: true });
  }
}

const webRoot = await makeChatWebRoot();
const program = await startProgram({ webRoot });
const browser = await launchBrowser();
try {
  const costs = await feedCosts(browser, program.origin);
  console.log(`open onto 200 cached messages: ${spread(costs.open)} per call over ${ROUNDS} rounds (target under 16 ms)`);
  console.log(`one incoming message, 200-message feed: ${spread(costs.incoming)} per call over ${ROUNDS} rounds (target under 1 ms)`);
  const socketToScreen = await latency(browser);
  console.log(socketToScreen === null
    ? 'socket-to-screen latency: skipped, no service harness'
    : `socket-to-screen latency through relay and service: ${spread(socketToScreen)} over ${ROUNDS} messages`);
} finally {
  await browser.close();
  await program.stop();
  await rm(webRoot, { recursive: true, force: true });
}
