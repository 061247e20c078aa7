// The first sheet comes before the chat and the offline copy: their requests start only once the
// sheet is painted, the chat then starts by itself, and what the mobile shell or the person asked
// of the chat before then is carried out once it runs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startViewer, newHostContext } from '../support/browser.mjs';

const MARK = 'nivo-sheet-painted';
const USER = { id: 7, name: 'Анна', role: 'user' };
const STORED_MESSAGE = { id: 3, user_id: 8, name: 'Борис', body: 'старое', created_at: '2026-12-15 08:05:00' };

let viewer;
before(async () => {
  viewer = await startViewer();
});
after(async () => {
  await viewer?.close();
});

// Records when the page asks for its service worker, in the page's own time.
const WATCH_REGISTER = `
if (navigator.serviceWorker) {
  const register = navigator.serviceWorker.register.bind(navigator.serviceWorker);
  navigator.serviceWorker.register = (...args) => {
    window.__registeredAt = performance.now();
    return register(...args);
  };
}`;

const seedStorage = (entries) => `(() => {
  if (sessionStorage.getItem('seeded')) return;
  sessionStorage.setItem('seeded', '1');
  for (const [key, value] of Object.entries(${JSON.stringify(entries)})) localStorage.setItem(key, JSON.stringify(value));
})()`;

// A signed-in user against answers scripted in the browser; `holdChat` keeps chat.js back until released.
async function openPage(host, { holdChat = false, stored = {} } = {}) {
  const context = await newHostContext(viewer.browser, host);
  await context.addInitScript(WATCH_REGISTER);
  await context.addInitScript(seedStorage({ 'nivo-lm2-user': USER, ...stored }));
  await context.route('**/api/**', (route) => {
    const name = new URL(route.request().url()).pathname.split('/').pop();
    const body = name === 'me.php' ? { user: USER }
      : name === 'chat_unread.php' ? { count: 2 }
      : name === 'chat.php' ? { messages: [], total: 0, present: [], floor: 0 }
      : name === 'plan.php' ? { plan: {} }
      : {};
    return route.fulfill({ status: name === 'chat.ws' ? 404 : 200, contentType: 'application/json', body: JSON.stringify(body) });
  });
  let release = () => {};
  if (holdChat) {
    const held = new Promise((resolve) => { release = resolve; });
    await context.route(/\/js\/chat\.js(\?|$)/, async (route) => {
      await held;
      await route.continue();
    });
  }
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(viewer.origin);
  await page.waitForFunction((mark) => performance.getEntriesByName(mark).length > 0, MARK, { timeout: 20000 });
  return { context, page, errors, release };
}

test('chat modules and the worker are asked for after the mark; the chat starts by itself with its badge', async () => {
  const { context, page, errors } = await openPage('browser');
  try {
    await page.waitForSelector('#chat-btn:not([hidden]) [data-chat-badge]:not([hidden])', { timeout: 10000 });
    assert.equal((await page.textContent('[data-chat-badge]')).trim(), '2');
    await page.waitForFunction(() => window.__registeredAt !== undefined, null, { timeout: 10000 });
    const seen = await page.evaluate((mark) => ({
      mark: performance.getEntriesByName(mark)[0].startTime,
      registeredAt: window.__registeredAt,
      chat: performance.getEntriesByType('resource')
        .filter((entry) => /\/js\/chat[^/]*\.js/.test(new URL(entry.name).pathname))
        .map((entry) => ({ path: new URL(entry.name).pathname, start: entry.startTime })),
    }), MARK);
    assert.ok(seen.chat.some((entry) => entry.path === '/js/chat.js'), 'the chat module was loaded');
    const early = seen.chat.filter((entry) => entry.start < seen.mark).map((entry) => entry.path);
    assert.deepEqual(early, [], 'no chat module before the sheet');
    assert.ok(seen.registeredAt >= seen.mark, `worker asked for at ${seen.registeredAt} ms, sheet at ${seen.mark} ms`);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 15000 });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('an open asked for by the mobile shell before the chat runs is carried out once it does', async () => {
  const { context, page, errors, release } = await openPage('app', { holdChat: true });
  try {
    assert.equal(await page.evaluate(() => window.__nivoOpenChat()), 1);
    assert.equal(await page.evaluate(() => document.getElementById('chat-modal').hidden), true);
    release();
    await page.waitForSelector('#chat-modal:not([hidden])', { timeout: 10000 });
    // The about dialog's back step stays in front of the chat's.
    const shown = () => page.evaluate(() => ['about-modal', 'chat-modal'].filter((id) => !document.getElementById(id).hidden));
    await page.evaluate(() => { document.getElementById('about-modal').hidden = false; });
    assert.equal(await page.evaluate(() => window.__nivoBack()), 1);
    assert.deepEqual(await shown(), ['chat-modal']);
    assert.equal(await page.evaluate(() => window.__nivoBack()), 1);
    assert.deepEqual(await shown(), []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a sign-out before the chat runs still clears the chat's stored messages", async () => {
  const stored = { 'nivo-lm2-chat': [STORED_MESSAGE] };
  const { context, page, errors, release } = await openPage('desktop', { holdChat: true, stored });
  try {
    await page.waitForSelector('#login-btn:has-text("Выйти")');
    await page.click('#login-btn');
    assert.notEqual(await page.evaluate(() => localStorage.getItem('nivo-lm2-chat')), null, 'kept while the chat is held back');
    release();
    await page.waitForFunction(() => localStorage.getItem('nivo-lm2-chat') === null, null, { timeout: 10000 });
    assert.equal(await page.evaluate(() => document.getElementById('chat-btn').hidden), true);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
