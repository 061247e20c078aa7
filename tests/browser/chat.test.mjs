// The chat end to end: pages in Chromium, the program's relay (API and chat socket) and the real
// service, with two or three users in their own browser contexts.
import { test as nodeTest, before, after } from 'node:test';
import { existsSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { startProgram, launchBrowser, USER_AGENTS, REPO_ROOT } from '../support/browser.mjs';
import { makeChatWebRoot, openChatPage, gotoChat, startCutProxy } from '../chat-view/harness.mjs';
import { waitUntil, settledCount, pause } from '../chat-view/scripted.mjs';

const SERVICE_MODULE = path.join(REPO_ROOT, 'tests', 'support', 'service.mjs');
const missing = existsSync(SERVICE_MODULE) ? false : 'the service harness tests/support/service.mjs is not there yet';
const test = (name, fn) => nodeTest(name, { skip: missing }, fn);

const ANNA = { name: 'anna', password: 'Passw0rd1' };
const BORIS = { name: 'boris', password: 'Passw0rd2' };
const ADMIN = { name: 'chief', password: 'Passw0rd3', admin: true };

let service;
let proxy;
let program;
let browser;
let webRoot;
before(async () => {
  if (missing) return;
  const { startService } = await import(SERVICE_MODULE);
  service = await startService({ users: [ANNA, BORIS, ADMIN] });
  proxy = await startCutProxy(service.origin);
  webRoot = await makeChatWebRoot();
  program = await startProgram({ webRoot, remoteApi: proxy.origin });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await program?.stop();
  await proxy?.close();
  await service?.stop();
  if (webRoot) await rm(webRoot, { recursive: true, force: true });
});

// A signed-in page; `clock` installs a fake clock that stands still once signed in.
async function signIn(who, { clock = false, setup } = {}) {
  const opened = await openChatPage(browser, program.origin, { userAgent: USER_AGENTS.desktop, setup });
  const sockets = [];
  opened.page.on('websocket', (ws) => sockets.push(ws));
  // Handshakes that got their 101: a socket still connecting is no open socket to cut.
  const handshakes = { done: 0 };
  const cdp = await opened.context.newCDPSession(opened.page);
  await cdp.send('Network.enable');
  cdp.on('Network.webSocketHandshakeResponseReceived', () => { handshakes.done += 1; });
  if (clock) await opened.page.clock.install({ time: new Date('2026-12-15T08:00:00Z') });
  await gotoChat(opened.page, program.origin);
  if (clock) await opened.page.clock.pauseAt(new Date('2026-12-15T08:00:30Z'));
  const user = await opened.page.evaluate(({ name, password }) => window.__chatTest.login(name, password), who);
  await waitUntil(() => sockets.some((ws) => !ws.isClosed()), `${who.name}'s chat socket`, 10000);
  return { ...opened, user, sockets, handshakes, close: () => opened.context.close() };
}

const badge = (page) => page.evaluate(() => {
  const element = document.querySelector('[data-chat-badge]');
  return element.hidden ? null : element.textContent;
});
const bodies = (page) => page.$$eval('.chat-msg[data-id] .chat-msg-body', (items) => items.map((item) => item.textContent));
const hasBody = (page, text) => page.evaluate((wanted) => [...document.querySelectorAll('.chat-msg[data-id] .chat-msg-body')].some((item) => item.textContent === wanted), text);
const waitBody = (page, text, present = true) => waitUntil(async () => (await hasBody(page, text)) === present, `"${text}" ${present ? 'shown' : 'gone'}`, 10000);

async function openDialog(page) {
  await page.click('#chat-btn');
  await page.waitForSelector('#chat-modal:not([hidden])');
}

async function send(page, text) {
  await page.fill('[name="body"]', text);
  await page.click('.chat-form button[type="submit"]');
}

async function admin() {
  const session = await signIn(ADMIN);
  session.page.on('dialog', (dialog) => dialog.accept());
  return session;
}

test('a message of one user appears live for the other; the badge counts only others\' messages while closed', async () => {
  const anna = await signIn(ANNA);
  const boris = await signIn(BORIS);
  const anna2 = await signIn(ANNA);
  try {
    await openDialog(boris.page);
    await openDialog(anna2.page);
    const text = 'Привет <b>всем</b> & "кавычки"';
    await send(anna2.page, text);
    await waitBody(boris.page, text);
    await waitBody(anna2.page, text);
    await pause(300);
    assert.equal(await badge(anna.page), null, 'the user\'s own message from another tab');

    await send(boris.page, 'Ответ от Бориса');
    await send(boris.page, 'И ещё одно');
    await waitUntil(async () => (await badge(anna.page)) === '2', 'anna\'s badge at 2', 10000);
    assert.equal(await boris.page.locator('.chat-feed b').count(), 0);

    await openDialog(anna.page);
    await waitBody(anna.page, 'И ещё одно');
    assert.equal(await badge(anna.page), null);
    // Read marks reach the service: a fresh count after closing is 0.
    await anna.page.keyboard.press('Escape');
    await anna.page.reload();
    await anna.page.waitForFunction(() => document.documentElement.dataset.chatReady === '1');
    await pause(1500);
    assert.equal(await badge(anna.page), null);
  } finally {
    await anna.close();
    await boris.close();
    await anna2.close();
  }
});

test('an edit and a deletion reach the other side', async () => {
  const anna = await signIn(ANNA);
  const boris = await signIn(BORIS);
  const chief = await admin();
  try {
    for (const session of [anna, boris, chief]) await openDialog(session.page);
    await send(anna.page, 'Исправь меня');
    await waitBody(boris.page, 'Исправь меня');

    await anna.page.click('.chat-msg-own >> text=Исправь меня');
    assert.equal(await anna.page.inputValue('[name="body"]'), 'Исправь меня');
    await anna.page.fill('[name="body"]', 'Исправлено');
    await anna.page.click('.chat-form button[type="submit"]');
    await waitBody(boris.page, 'Исправлено');
    assert.equal(await hasBody(boris.page, 'Исправь меня'), false);
    const edited = boris.page.locator('.chat-msg', { hasText: 'Исправлено' });
    assert.equal(await edited.locator('.chat-msg-edited').textContent(), 'ред');

    // Only administrators see the delete buttons.
    assert.equal(await anna.page.locator('.chat-msg-delete').first().isVisible(), false);
    await chief.page.locator('.chat-msg', { hasText: 'Исправлено' }).locator('[data-chat-delete]').click();
    await waitBody(anna.page, 'Исправлено', false);
    await waitBody(boris.page, 'Исправлено', false);
    const cachedBodies = () => boris.page.evaluate(() => JSON.parse(localStorage.getItem('nivo-lm2-chat') || '[]').map((m) => m.body));
    await waitUntil(async () => !(await cachedBodies()).includes('Исправлено'), 'the deleted message gone from the cache');
  } finally {
    await anna.close();
    await boris.close();
    await chief.close();
  }
});

test('an administrator clears the room for everyone; an empty room empties a stale cache', async () => {
  const anna = await signIn(ANNA);
  const chief = await admin();
  try {
    await openDialog(anna.page);
    await openDialog(chief.page);
    await send(anna.page, 'Скоро исчезнет');
    await waitBody(chief.page, 'Скоро исчезнет');
    assert.equal(await anna.page.locator('[data-chat-clear]').isHidden(), true);
    await chief.page.click('[data-chat-clear]');
    await waitUntil(async () => (await bodies(anna.page)).length === 0, 'anna\'s feed emptied');
    await waitUntil(async () => (await bodies(chief.page)).length === 0, 'the admin\'s feed emptied');
    assert.equal(await anna.page.evaluate(() => localStorage.getItem('nivo-lm2-chat')), null);
  } finally {
    await anna.close();
    await chief.close();
  }

  // A cache left from before the clear: the first answer says total 0 and wipes it.
  const stale = [{ id: 9001, user_id: 1, name: 'старое', body: 'из кэша', created_at: '2026-12-14 10:00:00' }];
  const boris = await signIn(BORIS, { setup: (context) => context.addInitScript((cache) => localStorage.setItem('nivo-lm2-chat', cache), JSON.stringify(stale)) });
  try {
    // The sign-in's prefetch may already have replaced the cache; put the stale copy back.
    await boris.page.evaluate((cache) => localStorage.setItem('nivo-lm2-chat', cache), JSON.stringify(stale));
    await openDialog(boris.page);
    await waitUntil(async () => (await boris.page.evaluate(() => localStorage.getItem('nivo-lm2-chat'))) === null, 'the cache removed');
    assert.deepEqual(await bodies(boris.page), []);
  } finally {
    await boris.close();
  }
});

test('typing of one user shows for the other and goes away', async () => {
  const anna = await signIn(ANNA);
  const boris = await signIn(BORIS);
  try {
    await openDialog(anna.page);
    await openDialog(boris.page);
    await anna.page.locator('[name="body"]').pressSequentially('Печатаю');
    await boris.page.waitForFunction(() => document.querySelector('[data-chat-typing]').textContent === 'anna...');
    assert.equal(await anna.page.textContent('[data-chat-typing]'), '', 'nobody sees his own name');
    await anna.page.fill('[name="body"]', '');
    await boris.page.waitForFunction(() => document.querySelector('[data-chat-typing]').textContent === '', null, { timeout: 10000 });
  } finally {
    await anna.close();
    await boris.close();
  }
});

test('a text sent offline shows "отправка" and is delivered on "nivo-online"; an offline edit shows its failure', async () => {
  const anna = await signIn(ANNA);
  const boris = await signIn(BORIS);
  try {
    await openDialog(anna.page);
    await openDialog(boris.page);
    await send(anna.page, 'Пока есть сеть');
    await waitBody(boris.page, 'Пока есть сеть');

    await anna.context.setOffline(true);
    await send(anna.page, 'Из тоннеля');
    const pending = anna.page.locator('.chat-msg-pending');
    await pending.waitFor();
    assert.equal(await pending.locator('.chat-msg-status').textContent(), 'отправка');
    assert.equal(await pending.locator('.chat-msg-body').textContent(), 'Из тоннеля');
    assert.equal(await anna.page.inputValue('[name="body"]'), '');

    // Editing is never queued.
    await anna.page.click('.chat-msg-own[data-id] >> text=Пока есть сеть');
    await anna.page.fill('[name="body"]', 'Правка без сети');
    await anna.page.click('.chat-form button[type="submit"]');
    await anna.page.waitForSelector('[data-chat-error]:not([hidden])');
    assert.match(await anna.page.textContent('[data-chat-error]'), /fetch|network|failed/i);
    assert.equal(await anna.page.locator('.chat-msg-pending').count(), 1);
    await anna.page.keyboard.press('Escape');

    await anna.context.setOffline(false);
    await waitBody(boris.page, 'Из тоннеля');
    await waitBody(anna.page, 'Из тоннеля');
    await waitUntil(async () => (await anna.page.locator('.chat-msg-pending').count()) === 0, 'the outbox emptied');
    assert.deepEqual(await anna.page.evaluate(() => JSON.parse(localStorage.getItem('nivo-lm2-outbox'))), []);
    assert.equal(await hasBody(boris.page, 'Правка без сети'), false);
  } finally {
    await anna.close();
    await boris.close();
  }
});

test('a queued item that the service refuses stays queued with its error; the ones before it are sent', async () => {
  const anna = await signIn(ANNA);
  try {
    const queued = [
      { localId: 'local-1', body: 'Первое из очереди' },
      { localId: 'local-2', body: 'я'.repeat(600) },
      { localId: 'local-3', body: 'Третье ждёт' },
    ].map((item) => ({ image: '', imageName: '', created_at: '2026-12-15T06:00:00Z', name: anna.user.name, user_id: anna.user.id, ...item }));
    await anna.page.evaluate((items) => localStorage.setItem('nivo-lm2-outbox', JSON.stringify(items)), queued);
    await openDialog(anna.page);
    await waitBody(anna.page, 'Первое из очереди');
    await anna.page.waitForSelector('[data-chat-error]:not([hidden])');
    assert.match(await anna.page.textContent('[data-chat-error]'), /500/);
    const left = await anna.page.evaluate(() => JSON.parse(localStorage.getItem('nivo-lm2-outbox')).map((item) => item.localId));
    assert.deepEqual(left, ['local-2', 'local-3']);
    assert.equal(await anna.page.locator('.chat-msg-pending').count(), 2);
  } finally {
    await anna.close();
  }
});

test('a cut socket falls back to polling and reconnects after 1, 2, 4, 8 and 15 s; restored, messages come live again', async () => {
  const anna = await signIn(ANNA, { clock: true });
  const unread = [];
  anna.page.on('request', (request) => {
    if (request.url().includes('chat_unread.php')) unread.push(request.url());
  });
  try {
    await waitUntil(() => anna.handshakes.done > 0, 'the socket open', 10000);
    proxy.cut();
    await waitUntil(() => anna.sockets.every((ws) => ws.isClosed()), 'the socket closed', 10000);
    await waitUntil(() => unread.length > 0, 'the unread poll taking over');
    for (const delay of [1000, 2000, 4000, 8000, 15000]) {
      const before = anna.sockets.length;
      await settledCount(() => anna.sockets.length);
      assert.equal(anna.sockets.length, before);
      await anna.page.clock.runFor(delay - 1);
      await pause(300);
      assert.equal(anna.sockets.length, before, `no attempt before ${delay} ms`);
      await anna.page.clock.runFor(1);
      await waitUntil(() => anna.sockets.length === before + 1, `an attempt after ${delay} ms`);
      await waitUntil(() => anna.sockets.at(-1).isClosed(), 'the attempt failing', 10000);
    }
    proxy.restore();
    const before = anna.sockets.length;
    await anna.page.clock.runFor(15000);
    await waitUntil(() => anna.sockets.length === before + 1, 'the reconnect');
    await pause(500);
    assert.equal(anna.sockets.at(-1).isClosed(), false);

    const boris = await signIn(BORIS);
    try {
      await openDialog(boris.page);
      await send(boris.page, 'Связь вернулась');
      await waitUntil(async () => (await badge(anna.page)) === '1', 'the live badge after the reconnect', 10000);
    } finally {
      await boris.close();
    }
  } finally {
    proxy.restore();
    await anna.close();
  }
});
