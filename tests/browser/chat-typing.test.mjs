// Typing on while a message is on its way (page shell, program relay, real service): the field
// keeps what was typed after the press and the next press sends all of it, never only the tail
// typed after the answer came back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { startProgram, launchBrowser } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';
import { makeChatWebRoot, gotoChat } from '../chat-view/harness.mjs';

const ANNA = { name: 'anna', password: 'Passw0rd1' };

let service;
let program;
let browser;
let webRoot;
before(async () => {
  [service, webRoot] = await Promise.all([startService({ users: [ANNA] }), makeChatWebRoot()]);
  program = await startProgram({ webRoot, remoteApi: service.origin });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await program?.stop();
  await service?.stop();
  if (webRoot) await rm(webRoot, { recursive: true, force: true });
});

// Each case: what is typed after the first press while its answer is held, and what the field
// then holds.
const CASES = [
  { name: 'Enter', press: (page) => page.keyboard.press('Enter'), typed: 'второе сообщение', left: 'второе сообщение' },
  { name: 'the button', press: (page) => page.click('.chat-form button[type="submit"]'), typed: ' и ещё', left: 'и ещё' },
];

for (const { name, press, typed, left } of CASES) {
  test(`keys typed while a send made with ${name} is on its way stay and go next`, async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const page = await context.newPage();
    const posted = [];
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let caught;
    const postCaught = new Promise((resolve) => { caught = resolve; });
    await page.route('**/api/chat.php', async (route) => {
      if (route.request().method() !== 'POST') return route.continue();
      posted.push(JSON.parse(route.request().postData()).body);
      if (posted.length === 1) {
        caught();
        await held;
      }
      return route.continue();
    });
    try {
      await gotoChat(page, program.origin);
      await page.evaluate(({ name: user, password }) => window.__chatTest.login(user, password), ANNA);
      await page.evaluate(() => window.__nivoOpenChat());
      const first = `первое ${name}`;
      await page.click('[name="body"]');
      await page.keyboard.type(first);
      await press(page);
      await postCaught;
      await page.keyboard.type(typed);
      release();
      await page.locator('.chat-msg[data-id] .chat-msg-body', { hasText: first }).waitFor();
      assert.equal(await page.inputValue('[name="body"]'), left, 'what was typed after the press');

      await press(page);
      await page.locator('.chat-msg[data-id] .chat-msg-body', { hasText: left }).waitFor();
      assert.deepEqual(posted, [first, left]);
      assert.equal(await page.inputValue('[name="body"]'), '');
    } finally {
      await context.close();
    }
  });
}
