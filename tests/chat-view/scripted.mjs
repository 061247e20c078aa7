// A scripted chat service for browser tests: Playwright routes answer the API and the chat
// socket, so that faults and timings can be produced on demand.
import { USER_AGENTS } from '../support/browser.mjs';
import { openChatPage, gotoChat } from './harness.mjs';

export const ME = { id: 7, name: 'Аня', role: 'user' };
export const OTHER = { id: 8, name: 'Борис' };
export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitUntil(check, what, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await pause(20);
  }
}

export const message = (id, extra = {}) => ({ id, user_id: OTHER.id, name: OTHER.name, body: `сообщение ${id}`, created_at: '2026-12-15 08:05:00', ...extra });

// A scripted chat service. `answer` may override any endpoint (also with a promise, to hold an answer back); the socket stays open unless
// `dropSockets` (it opens, then closes) or `refuseSockets` (it goes on to the program, whose
// bridge refuses the upgrade when it cannot reach the service: the socket never opens).
export async function fakeService(context, options = {}) {
  const state = { messages: [], unread: 0, calls: [], sockets: [], sent: [], dropSockets: false, refuseSockets: false, ...options };
  await context.route(/\/api\/[a-z_]+\.php/, async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const name = url.pathname.split('/').pop();
    state.calls.push({ name, method: request.method(), url: url.href, body: request.postData() });
    const custom = await state.answer?.(name, request);
    if (custom) return route.fulfill(custom);
    const json = (body, status = 200) => route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
    if (name === 'chat_unread.php') return json({ count: state.unread });
    if (name === 'chat_read.php') return json({ ok: true });
    if (name === 'chat.php' && request.method() === 'GET') {
      const afterId = Number(url.searchParams.get('after')) || 0;
      return json({ messages: state.messages.filter((m) => m.id > afterId), total: state.messages.length, present: state.messages.map((m) => m.id), floor: 0 });
    }
    return json({ error: 'нет такого' }, 404);
  });
  await context.routeWebSocket(/\/api\/chat\.ws$/, (ws) => {
    state.sockets.push(ws);
    if (state.refuseSockets) return ws.connectToServer();
    ws.onMessage((text) => state.sent.push(text));
    if (state.dropSockets) ws.close();
  });
  return state;
}

// The count once it has not moved for 400 ms of real time.
export async function settledCount(count) {
  let last = count();
  for (;;) {
    await pause(400);
    if (count() === last) return last;
    last = count();
  }
}

// The chat page signed in as `user` against a scripted service; `clock` stops time for runFor.
export async function signedInPage(browser, origin, { clock = false, service = {}, user = ME, userAgent = USER_AGENTS.desktop, viewport, initScript } = {}) {
  let state;
  const opened = await openChatPage(browser, origin, {
    userAgent,
    viewport,
    setup: async (context) => {
      state = await fakeService(context, service);
      if (initScript) await context.addInitScript(initScript);
    },
  });
  if (clock) await opened.page.clock.install({ time: new Date('2026-12-15T08:00:00Z') });
  await gotoChat(opened.page, origin);
  // Time stands still from here on; only runFor moves it.
  if (clock) await opened.page.clock.pauseAt(new Date('2026-12-15T08:00:30Z'));
  await opened.page.evaluate((record) => window.__chatTest.useStoredUser(record), user);
  return { ...opened, state };
}
