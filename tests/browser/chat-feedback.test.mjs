// What the chat tells its user, on the full stack (page shell, program relay, real service):
// one's own messages offer editing by a visible, labelled, keyboard-reachable pencil; a video
// shows a play mark on its poster; times are Moscow's whatever zone the computer is in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtemp, mkdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startProgram, launchBrowser, REPO_ROOT } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';
import { makeChatWebRoot, gotoChat, axeFindings } from '../chat-view/harness.mjs';

const SHOT_DIR = path.join(REPO_ROOT, 'test-results', 'chat-feedback');
const ANNA = { name: 'anna', password: 'Passw0rd1' };
const BORIS = { name: 'boris', password: 'Passw0rd2' };
// Far from Moscow, so that the computer's clock and Moscow's differ by hours.
const FAR_ZONE = 'America/New_York';
const DESKTOP = { width: 1280, height: 860 };
const PHONE = { width: 390, height: 844 };
const EDIT = '[data-chat-edit]';

let service;
let program;
let browser;
let webRoot;
let clipDir;
before(async () => {
  clipDir = await mkdtemp(path.join(tmpdir(), 'nivo-clip-'));
  await promisify(execFile)('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=320x240:r=10', '-t', '2',
    '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '60k', path.join(clipDir, 'clip.webm')]);
  [service, webRoot] = await Promise.all([startService({ users: [ANNA, BORIS] }), makeChatWebRoot()]);
  program = await startProgram({ webRoot, remoteApi: service.origin });
  browser = await launchBrowser();
  await mkdir(SHOT_DIR, { recursive: true });
});
after(async () => {
  await browser?.close();
  await program?.stop();
  await service?.stop();
  for (const dir of [webRoot, clipDir]) if (dir) await rm(dir, { recursive: true, force: true });
});

async function signIn(who, viewport = DESKTOP) {
  // The computer's zone is set per context.
  const context = await browser.newContext({ viewport, timezoneId: FAR_ZONE });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await gotoChat(page, program.origin);
  await page.evaluate(({ name, password }) => window.__chatTest.login(name, password), who);
  await page.evaluate(() => window.__nivoOpenChat());
  return { context, page, errors };
}

async function send(page, text) {
  await page.fill('[name="body"]', text);
  await page.click('.chat-form button[type="submit"]');
  await page.locator('.chat-msg[data-id] .chat-msg-body', { hasText: text }).waitFor();
}

const messageBlock = (page, text) => page.locator('.chat-msg[data-id]', { has: page.locator('.chat-msg-body', { hasText: text }) });

test('own messages carry a visible, labelled pencil that the keyboard reaches; it starts and takes back an edit', async () => {
  const anna = await signIn(ANNA);
  const boris = await signIn(BORIS);
  try {
    await send(anna.page, 'выход 13-02 в 5:40');
    await send(boris.page, 'принял');
    await anna.page.locator('.chat-msg[data-id] .chat-msg-body', { hasText: 'принял' }).waitFor();

    const pencil = messageBlock(anna.page, 'выход 13-02').locator(EDIT);
    assert.equal(await pencil.isVisible(), true);
    assert.equal(await pencil.getAttribute('aria-label'), 'Изменить сообщение');
    assert.equal(await messageBlock(anna.page, 'принял').locator(EDIT).count(), 0, "another's message has none");

    // Backwards from the text field, Shift+Tab lands on the pencil of the newest own message.
    await anna.page.focus('[name="body"]');
    let reached = false;
    for (let i = 0; i < 20 && !reached; i++) {
      await anna.page.keyboard.press('Shift+Tab');
      reached = await anna.page.evaluate(() => document.activeElement?.matches('[data-chat-edit]') ?? false);
    }
    assert.equal(reached, true, 'the pencil is in the tab order');
    await anna.page.keyboard.press('Enter');
    assert.equal(await anna.page.inputValue('[name="body"]'), 'выход 13-02 в 5:40');
    assert.equal(await pencil.getAttribute('aria-pressed'), 'true');
    await anna.page.screenshot({ path: path.join(SHOT_DIR, 'editing-1280x860.png') });

    await pencil.click();
    assert.equal(await pencil.getAttribute('aria-pressed'), 'false');
    assert.equal(await anna.page.inputValue('[name="body"]'), '', 'the pencil again takes the edit back');
    assert.equal(await anna.page.locator('.chat-msg.editing').count(), 0);

    await pencil.click();
    await anna.page.fill('[name="body"]', 'выход 13-02 в 5:52');
    await anna.page.keyboard.press('Enter');
    await messageBlock(boris.page, 'выход 13-02 в 5:52').locator('.chat-msg-edited').waitFor();
    assert.equal(await messageBlock(anna.page, 'в 5:52').locator(EDIT).getAttribute('aria-pressed'), 'false');
    assert.deepEqual([...anna.errors, ...boris.errors], []);
  } finally {
    await anna.context.close();
    await boris.context.close();
  }
});

test('a video shows a play mark in the middle of its poster; a photo does not', async () => {
  const anna = await signIn(ANNA);
  try {
    await anna.page.setInputFiles('input[data-chat-gallery-input]', {
      name: 'депо.webm', mimeType: 'video/webm', buffer: await readFile(path.join(clipDir, 'clip.webm')),
    });
    await anna.page.waitForSelector('[data-chat-video-choice]:not([hidden])', { timeout: 20000 });
    await anna.page.click('[data-video-height="480"]');
    await anna.page.click('.chat-form button[type="submit"]');
    const video = anna.page.locator('.chat-msg[data-id] [data-chat-video]').last();
    await video.locator('img.chat-frame').waitFor({ timeout: 60000 });
    await anna.page.waitForFunction(() => [...document.querySelectorAll('[data-chat-video] img')].every((img) => img.complete && img.naturalWidth > 0));
    const mark = video.locator('.chat-play');
    assert.equal(await mark.isVisible(), true);
    const poster = await video.locator('img').boundingBox();
    const box = await mark.boundingBox();
    assert.ok(box.width >= 32 && box.width < poster.width, `mark ${box.width} px on a ${poster.width} px poster`);
    const off = (a, b) => Math.abs(a - b);
    assert.ok(off(box.x + box.width / 2, poster.x + poster.width / 2) <= 2 && off(box.y + box.height / 2, poster.y + poster.height / 2) <= 2,
      'centred on the poster');
    assert.equal(await anna.page.locator('[data-chat-photo] .chat-play').count(), 0);
    assert.deepEqual(anna.errors, []);
  } finally {
    await anna.context.close();
  }
});

const moscowClock = (iso) => new Intl.DateTimeFormat('ru-RU', { timeZone: 'Europe/Moscow', hour: '2-digit', minute: '2-digit' }).format(new Date(iso));

test('chat times are Moscow time on a computer whose clock is in another zone', async () => {
  const anna = await signIn(ANNA);
  try {
    await send(anna.page, 'который час?');
    const stored = await anna.page.evaluate(async () => (await (await fetch('/api/chat.php?after=0')).json()).messages);
    const shown = await anna.page.$$eval('.chat-msg[data-id]', (blocks) => blocks.map((block) => ({
      id: Number(block.dataset.id), time: block.querySelector('.chat-msg-time').textContent,
    })));
    assert.ok(shown.length >= 1);
    for (const { id, time } of shown) {
      const message = stored.find((entry) => entry.id === id);
      assert.equal(time, moscowClock(message.created_at), `message ${id} (${message.created_at})`);
    }
    const deviceClock = await anna.page.evaluate(() => new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit' }).format(new Date()));
    assert.notEqual(deviceClock, moscowClock(new Date().toISOString()), 'the computer runs on another clock');
  } finally {
    await anna.context.close();
  }
});

for (const [viewport, name] of [[DESKTOP, '1280x860'], [PHONE, '390x844']]) {
  test(`the feed with pencils and a video reads at ${name} and stays clean for axe`, async () => {
    const anna = await signIn(ANNA, viewport);
    try {
      await anna.page.locator('.chat-msg[data-id] [data-chat-video] img').last().waitFor();
      await anna.page.waitForTimeout(300);
      await anna.page.screenshot({ path: path.join(SHOT_DIR, `feed-${name}.png`) });
      const overflow = await anna.page.$$eval('.chat-msg', (blocks) => blocks.some((block) => block.scrollWidth > block.clientWidth + 1));
      assert.equal(overflow, false);
      // The pencil is a touch-sized target on the phone as well.
      const target = await anna.page.locator(EDIT).first().boundingBox();
      assert.ok(target.width >= 24 && target.height >= 24, `${target.width}×${target.height}`);
      assert.deepEqual(await axeFindings(anna.page, '#chat-modal'), []);
      assert.deepEqual(anna.errors, []);
    } finally {
      await anna.context.close();
    }
  });
}
