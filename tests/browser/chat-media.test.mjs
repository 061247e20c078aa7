// Chat attachments, the media viewer and document saving on the page shell, against a scripted
// service that takes uploads in the browser: compression, video checks, upload progress, drafts
// restored after failures, the save paths, touch zoom in the app shell, accessibility and looks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rm, mkdir } from 'node:fs/promises';
import path from 'node:path';
import http from 'node:http';
import { chromium } from 'playwright-core';
import { startProgram, launchBrowser, USER_AGENTS, CHROMIUM, CHROMIUM_FLAGS } from '../support/browser.mjs';
import { makeChatWebRoot, axeFindings, SHOT_DIR } from '../chat-view/harness.mjs';
import { signedInPage as openSignedIn, waitUntil, pause, ME } from '../chat-view/scripted.mjs';
import {
  makeMedia, readMultipart, probeBytes, watchUploadBar, barWidths, FAKE_PICKER, NO_PICKER_NO_SHARE,
} from '../chat-view/media.mjs';

let program;
let browser;
let webRoot;
let media;
let remote;
// What the remote service does with the upload now in flight: set by each page (tests run one by one).
let takeUpload = null;

// Uploads travel for real, through the program's relay to this loopback stand-in of the service,
// so that the browser reports their progress; every other call is answered inside the browser.
function startUploadRemote() {
  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', async () => {
      const name = request.url.split('?')[0].split('/').pop();
      const answer = UPLOADS[name] && takeUpload
        ? await takeUpload(UPLOADS[name], readMultipart(Buffer.concat(chunks), request.headers['content-type']))
        : { status: 404, body: { error: 'нет такого' } };
      response.writeHead(answer.status, { 'content-type': 'application/json' });
      response.end(JSON.stringify(answer.body));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

before(async () => {
  [webRoot, media, remote] = await Promise.all([makeChatWebRoot(), makeMedia(), startUploadRemote()]);
  program = await startProgram({ webRoot, remoteApi: `http://127.0.0.1:${remote.address().port}` });
  browser = await launchBrowser();
  await mkdir(SHOT_DIR, { recursive: true });
});
after(async () => {
  await browser?.close();
  await program?.stop();
  remote?.close();
  if (webRoot) await rm(webRoot, { recursive: true, force: true });
  if (media) await rm(media.dir, { recursive: true, force: true });
});

const UPLOADS = { 'chat_photo.php': 'photo', 'chat_video.php': 'video', 'chat_file.php': 'file' };
const SEND = '.chat-form button[type="submit"]';
const errorText = (page) => page.evaluate(() => {
  const line = document.querySelector('[data-chat-error]');
  return line.hidden ? '' : line.textContent;
});

// A chat page whose service stores uploads and serves them back under api/media/.
// `reply(kind, parts)` may answer an upload itself ({ status, body }, or a promise of one).
async function mediaPage({ reply, userAgent, viewport, initScript, clock, files = {}, messages = [], on = browser } = {}) {
  const uploads = [];
  const stored = new Map(Object.entries(files));
  let nextId = 100;
  takeUpload = async (kind, parts) => {
    uploads.push({ kind, parts });
    const custom = await reply?.(kind, parts);
    if (custom) return custom;
    const id = nextId++;
    const file = parts.file;
    stored.set(`m${id}`, { body: file.data, contentType: file.type });
    const message = {
      id, user_id: ME.id, name: ME.name, body: parts.body?.data.toString() ?? '', created_at: '2026-12-15 08:10:00',
      kind, image: `media/m${id}`,
    };
    if (kind === 'video') {
      stored.set(`p${id}`, { body: media.smallPhoto.buffer, contentType: 'image/png' });
      message.poster = `media/p${id}`;
    }
    if (kind === 'file') message.file_name = file.filename;
    return { status: 200, body: { message } };
  };
  const opened = await openSignedIn(on, program.origin, {
    userAgent: userAgent ?? USER_AGENTS.browser, viewport, initScript, clock, service: { messages },
  });
  await opened.context.route(/\/api\/chat_(photo|video|file)\.php/, (route) => route.continue());
  await opened.context.route(/\/api\/media\//, (route) => {
    const entry = stored.get(new URL(route.request().url()).pathname.split('/').pop());
    if (entry?.hang) return undefined;
    return entry ? route.fulfill({ status: 200, ...entry }) : route.fulfill({ status: 404, body: '' });
  });
  await opened.page.evaluate(() => window.__nivoOpenChat());
  return { ...opened, uploads, stored };
}

