// The service restarted under an open chat: pages in Chromium, the program's relay and the real
// service, stopped by SIGTERM and started again on the same port and data. The page's socket is
// closed at once (the service says 1001 to the relay), it reconnects by itself, and the chat goes
// on without a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { startProgram, launchBrowser, USER_AGENTS } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';
import { makeChatWebRoot, openChatPage, gotoChat } from '../chat-view/harness.mjs';
import { waitUntil } from '../chat-view/scripted.mjs';

const ANNA = { name: 'anna', password: 'Passw0rd1' };
const BORIS = { name: 'boris', password: 'Passw0rd2' };

let service;
let program;
let browser;
let webRoot;
before(async () => {
  [service, webRoot] = await Promise.all([startService({ users: [ANNA, BORIS] }), makeChatWebRoot()]);
  program = await startProgram({ webRoot, remoteApi: service.origin });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await program?.stop();
  const dataDir = service?.dataDir;
  await service?.stop();
  if (dataDir) await rm(dataDir, { recursive: true, force: true });
  if (webRoot) await rm(webRoot, { recursive: true, force: true });
});

// Boris, straight to the service: a post that no page of Anna's made.
async function postAsBoris(origin, text) {
  const login = await fetch(`${origin}/api/login.php`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(BORIS),
  });
  assert.equal(login.status, 200);
  const cookie = login.headers.get('set-cookie').split(';')[0];
  const posted = await fetch(`${origin}/api/chat.php`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', Cookie: cookie }, body: JSON.stringify({ body: text }),
  });
  assert.equal(posted.status, 200);
}

const shown = (page, text) => page.evaluate((wanted) => [...document.querySelectorAll('.chat-msg[data-id] .chat-msg-body')]
  .some((item) => item.textContent === wanted), text);

test('a restart closes the socket at once; a text typed meanwhile waits in the outbox, and both sides go on without a reload', async () => {
  const anna = await openChatPage(browser, program.origin, { userAgent: USER_AGENTS.desktop });
  const sockets = [];
  const closes = [];
  // What the page's sockets did, for the message of a failure.
  const begun = Date.now();
  const socketEvents = [];
  const mark = (text) => socketEvents.push(`${((Date.now() - begun) / 1000).toFixed(1)} s ${text}`);
  anna.page.on('websocket', (ws) => {
    sockets.push(ws);
    const name = `socket ${sockets.length}`;
    mark(`${name} created`);
    ws.on('framereceived', (frame) => mark(`${name} got ${String(frame.payload).slice(0, 60)}`));
    ws.on('socketerror', (error) => mark(`${name} error ${error}`));
    ws.on('close', () => {
      closes.push(Date.now());
      mark(`${name} closed`);
    });
  });
  try {
    await gotoChat(anna.page, program.origin);
    await anna.page.evaluate(({ name, password }) => window.__chatTest.login(name, password), ANNA);
    await anna.page.click('#chat-btn');
    await anna.page.waitForSelector('#chat-modal:not([hidden])');
    await waitUntil(() => sockets.some((ws) => !ws.isClosed()), 'the chat socket', 10000);
    await postAsBoris(service.origin, 'до перезапуска');
    await waitUntil(() => shown(anna.page, 'до перезапуска'), 'a message before the restart', 10000);

    const port = new URL(service.origin).port;
    const stopped = Date.now();
    const end = await service.stop({ keepData: true });
    assert.deepEqual(end, { code: 0, signal: null }, 'a stop is a clean exit');
    await waitUntil(() => closes.length > 0, 'the socket closing', 5000);
    assert.ok(closes[0] - stopped < 2000, `closed ${closes[0] - stopped} ms after the stop`);

    await anna.page.fill('[name="body"]', 'в перерыве');
    await anna.page.click('.chat-form button[type="submit"]');
    const pending = anna.page.locator('.chat-msg-pending');
    await pending.waitFor({ timeout: 10000 });
    assert.equal(await pending.locator('.chat-msg-body').textContent(), 'в перерыве');

    // What the page heard from the relay after the restart, should the chat not go on.
    anna.page.on('response', (response) => {
      if (response.url().includes('/api/chat')) mark(`${response.status()} ${new URL(response.url()).pathname}`);
    });
    mark('service starting again');
    service = await startService({ dataDir: service.dataDir, listen: `127.0.0.1:${port}` });
    mark('service started');
    await postAsBoris(service.origin, 'после перезапуска');
    mark('Boris posted');
    // The reconnect delays are 1, 2, 4, 8 and 15 s and the open poll runs every 2 s; a slow
    // restart on a loaded machine may fall between them.
    await waitUntil(() => shown(anna.page, 'после перезапуска'), 'a message after the restart, without a reload', 40000)
      .catch((error) => assert.fail(`${error.message}; the page heard: ${socketEvents.slice(-16).join('; ')}; page errors: ${anna.errors.join('; ') || 'none'}`));
    await waitUntil(() => shown(anna.page, 'в перерыве'), 'the queued text sent', 20000);
    assert.equal(await pending.count(), 0);
    await waitUntil(() => sockets.at(-1) && !sockets.at(-1).isClosed(), 'a new socket', 20000);

    const stored = await anna.page.evaluate(async () => {
      const response = await fetch('/api/chat.php?after=0', { credentials: 'same-origin' });
      return (await response.json()).messages.map((message) => message.body);
    });
    // Each once; the queued text may go out before or after Boris's.
    assert.deepEqual([...stored].sort(), ['в перерыве', 'до перезапуска', 'после перезапуска'].sort());
    assert.deepEqual(anna.errors, []);
  } finally {
    await anna.context.close();
  }
});
