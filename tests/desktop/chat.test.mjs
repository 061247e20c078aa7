// The chat in the real desktop window (WebKitGTK through the program's chat socket bridge) talking
// with a user in Chromium through a second, headless program; both relay to the real service.
import assert from 'node:assert/strict';
import { after, before, test as nodeTest } from 'node:test';
import { existsSync } from 'node:fs';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startDisplay, startProgram as startWindow, tempDir, screenshot, waitFor, sleep } from './harness.mjs';
import { startProgram, launchBrowser, USER_AGENTS, REPO_ROOT } from '../support/browser.mjs';
import { makeChatWebRoot, openChatPage, gotoChat, SHOT_DIR } from '../chat-view/harness.mjs';

const SERVICE_MODULE = path.join(REPO_ROOT, 'tests', 'support', 'service.mjs');
const missing = existsSync(SERVICE_MODULE) ? false : 'the service harness tests/support/service.mjs is not there yet';
const test = (name, fn) => nodeTest(name, { skip: missing }, fn);

const ANNA = { name: 'anna', password: 'Passw0rd1' };
const BORIS = { name: 'boris', password: 'Passw0rd2' };

let display;
let service;
let webRoot;
before(async () => {
  if (missing) return;
  const { startService } = await import(SERVICE_MODULE);
  display = await startDisplay();
  service = await startService({ users: [ANNA, BORIS] });
  webRoot = await makeChatWebRoot();
  await writeFile(path.join(webRoot, 'js', 'chat-view-scenario.json'), JSON.stringify(ANNA));
  await mkdir(SHOT_DIR, { recursive: true });
});
after(async () => {
  await service?.stop();
  display?.stop();
  if (webRoot) await rm(webRoot, { recursive: true, force: true });
});

test('two users talk live: the desktop window over its socket bridge and Chromium', async () => {
  const root = tempDir();
  const window = startWindow({ display: display.display, remote: { base: service.origin }, root, webRoot });
  const headless = await startProgram({ webRoot, remoteApi: service.origin });
  const browser = await launchBrowser();
  try {
    const { page, context } = await openChatPage(browser, headless.origin, { userAgent: USER_AGENTS.desktop });
    await gotoChat(page, headless.origin);
    await page.evaluate(({ name, password }) => window.__chatTest.login(name, password), BORIS);
    await page.click('#chat-btn');
    const shows = (text) => page.evaluate((wanted) => [...document.querySelectorAll('.chat-msg-body')].some((item) => item.textContent === wanted), text);

    await waitFor('the desktop window signed in', () => shows('anna готова'), 60000);
    await page.fill('[name="body"]', 'ping из браузера');
    await page.click('.chat-form button[type="submit"]');
    await waitFor('the answer from the window', () => shows('pong: ping из браузера (socket)'), 20000);
    await sleep(500);
    const file = screenshot(display.display, path.join(SHOT_DIR, 'desktop-window.png'));
    assert.ok(file);
    await context.close();
  } finally {
    await browser.close();
    await headless.stop();
    await window.stop();
    await rm(root, { recursive: true, force: true });
  }
});
