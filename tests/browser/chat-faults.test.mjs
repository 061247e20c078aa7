// The chat against a scripted service (Playwright routes for the API and the socket): faults
// that a real service will not produce on demand, and timings under a fake clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { startProgram, launchBrowser } from '../support/browser.mjs';
import { makeChatWebRoot } from '../chat-view/harness.mjs';
import { signedInPage as openSignedIn, message, waitUntil, settledCount, pause } from '../chat-view/scripted.mjs';


let program;
let browser;
let webRoot;
before(async () => {
  webRoot = await makeChatWebRoot();
  program = await startProgram({ webRoot });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await program?.stop();
  if (webRoot) await rm(webRoot, { recursive: true, force: true });
});

const signedInPage = (options) => openSignedIn(browser, program.origin, options);
const unreadCalls = (state) => state.calls.filter((call) => call.name === 'chat_unread.php').length;

test('reconnects after 1, 2, 4, 8, 15 and 15 s while every socket is refused, polling the unread count meanwhile', async () => {
  const { page, context, state, errors } = await signedInPage({ clock: true, service: { refuseSockets: true, unread: 2 } });
  try {
    await waitUntil(() => state.sockets.length === 1, 'the first socket');
    await waitUntil(() => page.evaluate(() => document.querySelector('[data-chat-badge]').textContent === '2'), 'the unread badge');
    for (const delay of [1000, 2000, 4000, 8000, 15000, 15000]) {
      const before = state.sockets.length;
      // Real time for the page to handle the drop and set its timer before fake time moves.
      await pause(300);
      await page.clock.runFor(delay - 1);
      await pause(150);
      assert.equal(state.sockets.length, before, `no attempt before ${delay} ms`);
      await page.clock.runFor(1);
      await waitUntil(() => state.sockets.length === before + 1, `an attempt after ${delay} ms`);
    }
    // Without a socket the unread count is asked every 12 s.
    const polled = await settledCount(() => unreadCalls(state));
    await page.clock.runFor(36000);
    assert.equal(await settledCount(() => unreadCalls(state)), polled + 3);

    // A socket that opened reached the service: after it drops the wait starts at 1 s again.
    state.refuseSockets = false;
    const before = state.sockets.length;
    await page.clock.runFor(15000);
    await waitUntil(() => state.sockets.length === before + 1, 'a lasting socket');
    await pause(150);
    await page.clock.runFor(6000);
    const whileOpen = await settledCount(() => unreadCalls(state));
    await page.clock.runFor(60000);
    await pause(150);
    assert.equal(unreadCalls(state), whileOpen, 'no unread poll by timer while a socket is open');
    state.dropSockets = true;
    state.sockets.at(-1).close();
    await pause(150);
    await page.clock.runFor(999);
    await pause(150);
    assert.equal(state.sockets.length, before + 1);
    await page.clock.runFor(1);
    await waitUntil(() => state.sockets.length === before + 2, 'a reconnect 1 s after an opened socket');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('frames that are not JSON, of another type or malformed are ignored; texts are escaped', async () => {
  const { page, context, state, errors } = await signedInPage({ service: { messages: [message(1)] } });
  try {
    await page.click('#chat-btn');
    await page.waitForSelector('.chat-msg[data-id="1"]');
    await waitUntil(() => state.sockets.length === 1, 'the socket');
    const ws = state.sockets[0];
    for (const frame of ['not json', '[1,2]', '{"type":"nonsense"}', '{"type":"message"}', '{"type":"message","message":{"id":"x"}}',
      '{"type":"delete","id":"1"}', '{"type":"typing","users":"x"}', '{"type":"edit","message":null}']) ws.send(frame);
    ws.send(JSON.stringify({ type: 'message', message: message(2, { name: '<img src=x onerror="window.__owned=1">', body: '<b>жирный</b> & "кавычки"' }) }));
    await page.waitForSelector('.chat-msg[data-id="2"]');
    const shown = await page.evaluate(() => ({
      ids: [...document.querySelectorAll('.chat-msg')].map((el) => el.dataset.id),
      name: document.querySelector('.chat-msg[data-id="2"] .chat-msg-name').textContent,
      body: document.querySelector('.chat-msg[data-id="2"] .chat-msg-body').textContent,
      bold: document.querySelectorAll('.chat-feed b, .chat-feed img').length,
      owned: window.__owned ?? null,
    }));
    assert.deepEqual(shown, {
      ids: ['1', '2'], name: '<img src=x onerror="window.__owned=1">', body: '<b>жирный</b> & "кавычки"', bold: 0, owned: null,
    });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

const feedIds = (page) => page.evaluate(() => [...document.querySelectorAll('.chat-msg[data-id]')].map((el) => Number(el.dataset.id)));

test('a message answered after a newer one is still shown, in its place', async () => {
  const { page, context, state, errors } = await signedInPage({ service: { messages: [message(1)] } });
  try {
    await page.click('#chat-btn');
    await page.waitForSelector('.chat-msg[data-id="1"]');
    await waitUntil(() => state.sockets.length === 1, 'the socket');
    // Polls wait until the page's own text (id 3) is in; the service meanwhile holds 2 and 3.
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    const own = { ...message(3), user_id: 7, name: 'Аня', body: 'моё' };
    state.answer = async (name, request) => {
      if (name !== 'chat.php') return undefined;
      const json = (body) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
      if (request.method() === 'POST') return json({ message: own });
      const after = Number(new URL(request.url()).searchParams.get('after')) || 0;
      await released;
      const held = [message(1), message(2), own];
      return json({ messages: held.filter((m) => m.id > after), total: 3, present: [1, 2, 3], floor: 0 });
    };
    state.sockets[0].close();
    await waitUntil(() => state.calls.some((call) => call.name === 'chat.php' && call.method === 'GET' && call.url.includes('after=1')), 'a poll from id 1');
    await page.fill('[name="body"]', 'моё');
    await page.click('.chat-form button[type="submit"]');
    await page.waitForSelector('.chat-msg[data-id="3"]');
    release();
    await page.waitForSelector('.chat-msg[data-id="2"]', { timeout: 5000 });
    assert.deepEqual(await feedIds(page), [1, 2, 3]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('answers of 500 or garbage leave the feed as it is; a full storage keeps the screen and the typed text', async () => {
  let mode = 'ok';
  const { page, context, state, errors } = await signedInPage({
    clock: true,
    service: {
      dropSockets: true,
      messages: [message(1), message(2)],
      answer: (name, request) => {
        if (name !== 'chat.php' || request.method() !== 'GET' || mode === 'ok') return null;
        if (mode === '500') return { status: 500, contentType: 'text/html', body: '<h1>Internal error</h1>' };
        return { status: 200, contentType: 'application/json', body: mode === 'garbage' ? '{"messages":"zzz","present":7,"total":"x"}' : '[[[' };
      },
    },
  });
  const chatGets = () => state.calls.filter((call) => call.name === 'chat.php' && call.method === 'GET').length;
  try {
    await page.click('#chat-btn');
    await page.waitForSelector('.chat-msg[data-id="2"]');
    // Without a socket the open dialog polls every 2 s; each bad answer changes nothing.
    for (const bad of ['500', 'garbage', 'not json']) {
      mode = bad;
      const asked = chatGets();
      await page.clock.runFor(2000);
      await waitUntil(() => chatGets() > asked, `a poll answered with ${bad}`);
      await pause(100);
      assert.deepEqual(await feedIds(page), [1, 2], bad);
    }
    mode = 'ok';
    await page.evaluate(() => {
      Storage.prototype.setItem = () => { throw new DOMException('full', 'QuotaExceededError'); };
    });
    state.messages.push(message(3));
    await page.clock.runFor(2000);
    await page.waitForSelector('.chat-msg[data-id="3"]');
    assert.deepEqual(await feedIds(page), [1, 2, 3]);

    // Offline with a full storage: nothing can be queued, so the text stays where it was typed.
    await context.setOffline(true);
    await page.fill('[name="body"]', 'без места');
    await page.click('.chat-form button[type="submit"]');
    await page.waitForSelector('[data-chat-error]:not([hidden])');
    assert.equal(await page.inputValue('[name="body"]'), 'без места');
    assert.equal(await page.locator('.chat-msg-pending').count(), 0);
    assert.equal(await page.textContent('[data-chat-error]'), 'Не удалось отправить');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a queued item the service refuses is not sent again with every poll answer', async () => {
  const { page, context, state, errors } = await signedInPage({
    clock: true,
    service: {
      refuseSockets: true,
      messages: [message(1)],
      answer: (name, request) => (name === 'chat.php' && request.method() === 'POST'
        ? { status: 400, contentType: 'application/json', body: '{"error":"Слишком длинное сообщение"}' } : null),
    },
    initScript: () => localStorage.setItem('nivo-lm2-outbox', JSON.stringify([
      { localId: 'local-1', body: 'не пройдёт', image: '', imageName: '', created_at: '2026-12-15T06:00:00Z', name: 'Аня', user_id: 7 },
    ])),
  });
  const posts = () => state.calls.filter((call) => call.name === 'chat.php' && call.method === 'POST').length;
  const gets = () => state.calls.filter((call) => call.name === 'chat.php' && call.method === 'GET').length;
  try {
    await page.click('#chat-btn');
    await page.waitForSelector('[data-chat-error]:not([hidden])');
    assert.equal(await page.textContent('[data-chat-error]'), 'Слишком длинное сообщение');
    const tried = posts();
    const polled = gets();
    for (let i = 0; i < 4; i++) await page.clock.runFor(2000);
    await waitUntil(() => gets() >= polled + 4, 'four more polls');
    await pause(200);
    assert.equal(posts(), tried, 'no resend on poll answers');
    assert.equal(await page.locator('.chat-msg-pending').count(), 1);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
