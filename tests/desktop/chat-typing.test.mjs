// Quick typing in the desktop window's chat: the send button and Enter, pressed right after the
// last key, send the whole text the field holds, never the part the page had seen by then.
// The window (WebKitGTK under Xvfb) is driven by xdotool; a Chromium page of the same program
// receives through the real service.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test as nodeTest } from 'node:test';
import { startDisplay, startProgram, tempDir, waitFor, windowsTitled } from './harness.mjs';
import { startCollector, withChatProbe } from './chat-probe.mjs';
import { launchBrowser, REPO_ROOT, USER_AGENTS } from '../support/browser.mjs';
import { CHAT_PAGE, gotoChat, makeChatWebRoot } from '../chat-view/harness.mjs';

const SERVICE_BINARY = process.env.NIVO_SERVICE_BINARY || path.join(REPO_ROOT, 'build', 'nivo-lm2-service');
const missing = existsSync(SERVICE_BINARY) ? false : 'the service is not built yet';
const test = (name, fn) => nodeTest(name, { skip: missing }, fn);
const TITLE = 'График ЛМ-2';
const ANNA = { name: 'anna', password: 'Passw0rd1' };
const BORIS = { name: 'boris', password: 'Passw0rd2' };

let display;
let service;
let collector;
let webRoot;
before(async () => {
  if (missing) return;
  const { startService } = await import('../support/service.mjs');
  display = await startDisplay();
  service = await startService({ users: [ANNA, BORIS] });
  collector = await startCollector();
  webRoot = await makeChatWebRoot();
  const page = path.join(webRoot, CHAT_PAGE);
  await writeFile(page, withChatProbe(await readFile(page, 'utf8'), collector.url));
  await writeFile(path.join(webRoot, 'js', 'chat-view-scenario.json'), JSON.stringify(ANNA));
});
after(async () => {
  await service?.stop();
  await collector?.close();
  display?.stop();
  if (webRoot) await rm(webRoot, { recursive: true, force: true });
});

test('the button and Enter pressed right after quick typing send the whole text', async () => {
  const root = tempDir();
  const window = startProgram({ display: display.display, remote: { base: service.origin }, root, webRoot });
  const browser = await launchBrowser();
  const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display }, stdio: 'ignore' });
  try {
    const state = await waitFor('the window signed in with the chat open',
      () => collector.latest((e) => e.who === 'window' && e.kind === 'state' && e.open && e.focused), 90000);
    const [windowId] = await waitFor('the window', () => windowsTitled(display.display, TITLE));
    const context = await browser.newContext({ userAgent: USER_AGENTS.browser, viewport: { width: 1280, height: 860 } });
    const page = await context.newPage();
    await gotoChat(page, state.origin);
    await page.evaluate(({ name, password }) => window.__chatTest.login(name, password), BORIS);
    await page.click('#chat-btn');
    const bodies = () => page.evaluate(() => [...document.querySelectorAll('.chat-msg-body')].map((item) => item.textContent));
    await waitFor('the window\'s greeting', async () => (await bodies()).includes('anna готова'), 30000);

    const press = {
      button: () => xdotool('mousemove', '--window', String(windowId), String(Math.round(state.x)), String(Math.round(state.y)), 'click', '1'),
      enter: () => xdotool('key', 'Return'),
    };
    for (const [how, send] of Object.entries(press)) {
      for (let n = 0; n < 3; n += 1) {
        const id = `${how[0]}${n}: `;
        const text = `${id}the whole line is typed before the press, every word of it`;
        xdotool('windowactivate', '--sync', String(windowId));
        xdotool('type', '--delay', '0', text);
        send();
        // Whatever part of the line went out shows; only the whole of it is right.
        const got = await waitFor(`"${id}…" in Chromium`, async () => (await bodies()).find((body) => body.startsWith(id) && text.startsWith(body)), 20000);
        assert.equal(got, text, `sent with ${how}`);
      }
    }
    await context.close();
  } finally {
    await browser.close();
    await window.stop();
    await rm(root, { recursive: true, force: true });
  }
});