async function pick(page, file, input = 'input[data-chat-gallery-input]') {
  await page.setInputFiles(input, file);
}

test('a 4000 × 3000 photo goes up as WebP of at most 1600 px and about 500 KiB, and opens full-screen', async () => {
  const { page, context, uploads, errors } = await mediaPage();
  try {
    await pick(page, media.bigPhoto);
    await page.waitForSelector('.chat-preview-img[src^="blob:"]:not(.chat-frame)', { timeout: 20000 });
    await page.fill('[name="body"]', 'кабина');
    await page.click(SEND);
    await page.waitForSelector('.chat-msg[data-id] [data-chat-photo] img');
    const [upload] = uploads;
    assert.equal(upload.kind, 'photo');
    assert.equal(upload.parts.body.data.toString(), 'кабина');
    assert.equal(upload.parts.file.filename, 'photo.webp');
    assert.equal(upload.parts.file.type, 'image/webp');
    const size = upload.parts.file.data.length;
    assert.ok(size <= 500 * 1024 && size > 200 * 1024, `compressed to ${size} bytes`);
    const picture = await probeBytes(upload.parts.file.data, 'photo.webp');
    assert.deepEqual([picture.width, picture.height], [1600, 1200]);
    assert.equal(await page.locator('[data-chat-preview]').isHidden(), true, 'the draft is gone once sent');

    await page.click('.chat-msg[data-id] [data-chat-photo]');
    await page.waitForSelector('.chat-photo-view:not([hidden]) img[src*="/api/media/"]');
    assert.deepEqual(await axeFindings(page, '.chat-photo-view'), []);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.chat-photo-view').isHidden(), true);
    assert.equal(await page.locator('#chat-modal').isVisible(), true, 'Escape closed only the viewer');
    assert.equal(await page.evaluate(() => document.activeElement.matches('[data-chat-photo]')), true, 'focus is back on the photo');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a second photo picked while the first is still being compressed is the one kept', async () => {
  const { page, context, errors } = await mediaPage();
  try {
    await pick(page, media.bigPhoto);
    await pick(page, media.smallPhoto);
    await page.waitForSelector('.chat-preview-img[src^="blob:"]', { timeout: 20000 });
    // Long enough for the big picture's compression to have finished too.
    await pause(3000);
    const size = await page.evaluate(() => {
      const img = document.querySelector('.chat-preview-img');
      return [img.naturalWidth, img.naturalHeight];
    });
    assert.deepEqual(size, [640, 480]);
    assert.equal(await errorText(page), '');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('video checks: 30.5 s taken, 30.6 s refused, a recording without duration measured, .mov by name; documents by extension', async () => {
  const { page, context, errors } = await mediaPage();
  try {
    const videoDraft = async (file) => {
      await page.evaluate(() => document.querySelector('[data-chat-photo-clear]').click());
      await pick(page, file);
      await page.waitForFunction(() => !document.querySelector('[data-chat-video-choice]').hidden
        || !document.querySelector('[data-chat-error]').hidden, null, { timeout: 20000 });
      return errorText(page);
    };
    assert.equal(await videoDraft(media.limitVideo), '');
    assert.equal(await page.locator('.chat-preview-img.chat-frame[src^="blob:"]').count(), 1, 'the still frame is shown');
    assert.equal(await videoDraft(media.overVideo), 'Видео длиннее 30 секунд');
    assert.equal(await page.locator('[data-chat-preview]').isHidden(), true);
    assert.equal(await videoDraft(media.liveVideo), '');
    assert.equal(await videoDraft(media.movVideo), '');

    for (const [name, mimeType, error, ext] of [
      ['notes.TXT', 'text/plain', '', 'TXT'],
      ['archive.zip', 'application/zip', 'Можно отправить фото, видео, PDF, текст или таблицу', null],
      ['report', 'application/pdf', 'Можно отправить фото, видео, PDF, текст или таблицу', null],
    ]) {
      await page.evaluate(() => document.querySelector('[data-chat-photo-clear]').click());
      await pick(page, { name, mimeType, buffer: Buffer.from('строка\n') }, 'input[data-chat-file]');
      assert.equal(await errorText(page), error, name);
      if (ext) {
        assert.equal(await page.textContent('[data-chat-file-ext]'), ext);
        assert.equal(await page.textContent('[data-chat-file-label]'), name);
      }
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a video goes up with the chosen height and a moving bar, then shows its poster and opens revealed', async () => {
  const { page, context, uploads, errors } = await mediaPage({ reply: () => pause(2500) });
  try {
    await pick(page, media.shortVideo);
    await page.waitForSelector('[data-chat-video-choice]:not([hidden])', { timeout: 20000 });
    await page.fill('[name="body"]', 'депо');
    await page.click(SEND);
    assert.equal(await errorText(page), 'Выберите разрешение: 480, 720 или 1080');
    assert.equal(uploads.length, 0);
    await page.click('[data-video-height="720"]');
    assert.equal(await errorText(page), '');
    assert.equal(await page.getAttribute('[data-video-height="720"]', 'aria-pressed'), 'true');
    await watchUploadBar(page);
    await page.click(SEND);
    await page.waitForSelector('.chat-msg-sending .chat-frame[src^="blob:"]');
    assert.equal(await page.inputValue('[name="body"]'), '');
    assert.equal(await page.locator('[data-chat-preview]').isHidden(), true);
    await page.waitForSelector('.chat-msg[data-id] [data-chat-video] img.chat-frame[src*="/api/media/p"]');
    assert.equal(await page.locator('.chat-msg-sending').count(), 0, 'the placeholder gave way to the message');

    const widths = await barWidths(page);
    assert.equal(widths[0], 4);
    assert.ok(widths.every((width, i) => i === 0 || width >= widths[i - 1]), `never backwards: ${widths}`);
    assert.ok(widths.some((width) => width > 80 && width <= 96), `crept on while converting: ${widths}`);
    const [upload] = uploads;
    assert.equal(upload.parts.height.data.toString(), '720');
    assert.equal(upload.parts.body.data.toString(), 'депо');
    assert.equal(upload.parts.file.filename, 'short.webm');
    assert.ok(upload.parts.file.data.equals(media.shortVideo.buffer), 'the video is sent as picked');

    await page.click('.chat-msg[data-id] [data-chat-video]');
    await page.waitForSelector('.chat-photo-view.chat-photo-view-video video.is-ready', { timeout: 10000 });
    assert.equal(await page.evaluate(() => document.querySelector('.chat-photo-view video').hasAttribute('poster')), false,
      'the black poster goes once the first frame is there');
    assert.deepEqual(await axeFindings(page, '.chat-photo-view'), []);
    assert.equal(await page.evaluate(() => window.__nivoBack()), 1);
    assert.equal(await page.locator('.chat-photo-view').isHidden(), true);
    assert.equal(await page.evaluate(() => document.querySelector('.chat-photo-view video').getAttribute('src')), null);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a failed video upload brings the draft back with its height and text; a failed document comes back too', async () => {
  const busy = { status: 503, body: { error: 'Сервер занят' } };
  const { page, context, uploads, errors } = await mediaPage({ reply: () => busy });
  try {
    await pick(page, media.shortVideo);
    await page.waitForSelector('[data-chat-video-choice]:not([hidden])', { timeout: 20000 });
    const frame = await page.getAttribute('.chat-preview-img', 'src');
    await page.click('[data-video-height="1080"]');
    await page.fill('[name="body"]', 'смена 5');
    await page.click(SEND);
    await waitUntil(async () => (await errorText(page)) === 'Сервер занят', 'the refusal');
    assert.equal(await page.locator('.chat-msg-sending').count(), 0);
    assert.equal(await page.inputValue('[name="body"]'), 'смена 5');
    assert.equal(await page.locator('[data-chat-video-choice]').isVisible(), true);
    assert.deepEqual(await page.$$eval('[data-video-height]', (buttons) => buttons.map((b) => [b.className, b.getAttribute('aria-pressed')])),
      [['', 'false'], ['', 'false'], ['is-on', 'true']]);
    assert.equal(await page.getAttribute('.chat-preview-img', 'src'), frame, 'the same still frame');
    assert.equal(await page.evaluate((src) => fetch(src).then(() => true, () => false), frame), true, 'and it was not revoked');

    await page.click('[data-chat-photo-clear]');
    await pick(page, { name: 'график.csv', mimeType: 'text/csv', buffer: Buffer.from('a;b\n1;2\n') }, 'input[data-chat-file]');
    await page.fill('[name="body"]', 'таблица');
    await watchUploadBar(page);
    await page.click(SEND);
    await waitUntil(async () => uploads.length === 2 && (await errorText(page)) === 'Сервер занят', 'the second refusal');
    assert.equal(await page.textContent('[data-chat-file-label]'), 'график.csv');
    assert.equal(await page.inputValue('[name="body"]'), 'таблица');
    assert.equal(uploads[1].parts.file.filename, 'график.csv');
    assert.deepEqual(await barWidths(page), [4, 100], 'a document\'s bar follows its upload in full');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

const fileMessage = (id, fileName, extra = {}) => ({
  id, user_id: 8, name: 'Борис', body: '', created_at: '2026-12-15 08:05:00', kind: 'file', image: `media/f${id}`, file_name: fileName, ...extra,
});
const photoMessage = (id) => ({ id, user_id: 8, name: 'Борис', body: 'перрон', created_at: '2026-12-15 08:05:00', image: `media/i${id}` });
const videoMessage = (id) => ({ id, user_id: 8, name: 'Борис', body: '', created_at: '2026-12-15 08:05:00', kind: 'video', image: `media/v${id}`, poster: `media/i${id}` });
const REPORT = Buffer.from('Смена 5: выход 13-02\r\n\u0000двоичный хвост\n', 'utf8');

test('documents: saved through the picker under the last part of their name, once downloaded, or refused clearly', async () => {
  const files = { f1: { body: REPORT, contentType: 'text/plain; charset=utf-8' }, f2: { body: REPORT, contentType: 'application/octet-stream' } };
  const { page, context, errors } = await mediaPage({
    initScript: FAKE_PICKER, files, messages: [fileMessage(1, 'C:\\Users\\водитель/отчёт.txt'), fileMessage(2, '\u0001\u0002'), fileMessage(3, 'нет.pdf')],
  });
  try {
    await page.waitForSelector('.chat-msg[data-id="3"] [data-chat-file]');
    assert.equal(await page.textContent('.chat-msg[data-id="1"] .chat-file-ext'), 'TXT');
    const downloads = [];
    page.on('request', (request) => { if (request.url().includes('/api/media/')) downloads.push(request.url()); });
    for (const [i, id] of [1, 1, 2].entries()) {
      await page.click(`.chat-msg[data-id="${id}"] [data-chat-file]`);
      await waitUntil(() => page.evaluate((count) => window.__saved.length === count, i + 1), `save ${i + 1}`);
    }
    const saved = await page.evaluate(() => window.__saved);
    assert.deepEqual(saved.map((entry) => entry.options.suggestedName), ['отчёт.txt', 'отчёт.txt', 'файл']);
    assert.deepEqual(saved[0].options.types, [{ description: 'Файл', accept: { 'text/plain': ['.txt'] } }]);
    assert.equal(saved[2].options.types, undefined);
    for (const entry of saved) assert.ok(Buffer.from(entry.bytes).equals(REPORT), 'bytes intact');
    assert.equal(downloads.filter((url) => url.endsWith('/f1')).length, 1, 'each document is downloaded once per page');

    await page.click('.chat-msg[data-id="3"] [data-chat-file]');
    await waitUntil(async () => (await errorText(page)) === 'Не удалось скачать файл', 'the download failure');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('documents in the desktop shell: no picker, no share sheet, saved through a temporary link', async () => {
  const files = { f1: { body: REPORT, contentType: 'application/octet-stream' } };
  const { page, context, errors } = await mediaPage({
    userAgent: USER_AGENTS.desktop, initScript: NO_PICKER_NO_SHARE, files, messages: [fileMessage(1, 'папка/журнал смены.txt')],
  });
  try {
    await page.waitForSelector('.chat-msg[data-id="1"] [data-chat-file]');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('.chat-msg[data-id="1"] [data-chat-file]')]);
    assert.equal(download.suggestedFilename(), 'журнал смены.txt');
    const stream = await download.createReadStream();
    const chunks = [];
    for await (const chunk of stream) chunks.push(chunk);
    assert.ok(Buffer.concat(chunks).equals(REPORT), 'bytes intact');
    assert.equal(await errorText(page), '');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// The app shell's share sheet, scripted: `window.__share` says what it does with files and texts.
const FAKE_SHARE = `
  window.__shared = [];
  window.__share = { files: 'ok', text: 'ok' };
  Object.defineProperty(Navigator.prototype, 'canShare', { configurable: true, value(data) {
    return data.files ? window.__share.files !== 'never' : true;
  } });
  Object.defineProperty(Navigator.prototype, 'share', { configurable: true, async value(data) {
    window.__shared.push(data.files ? { file: data.files[0].name, type: data.files[0].type } : { text: data.text.length });
    const outcome = data.files ? window.__share.files : window.__share.text;
    if (outcome === 'abort') throw new DOMException('cancelled', 'AbortError');
    if (outcome !== 'ok') throw new DOMException('no', 'NotAllowedError');
  } });
`;

test('documents in the app shell: shared as a file, big texts never as text, else shown in the document sheet', async () => {
  const big = Buffer.from('а'.repeat(150000) + 'б'.repeat(100000)); // 500000 bytes of two-byte letters
  const mid = Buffer.alloc(300000, 'x');
  const files = { f1: { body: mid, contentType: 'text/plain' }, f2: { body: big, contentType: 'text/plain' } };
  const { page, context, errors } = await mediaPage({
    userAgent: USER_AGENTS.app, initScript: FAKE_SHARE, files, messages: [fileMessage(1, 'середина.txt'), fileMessage(2, 'длинный.log')],
  });
  try {
    await page.waitForSelector('.chat-msg[data-id="2"] [data-chat-file]');
    await page.click('.chat-msg[data-id="1"] [data-chat-file]');
    await waitUntil(() => page.evaluate(() => window.__shared.length === 1), 'the share');
    assert.deepEqual(await page.evaluate(() => window.__shared), [{ file: 'середина.txt', type: 'text/plain' }]);

    // A sheet that takes no files: the octet copy is tried, a 300000-byte text is not shared as
    // text, and the sheet shows it.
    await page.evaluate(() => { window.__share.files = 'refuse'; window.__shared = []; });
    await page.click('.chat-msg[data-id="1"] [data-chat-file]');
    await page.waitForSelector('.chat-file-view:not([hidden]) [data-file-text]:not([hidden])');
    assert.deepEqual(await page.evaluate(() => window.__shared), [
      { file: 'середина.txt', type: 'text/plain' }, { file: 'середина.txt', type: 'application/octet-stream' },
    ]);
    await page.click('.chat-file-view [data-file-close]');
    assert.equal(await page.locator('.chat-file-view').isHidden(), true);

    // 500000 bytes: the first 400000 are previewed, then "…"; its save button passes it on.
    await page.evaluate(() => { window.__share.files = 'never'; window.__shared = []; });
    await page.click('.chat-msg[data-id="2"] [data-chat-file]');
    await page.waitForSelector('.chat-file-view:not([hidden]) [data-file-text]:not([hidden])');
    const text = await page.textContent('[data-file-text]');
    assert.equal(text, `${'а'.repeat(150000)}${'б'.repeat(50000)}\n…`);
    assert.equal(await page.textContent('.chat-file-view [data-file-name]'), 'длинный.log');
    assert.equal(await page.locator('[data-file-save]').isVisible(), true);
    assert.deepEqual(await axeFindings(page, '.chat-file-view'), []);
    assert.equal(await page.evaluate(() => window.__nivoBack()), 1, 'the back hook closes the sheet first');
    assert.equal(await page.locator('.chat-file-view').isHidden(), true);
    assert.equal(await page.locator('#chat-modal').isVisible(), true);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// Real touch input through the browser's own input pipeline.
async function touchScreen(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  const send = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
  return {
    async pinch(centre, from, to) {
      await send('touchStart', [[centre.x - from / 2, centre.y], [centre.x + from / 2, centre.y]]);
      for (let step = 1; step <= 4; step++) {
        const half = (from + (to - from) * step / 4) / 2;
        await send('touchMove', [[centre.x - half, centre.y], [centre.x + half, centre.y]]);
      }
      await send('touchEnd', []);
    },
    async tap(point) {
      await send('touchStart', [[point.x, point.y]]);
      await send('touchEnd', []);
    },
  };
}

test('app shell: pinch zooms and snaps back below 1.02, a click right after a pinch is ignored, double tap resets, one tap closes', async () => {
  const files = { i1: { body: media.smallPhoto.buffer, contentType: 'image/png' } };
  const { page, context, errors } = await mediaPage({ userAgent: USER_AGENTS.app, viewport: { width: 390, height: 844 }, files, messages: [photoMessage(1)] });
  try {
    const touch = await touchScreen(page);
    await page.click('.chat-msg[data-id="1"] [data-chat-photo]');
    await page.waitForSelector('.chat-photo-view.chat-photo-view-zoom:not([hidden])');
    const transform = () => page.evaluate(() => document.querySelector('.chat-photo-view img').style.transform);
    const viewerOpen = () => page.evaluate(() => !document.querySelector('.chat-photo-view').hidden);
    const centre = { x: 195, y: 422 };

    await touch.pinch(centre, 100, 300);
    assert.equal(await transform(), 'translate(0px, 0px) scale(3)');
    await page.evaluate(() => document.querySelector('.chat-photo-view-close').click());
    assert.equal(await viewerOpen(), true, 'the click within 400 ms of the pinch is swallowed');
    await pause(450);

    await touch.pinch(centre, 300, 101); // 3 × 101 / 300 = 1.01
    assert.equal(await transform(), '', 'snapped back to no zoom and no pan');
    await pause(450);

    await touch.pinch({ x: 250, y: 300 }, 100, 200);
    assert.match(await transform(), /scale\(2\)/);
    await pause(450);
    await touch.tap(centre);
    await pause(80);
    await touch.tap(centre);
    assert.equal(await transform(), '', 'double tap resets the zoom');
    await pause(500);
    assert.equal(await viewerOpen(), true, 'and keeps the viewer open');

    await touch.tap(centre);
    await pause(150);
    assert.equal(await viewerOpen(), true, 'one tap waits for a second one');
    await waitUntil(async () => !(await viewerOpen()), 'the close 300 ms after one tap', 1000);
    assert.equal(await page.locator('#chat-modal').isVisible(), true);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a video whose first frame never arrives is revealed after 8 s on its black poster', async () => {
  const files = { i1: { body: media.smallPhoto.buffer, contentType: 'image/png' }, v1: { hang: true } };
  const { page, context, errors } = await mediaPage({ clock: true, files, messages: [videoMessage(1)] });
  try {
    await page.click('.chat-msg[data-id="1"] [data-chat-video]');
    await page.waitForSelector('.chat-photo-view.chat-photo-view-video:not([hidden])');
    const state = () => page.evaluate(() => {
      const video = document.querySelector('.chat-photo-view video');
      return { ready: video.classList.contains('is-ready'), poster: video.getAttribute('poster')?.slice(0, 22) };
    });
    assert.deepEqual(await state(), { ready: false, poster: 'data:image/png;base64,' });
    await page.clock.runFor(7900);
    assert.equal((await state()).ready, false);
    await page.clock.runFor(200);
    assert.deepEqual(await state(), { ready: true, poster: 'data:image/png;base64,' }, 'revealed, the black poster kept');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a video the host cannot play and a PDF it cannot show are said in words, not a black box or a blank frame', async () => {
  const broken = { body: Buffer.from('not a video'.repeat(100)), contentType: 'video/mp4' };
  const files = { i1: { body: media.smallPhoto.buffer, contentType: 'image/png' }, v1: broken };
  const video = await mediaPage({ files, messages: [videoMessage(1)] });
  try {
    await video.page.click('.chat-msg[data-id="1"] [data-chat-video]');
    const note = video.page.locator('.chat-photo-view [data-media-note]');
    await note.waitFor({ state: 'visible' });
    assert.equal(await note.textContent(), 'Не удалось воспроизвести видео');
    assert.equal(await video.page.locator('.chat-photo-view video').isHidden(), true);
    await video.page.keyboard.press('Escape');
    assert.equal(await video.page.locator('.chat-photo-view').isHidden(), true);
    assert.deepEqual(video.errors, []);
  } finally {
    await video.context.close();
  }

  const noPdfViewer = `${NO_PICKER_NO_SHARE}
    Object.defineProperty(Navigator.prototype, 'pdfViewerEnabled', { get: () => false, configurable: true });`;
  const pdf = await mediaPage({
    userAgent: USER_AGENTS.app, initScript: noPdfViewer,
    files: { f1: { body: Buffer.from('%PDF-1.4\n%%EOF\n'), contentType: 'application/pdf' } }, messages: [fileMessage(1, 'смена.pdf')],
  });
  try {
    await pdf.page.click('.chat-msg[data-id="1"] [data-chat-file]');
    await pdf.page.waitForSelector('.chat-file-view:not([hidden])');
    const sheet = await pdf.page.evaluate(() => {
      const part = (name) => document.querySelector(`.chat-file-view [data-file-${name}]`);
      return { note: part('note').hidden ? '' : part('note').textContent, frame: !part('frame').hidden || part('frame').hasAttribute('src'), save: !part('save').hidden };
    });
    assert.deepEqual(sheet, { note: 'PDF здесь не открывается — сохраните файл', frame: false, save: true });
    assert.deepEqual(pdf.errors, []);
  } finally {
    await pdf.context.close();
  }
});

test('looks: a video draft, the viewer and the document sheet at desktop and phone sizes; no serious axe findings', async () => {
  for (const [size, viewport] of [['1280', { width: 1280, height: 860 }], ['390', { width: 390, height: 844 }]]) {
    const files = { i1: { body: media.smallPhoto.buffer, contentType: 'image/png' }, f2: { body: REPORT, contentType: 'text/plain' } };
    const { page, context, errors } = await mediaPage({
      userAgent: USER_AGENTS.app, initScript: NO_PICKER_NO_SHARE, viewport, files,
      messages: [photoMessage(1), fileMessage(2, 'Путевой лист, выход 13-02, смена вторая.txt')],
    });
    try {
      await page.waitForSelector('.chat-msg[data-id="2"] [data-chat-file]');
      await page.click('[data-chat-clip]');
      assert.equal(await page.getAttribute('[data-chat-clip]', 'aria-expanded'), 'true');
      assert.deepEqual(await axeFindings(page, '#chat-modal'), [], `${size}: menu`);
      await page.screenshot({ path: path.join(SHOT_DIR, `media-menu-${size}.png`) });
      await page.click('#chat-title');
      assert.equal(await page.locator('[data-chat-clip-menu]').isHidden(), true, 'a click elsewhere closes the menu');

      await pick(page, media.shortVideo);
      await page.waitForSelector('[data-chat-video-choice]:not([hidden])', { timeout: 20000 });
      await page.click('[data-video-height="720"]');
      await page.fill('[name="body"]', 'Смотрите, как стоит вагон на кольце');
      assert.deepEqual(await axeFindings(page, '#chat-modal'), [], `${size}: draft`);
      await page.screenshot({ path: path.join(SHOT_DIR, `media-draft-${size}.png`) });

      await page.click('.chat-msg[data-id="1"] [data-chat-photo]');
      await page.waitForSelector('.chat-photo-view:not([hidden]) img');
      await page.screenshot({ path: path.join(SHOT_DIR, `media-viewer-${size}.png`) });
      await page.click('.chat-photo-view-close');
      assert.equal(await page.locator('.chat-photo-view').isHidden(), true, 'the close button works in the app shell too');

      await page.click('.chat-msg[data-id="2"] [data-chat-file]');
      await page.waitForSelector('.chat-file-view:not([hidden])');
      await page.screenshot({ path: path.join(SHOT_DIR, `media-sheet-${size}.png`) });
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.chat-file-view').isHidden(), true);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  }
});

test('desk camera: the shutter takes a picture that is compressed like any photo; Escape stops the camera; a pasted picture is attached', async () => {
  const cameraBrowser = await chromium.launch({
    executablePath: CHROMIUM, headless: true,
    args: [...CHROMIUM_FLAGS, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
  });
  try {
    const { page, uploads, errors } = await mediaPage({ on: cameraBrowser });
    const cameraOn = () => page.evaluate(() => document.querySelector('[data-chat-preview-video]').srcObject !== null);
    await page.click('[data-chat-clip]');
    await page.click('[data-chat-shoot]');
    await page.waitForSelector('[data-chat-preview-video].chat-live:not([hidden])');
    await page.waitForFunction(() => document.querySelector('[data-chat-preview-video]').videoWidth > 0);
    assert.equal(await page.locator('[data-chat-shutter]').isVisible(), true);
    await page.keyboard.press('Escape');
    assert.equal(await cameraOn(), false, 'Escape stopped the camera');
    assert.equal(await page.locator('#chat-modal').isVisible(), true, 'and left the dialog open');

    await page.click('[data-chat-clip]');
    await page.click('[data-chat-shoot]');
    await page.waitForFunction(() => document.querySelector('[data-chat-preview-video]').videoWidth > 0);
    await page.click('[data-chat-shutter]');
    await page.waitForSelector('.chat-preview-img[src^="blob:"]:not([hidden])', { timeout: 20000 });
    assert.equal(await cameraOn(), false);
    assert.equal(await page.locator('[data-chat-shutter]').isHidden(), true);
    await page.click(SEND);
    await page.waitForSelector('.chat-msg[data-id] [data-chat-photo] img');
    assert.equal(uploads[0].parts.file.filename, 'photo.webp');

    // A picture pasted into the dialog becomes the draft.
    await page.evaluate(async (bytes) => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(bytes)], 'вставка.png', { type: 'image/png' }));
      document.querySelector('[name="body"]').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, [...media.smallPhoto.buffer]);
    await page.waitForSelector('[data-chat-preview]:not([hidden]) .chat-preview-img[src^="blob:"]', { timeout: 20000 });
    assert.equal(await errorText(page), '');
    assert.deepEqual(errors, []);
  } finally {
    await cameraBrowser.close();
  }
});
