// Chat attachments end to end: pages in Chromium, the program's relay and the real service, which
// stores photos and documents, converts videos and serves them back to signed-in users only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { startProgram, launchBrowser, USER_AGENTS } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';
import { makeChatWebRoot, openChatPage, gotoChat } from '../chat-view/harness.mjs';
import { waitUntil } from '../chat-view/scripted.mjs';
import { makeMedia, probeBytes, watchUploadBar, barWidths, FAKE_PICKER, NO_PICKER_NO_SHARE } from '../chat-view/media.mjs';

const ANNA = { name: 'anna', password: 'Passw0rd1' };
const BORIS = { name: 'boris', password: 'Passw0rd2' };
const SEND = '.chat-form button[type="submit"]';

let service;
let program;
let browser;
let webRoot;
let media;
before(async () => {
  [service, webRoot, media] = await Promise.all([startService({ users: [ANNA, BORIS] }), makeChatWebRoot(), makeMedia()]);
  program = await startProgram({ webRoot, remoteApi: service.origin });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await program?.stop();
  await service?.stop();
  if (webRoot) await rm(webRoot, { recursive: true, force: true });
  if (media) await rm(media.dir, { recursive: true, force: true });
});

async function signIn(who, { userAgent = USER_AGENTS.browser, initScript } = {}) {
  const opened = await openChatPage(browser, program.origin, {
    userAgent, setup: initScript ? (context) => context.addInitScript(initScript) : undefined,
  });
  await gotoChat(opened.page, program.origin);
  await opened.page.evaluate(({ name, password }) => window.__chatTest.login(name, password), who);
  await opened.page.evaluate(() => window.__nivoOpenChat());
  return opened;
}

const errorText = (page) => page.evaluate(() => {
  const line = document.querySelector('[data-chat-error]');
  return line.hidden ? '' : line.textContent;
});
// The bytes of an attachment as the signed-in page gets them.
const fetchBytes = async (page, url) => Buffer.from(await page.evaluate(async (address) => {
  const response = await fetch(address, { credentials: 'same-origin' });
  return [...new Uint8Array(await response.arrayBuffer())];
}, url));
// Messages the service holds; the page's own list may still be loading its history.
const storedMessages = (page) => page.evaluate(async () => {
  const response = await fetch('/api/chat.php?after=0', { credentials: 'same-origin' });
  return (await response.json()).total;
});
const lastMessage = (page) => page.locator('.chat-msg[data-id]').last();

test('a photo is stored compressed, a video converted to the chosen height with its poster, and both reach the other user', async () => {
  const anna = await signIn(ANNA);
  const boris = await signIn(BORIS);
  try {
    await anna.page.setInputFiles('input[data-chat-gallery-input]', media.bigPhoto);
    await anna.page.waitForSelector('.chat-preview-img[src^="blob:"]', { timeout: 20000 });
    await anna.page.click(SEND);
    await anna.page.waitForSelector('.chat-msg[data-id] [data-chat-photo] img');
    const photoUrl = await lastMessage(anna.page).locator('[data-chat-photo] img').getAttribute('src');
    const photo = await fetchBytes(anna.page, photoUrl);
    assert.ok(photo.length <= 500 * 1024, `${photo.length} bytes`);
    const stored = await probeBytes(photo, 'photo.webp');
    assert.ok(Math.max(stored.width, stored.height) <= 1600, `${stored.width}×${stored.height}`);
    await boris.page.waitForSelector(`[data-chat-photo] img[src="${photoUrl}"]`);

    await anna.page.setInputFiles('input[data-chat-gallery-input]', media.hdVideo);
    await anna.page.waitForSelector('[data-chat-video-choice]:not([hidden])', { timeout: 20000 });
    await anna.page.click('[data-video-height="480"]');
    await anna.page.fill('[name="body"]', 'кольцо');
    await watchUploadBar(anna.page);
    await anna.page.click(SEND);
    await anna.page.waitForSelector('.chat-msg[data-id] [data-chat-video] img.chat-frame', { timeout: 60000 });
    const widths = await barWidths(anna.page);
    assert.ok(widths[0] === 4 && widths.some((width) => width >= 80), `the bar moved: ${widths}`);
    const video = lastMessage(anna.page).locator('[data-chat-video]');
    const converted = await probeBytes(await fetchBytes(anna.page, await video.getAttribute('data-video-src')), 'video');
    assert.equal(converted.height, 480);
    const poster = await lastMessage(anna.page).locator('img.chat-frame').evaluate((img) => img.naturalWidth);
    assert.ok(poster > 0, 'the poster frame loads');
    await boris.page.waitForSelector('.chat-msg[data-id] [data-chat-video]');
    await boris.page.click('.chat-msg[data-id] [data-chat-video]');
    await boris.page.waitForSelector('.chat-photo-view video.is-ready', { timeout: 10000 });
    assert.equal(await errorText(anna.page), '');
  } finally {
    await anna.context.close();
    await boris.context.close();
  }
});

