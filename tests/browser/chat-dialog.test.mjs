// The chat dialog's own behaviour on the page shell, against a scripted service: Escape, the back
// hook and the history; typing frames; the app shell's notifications; lost media; its look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rm, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { startProgram, launchBrowser, USER_AGENTS } from '../support/browser.mjs';
import { makeChatWebRoot, axeFindings, SHOT_DIR } from '../chat-view/harness.mjs';
import { signedInPage as openSignedIn, message, waitUntil, pause, ME, OTHER } from '../chat-view/scripted.mjs';

let program;
let browser;
let webRoot;
before(async () => {
  webRoot = await makeChatWebRoot();
  program = await startProgram({ webRoot });
  browser = await launchBrowser();
  await mkdir(SHOT_DIR, { recursive: true });
});
after(async () => {
  await browser?.close();
  await program?.stop();
  if (webRoot) await rm(webRoot, { recursive: true, force: true });
});

const signedInPage = (options) => openSignedIn(browser, program.origin, options);
const own = (id, extra = {}) => message(id, { user_id: ME.id, name: ME.name, ...extra });
const dialogOpen = (page) => page.evaluate(() => !document.getElementById('chat-modal').hidden);
const sentFrames = (state) => state.sent.map((text) => JSON.parse(text));

test('Escape cancels an edit before it closes; the back hook and the history close the dialog once', async () => {
  const { page, context, errors } = await signedInPage({ service: { messages: [message(1), own(2, { body: 'моё' })] } });
  try {
    assert.equal(await page.evaluate(() => window.__nivoOpenChat()), 1);
    await page.waitForSelector('.chat-msg[data-id="2"]');
    assert.deepEqual(await page.evaluate(() => history.state), { nivoChat: true });

    await page.click('.chat-msg[data-id="2"] .chat-msg-body');
    assert.equal(await page.inputValue('[name="body"]'), 'моё');
    assert.equal(await page.locator('.chat-msg.editing').count(), 1);
    await page.click('.chat-msg[data-id="1"] .chat-msg-body');
    assert.equal(await page.locator('.chat-msg.editing').count(), 1, "another's message is not editable");

    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.chat-msg.editing').count(), 0);
    assert.equal(await page.inputValue('[name="body"]'), '');
    assert.equal(await dialogOpen(page), true);
    await page.keyboard.press('Escape');
    assert.equal(await dialogOpen(page), false);
    await waitUntil(() => page.evaluate(() => history.state === null), 'the step back');

    await page.click('#chat-btn');
    assert.equal(await dialogOpen(page), true);
    assert.equal(await page.evaluate(() => window.__nivoBack()), 1);
    assert.equal(await dialogOpen(page), false);
    assert.equal(await page.evaluate(() => window.__nivoBack()), 0);

    // The device's back button: the dialog closes and the page does not step back a second time.
    await page.click('#chat-btn');
    const depth = await page.evaluate(() => history.length);
    await page.goBack();
    await waitUntil(async () => !(await dialogOpen(page)), 'the close on popstate');
    await pause(200);
    assert.equal(await page.evaluate(() => history.length), depth);
    assert.equal(await page.evaluate(() => history.state), null);

    // The backdrop closes too; without a user nothing opens.
    await page.click('#chat-btn');
    await page.mouse.click(5, 5);
    assert.equal(await dialogOpen(page), false);
    await page.evaluate(() => window.__chatTest.logout());
    assert.equal(await page.evaluate(() => window.__nivoOpenChat()), 0);
    assert.equal(await page.locator('#chat-btn').isHidden(), true);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('typing frames: on at the first key, repeated every 2 s, off after 2.5 s idle or an empty field; the typing line shows others', async () => {
  const { page, context, state, errors } = await signedInPage({ clock: true });
  try {
    await page.click('#chat-btn');
    await waitUntil(() => state.sockets.length === 1, 'the socket');
    await page.waitForFunction(() => document.activeElement?.name === 'body');
    await page.keyboard.type('При');
    await waitUntil(() => state.sent.length === 1, 'the first typing frame');
    await page.clock.runFor(2000);
    await waitUntil(() => state.sent.length === 2, 'the repeat');
    await page.clock.runFor(499);
    await pause(100);
    assert.deepEqual(sentFrames(state), [{ type: 'typing', active: true }, { type: 'typing', active: true }]);
    await page.clock.runFor(1);
    await waitUntil(() => state.sent.length === 3, 'the idle stop');
    assert.deepEqual(sentFrames(state)[2], { type: 'typing', active: false });

    await page.keyboard.type('в');
    await waitUntil(() => state.sent.length === 4, 'typing again');
    await page.fill('[name="body"]', '');
    await waitUntil(() => state.sent.length === 5, 'the stop on an empty field');
    assert.deepEqual(sentFrames(state).slice(3), [{ type: 'typing', active: true }, { type: 'typing', active: false }]);

    const ws = state.sockets[0];
    ws.send(JSON.stringify({ type: 'typing', users: [{ name: OTHER.name }, { name: '<i>Вера</i>' }] }));
    await page.waitForFunction(() => document.querySelector('[data-chat-typing]').textContent !== '');
    assert.deepEqual(await page.$$eval('.chat-typing-name', (names) => names.map((name) => name.textContent)), ['Борис...', '<i>Вера</i>...']);
    ws.send(JSON.stringify({ type: 'typing', users: [] }));
    await page.waitForFunction(() => document.querySelector('[data-chat-typing]').textContent === '');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

const SHELL_BRIDGE = () => {
  window.__shellCalls = [];
  window.NivoApp = {};
  for (const name of ['showChatNotification', 'clearChatNotification', 'requestChatNotifications']) {
    window.NivoApp[name] = (...args) => window.__shellCalls.push([name, ...args]);
  }
};

test('in the app shell: others\' messages and rising counts notify, own messages never raise the badge', async () => {
  const { page, context, state, errors } = await signedInPage({ userAgent: USER_AGENTS.app, initScript: SHELL_BRIDGE, service: { unread: 0 } });
  const calls = () => page.evaluate(() => window.__shellCalls);
  const badge = () => page.evaluate(() => {
    const element = document.querySelector('[data-chat-badge]');
    return element.hidden ? null : element.textContent;
  });
  try {
    await waitUntil(() => state.sockets.length === 1, 'the socket');
    await waitUntil(() => state.calls.some((call) => call.name === 'chat_unread.php'), 'the first unread count');
    await pause(150);
    assert.deepEqual(await calls(), [['requestChatNotifications']]);

    const ws = state.sockets[0];
    ws.send(JSON.stringify({ type: 'message', message: message(5, { body: `  Едем\n\n  в ${'депо '.repeat(40)}` }) }));
    await waitUntil(async () => (await badge()) === '1', 'the badge raised');
    ws.send(JSON.stringify({ type: 'message', message: own(6) }));
    await pause(200);
    assert.equal(await badge(), '1');
    const shown = (await calls()).filter(([name]) => name === 'showChatNotification');
    assert.equal(shown.length, 1);
    assert.equal(shown[0][1], 'Борис');
    assert.equal(shown[0][2], `Едем в ${'депо '.repeat(40)}`.trim().slice(0, 157) + '…');

    // Without the socket the unread poll takes over; a higher count notifies with the general words.
    state.unread = 150;
    state.dropSockets = true;
    ws.close();
    await waitUntil(async () => (await badge()) === '99+', 'the polled count');
    const general = (await calls()).filter(([name]) => name === 'showChatNotification').slice(1);
    assert.deepEqual(general, [['showChatNotification', 'Чат', 'Новое сообщение']]);

    await page.click('#chat-btn');
    await waitUntil(async () => (await badge()) === null, 'the badge cleared by opening');
    assert.ok((await calls()).some(([name]) => name === 'clearChatNotification'));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('media that fail to load show placeholders; with the session gone the page asks once for a sign-in', async () => {
  const messages = [
    message(1, { body: '', image: 'media/gone.webp' }),
    message(2, { body: 'ролик', kind: 'video', image: 'media/gone.mp4', poster: 'media/gone.jpg' }),
  ];
  const { page, context, errors } = await signedInPage({ service: { messages } });
  try {
    await page.evaluate(() => window.__chatTest.setLive(false));
    await page.click('#chat-btn');
    await page.waitForFunction(() => document.querySelectorAll('.chat-media-miss').length === 2);
    assert.deepEqual(await page.$$eval('.chat-media-miss', (items) => items.map((item) => item.textContent)), ['Фото', 'Видео']);
    assert.equal(await page.textContent('[data-chat-error]'), 'Войдите снова, чтобы увидеть фото и видео');
    assert.equal(await page.evaluate(() => window.__chatTest.needLogin.length), 1);
    await page.click('[data-chat-error]');
    assert.equal(await page.evaluate(() => window.__chatTest.needLogin.length), 2);
    await page.evaluate(() => window.__chatTest.setLive(true));
    await page.waitForSelector('[data-chat-error]', { state: 'hidden' });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

const lookMessages = [
  message(1, { body: 'Доброе утро! Кто сегодня на 904-м?', created_at: '2026-12-15 05:41:00' }),
  own(2, { body: 'Я, до обеда.', created_at: '2026-12-15 05:43:00' }),
  message(3, { name: 'Вера Сергеевна Длиннофамильная', body: 'На Ельшанке стрелка опять заедает, осторожнее. '.repeat(4).trim(), edited: 1, created_at: '2026-12-15 06:02:00' }),
  own(4, { body: 'Принято 👍', created_at: '2026-12-15 06:03:00' }),
  message(5, { body: 'расписание\nна завтра\nвисит в депо', created_at: '2026-12-15 06:30:00' }),
  message(6, { body: 'https://example.invalid/очень-длинная-ссылка-без-пробелов-которая-не-должна-вылезать-за-край', created_at: '2026-12-15 06:31:00' }),
];

async function lookAt(viewport, name, { admin = false, keyboard = false } = {}) {
  const { page, context, errors } = await signedInPage({
    viewport,
    user: admin ? { ...ME, role: 'admin' } : ME,
    service: { messages: lookMessages },
    initScript: () => localStorage.setItem('nivo-lm2-outbox', JSON.stringify([
      { localId: 'local-1', body: 'Это уйдёт, когда появится сеть', image: '', imageName: '', created_at: '2026-12-15T06:40:00Z', name: 'Аня', user_id: 7 },
    ])),
  });
  try {
    await page.click('#chat-btn');
    await page.waitForSelector('.chat-msg[data-id="6"]');
    await waitUntil(async () => (await page.locator('.chat-msg-pending').count()) === 1, 'the queued item');
    if (keyboard) {
      await page.click('[name="body"]');
      // The on-screen keyboard takes the lower part of the screen: the visual viewport shrinks.
      await page.setViewportSize({ width: viewport.width, height: viewport.height - 340 });
      await page.waitForFunction(() => document.getElementById('chat-modal').classList.contains('chat-keyboard'));
    }
    await pause(300);
    await page.screenshot({ path: path.join(SHOT_DIR, `${name}.png`) });
    const layout = await page.evaluate(() => {
      const box = (selector) => document.querySelector(selector).getBoundingClientRect();
      const card = box('.chat-card');
      const send = box('.chat-form button[type="submit"]');
      const field = box('[name="body"]');
      const feed = box('[data-chat-feed]');
      return {
        cardInside: card.top >= -1 && card.bottom <= innerHeight + 1 && card.left >= -1 && card.right <= innerWidth + 1,
        sendInside: send.bottom <= innerHeight + 1 && send.right <= innerWidth + 1,
        fieldWidth: field.width,
        feedHeight: feed.height,
        overflowX: [...document.querySelectorAll('.chat-msg')].some((msg) => msg.scrollWidth > msg.clientWidth + 1),
      };
    });
    assert.equal(layout.cardInside, true, name);
    assert.equal(layout.sendInside, true, name);
    assert.ok(layout.fieldWidth >= 150, `${name}: field ${layout.fieldWidth}`);
    assert.ok(layout.feedHeight >= 120, `${name}: feed ${layout.feedHeight}`);
    assert.equal(layout.overflowX, false, name);
    assert.deepEqual(await axeFindings(page, '#chat-modal'), [], name);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

test('the dialog fits and reads at 1280×860 for an administrator', () => lookAt({ width: 1280, height: 860 }, 'chat-desktop-admin', { admin: true }));
test('the dialog fits at 390×844', () => lookAt({ width: 390, height: 844 }, 'chat-phone'));
test('the dialog fits at 390×844 with the keyboard up', () => lookAt({ width: 390, height: 844 }, 'chat-phone-keyboard', { keyboard: true }));
