// The service's site under its content policy: the viewer, the chat with attachments, the
// registration page and the administration console all work in Chromium, and the browser
// reports no policy violation anywhere.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { launchBrowser, newHostContext } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';

const BOSS = { name: 'boss', password: 'Adm1nPass1', admin: true };
const ANNA = { name: 'anna', password: 'Passw0rd1' };
const SEND = '.chat-form button[type="submit"]';
// A small PDF that opens: the app shell shows it in a frame from a blob: address.
const PDF = Buffer.from('%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n'
  + '2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n'
  + '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n'
  + 'trailer<</Root 1 0 R>>\n%%EOF\n');

let service;
let browser;
let workDir;
let photo;

before(async () => {
  workDir = await mkdtemp(path.join(tmpdir(), 'nivo-policy-'));
  const photoPath = path.join(workDir, 'photo.png');
  await promisify(execFile)('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=s=320x240', '-frames:v', '1', photoPath]);
  photo = { name: 'photo.png', mimeType: 'image/png', buffer: await readFile(photoPath) };
  service = await startService({ users: [BOSS, ANNA] });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close().catch(() => {});
  await service?.stop();
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

// A context whose pages report every policy violation and every console line about one.
async function watchedContext(host) {
  const context = await newHostContext(browser, host);
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`policy violation: ${event.violatedDirective} ${event.blockedURI} ${event.sourceFile}:${event.lineNumber}`);
    });
  });
  const violations = [];
  context.on('console', (message) => {
    if (/policy violation|Content Security Policy/i.test(message.text())) violations.push(message.text());
  });
  const page = await context.newPage();
  return { context, page, violations };
}

async function openViewer(page) {
  const response = await page.goto(`${service.origin}/`);
  assert.match(response.headers()['content-security-policy'] ?? '', /script-src 'self' 'sha256-/);
  await page.waitForFunction(() => !document.documentElement.classList.contains('booting'), null, { timeout: 15000 });
}

async function signIn(page, { name, password }) {
  await page.click('#login-btn');
  await page.fill('#login-modal input[name="name"]', name);
  await page.fill('#login-modal input[name="password"]', password);
  await page.click('#login-modal button[type="submit"]');
  await page.waitForFunction((n) => document.getElementById('profile-btn').textContent === n, name);
}

async function openChat(page) {
  await page.click('#chat-btn');
  await page.waitForSelector('#chat-modal:not([hidden])');
}

test('viewer, chat with a photo, console and registration page run under the policy without a violation', async () => {
  const { context, page, violations } = await watchedContext('browser');
  try {
    await openViewer(page);
    await signIn(page, BOSS);
    await openChat(page);
    await page.fill('[name="body"]', 'проверка');
    await page.click(SEND);
    await page.waitForSelector('.chat-msg[data-id]', { timeout: 15000 });

    await page.setInputFiles('input[data-chat-gallery-input]', photo);
    await page.waitForSelector('.chat-preview-img[src^="blob:"]', { timeout: 20000 });
    await page.click(SEND);
    const sent = page.locator('.chat-msg[data-id] [data-chat-photo] img').last();
    await sent.waitFor({ timeout: 20000 });
    await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await sent.elementHandle());
    await sent.click();
    await page.waitForFunction(() => {
      const img = document.querySelector('.chat-photo-view:not([hidden]) img');
      return Boolean(img && img.complete && img.naturalWidth > 0);
    }, null, { timeout: 10000 });

    await page.goto(`${service.origin}/admin/`);
    await page.waitForSelector('#panel:not([hidden])', { timeout: 15000 });
    await page.waitForSelector('#users-body tr');
    await page.waitForSelector('#schedules-list button, #schedules-list a, #schedules-list [role="button"]', { timeout: 15000 });
    await page.locator('#schedules-list button, #schedules-list a, #schedules-list [role="button"]').first().click();
    await page.waitForSelector('#schedule-editor:not([hidden])', { timeout: 15000 });
    await page.click('#invite-create');
    await page.waitForSelector('#invite-result:not([hidden])');
    const link = await page.inputValue('#invite-link');
    assert.ok(link.startsWith(`${service.origin}/invite.html?token=`), link);

    await page.goto(link);
    await page.waitForSelector('#register-form:not([hidden])', { timeout: 15000 });
    assert.deepEqual(violations, []);
  } finally {
    await context.close();
  }
});

test('the app shell shows a PDF from the chat in its frame without a violation', async () => {
  const { context, page, violations } = await watchedContext('app');
  try {
    await openViewer(page);
    await signIn(page, ANNA);
    await openChat(page);
    await page.setInputFiles('input[data-chat-file]', { name: 'лист.pdf', mimeType: 'application/pdf', buffer: PDF });
    await page.click(SEND);
    const sent = page.locator('.chat-msg[data-id] [data-chat-file]').last();
    await sent.waitFor({ timeout: 20000 });
    await sent.click();
    await page.waitForSelector('.chat-file-view:not([hidden]) iframe[src^="blob:"]:not([hidden])', { timeout: 15000 });
    // A frame the policy refused would show the browser's error page instead.
    const frameShowsThePdf = async () => page.frames().some((frame) => frame.url().startsWith('blob:'));
    for (let tries = 0; tries < 100 && !(await frameShowsThePdf()); tries++) await new Promise((done) => setTimeout(done, 100));
    assert.ok(await frameShowsThePdf(), page.frames().map((frame) => frame.url()).join(', '));
    assert.deepEqual(violations, []);
  } finally {
    await context.close();
  }
});