test('a document goes up and is saved intact through the picker and through a link', async () => {
  const text = Buffer.from('Путевой лист\r\nвыход 13-02\n'.repeat(2000));
  const anna = await signIn(ANNA, { initScript: FAKE_PICKER });
  const boris = await signIn(BORIS, { userAgent: USER_AGENTS.desktop, initScript: NO_PICKER_NO_SHARE });
  try {
    await anna.page.setInputFiles('input[data-chat-file]', { name: 'лист.txt', mimeType: 'text/plain', buffer: text });
    await anna.page.click(SEND);
    await anna.page.waitForSelector('.chat-msg[data-id] [data-chat-file]', { timeout: 20000 });
    await anna.page.click('.chat-msg[data-id] [data-chat-file]');
    await waitUntil(() => anna.page.evaluate(() => window.__saved.length === 1), 'the save through the picker');
    const saved = await anna.page.evaluate(() => window.__saved[0]);
    assert.equal(saved.options.suggestedName, 'лист.txt');
    assert.ok(Buffer.from(saved.bytes).equals(text), 'picker bytes intact');

    await boris.page.waitForSelector('.chat-msg[data-id] [data-chat-file]');
    const [download] = await Promise.all([boris.page.waitForEvent('download'), boris.page.click('.chat-msg[data-id] [data-chat-file]')]);
    assert.equal(download.suggestedFilename(), 'лист.txt');
    const chunks = [];
    for await (const chunk of await download.createReadStream()) chunks.push(chunk);
    assert.ok(Buffer.concat(chunks).equals(text), 'link bytes intact');
  } finally {
    await anna.context.close();
    await boris.context.close();
  }
});

test('a document whose bytes are not what its name says is refused with the service\'s text and comes back as the draft', async () => {
  const anna = await signIn(ANNA);
  try {
    const before = await storedMessages(anna.page);
    await anna.page.setInputFiles('input[data-chat-file]', { name: 'отчёт.pdf', mimeType: 'application/pdf', buffer: Buffer.from('<html>не PDF</html>') });
    await anna.page.fill('[name="body"]', 'вот');
    await anna.page.click(SEND);
    await waitUntil(async () => (await errorText(anna.page)) !== '', 'the refusal', 20000);
    assert.notEqual(await errorText(anna.page), 'Не удалось отправить', 'the service says why');
    assert.equal(await anna.page.textContent('[data-chat-file-label]'), 'отчёт.pdf');
    assert.equal(await anna.page.inputValue('[name="body"]'), 'вот');
    assert.equal(await anna.page.locator('.chat-msg-sending').count(), 0);
    assert.equal(await storedMessages(anna.page), before, 'nothing was posted');
  } finally {
    await anna.context.close();
  }
});

// The service refuses an upload by its declared length at once, while the browser reads the answer
// only once its body is out: the connection has to take the rest of the body first, through the
// program's relay as on the public site.
test('an upload over the limit gets the service\'s 413 and text, not a network error', async () => {
  const context = await browser.newContext({ userAgent: USER_AGENTS.browser });
  try {
    for (const origin of [program.origin, service.origin]) {
      const page = await context.newPage();
      await page.goto(`${origin}/invite.html`);
      // As on a real line: the 40 MiB take about five seconds.
      const cdp = await context.newCDPSession(page);
      await cdp.send('Network.enable');
      await cdp.send('Network.emulateNetworkConditions', {
        offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 8 << 20,
      });
      const answer = await page.evaluate(async ({ name, password }) => {
        const login = await fetch('/api/login.php', {
          method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name, password }),
        });
        if (!login.ok) return { login: login.status };
        try {
          const response = await fetch('/api/chat_photo.php', {
            method: 'POST', headers: { 'Content-Type': 'multipart/form-data; boundary=b' },
            body: new Blob([new Uint8Array(40 << 20)]),
          });
          return { status: response.status, error: (await response.json()).error };
        } catch (error) {
          return { failed: String(error) };
        }
      }, ANNA);
      assert.deepEqual(answer, { status: 413, error: 'Фото больше 12 МБ' }, origin);
      await page.close();
    }
  } finally {
    await context.close();
  }
});
