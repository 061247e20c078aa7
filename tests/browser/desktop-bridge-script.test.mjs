// The scripts the window injects into every page (window.ipc, then window.nivoDesktop), taken from
// the program's source and run in Chromium on the main page the program serves. The test plays the
// native side: it reads what the page posts and answers with the scripts the program evaluates.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { startViewer, newHostContext, REPO_ROOT } from '../support/browser.mjs';

let viewer;
let scripts;

// The raw string literals of shell/bridge_scripts.cpp, in injection order.
async function injectedScripts() {
  const source = await readFile(path.join(REPO_ROOT, 'shell', 'bridge_scripts.cpp'), 'utf8');
  const found = [...source.matchAll(/R"JS\(([\s\S]*?)\)JS"/g)].map((match) => match[1]);
  assert.equal(found.length, 2, 'the ipc script and the bridge script');
  return found;
}

before(async () => {
  scripts = await injectedScripts();
  viewer = await startViewer();
});
after(async () => {
  await viewer?.close();
});

// The page with the window's scripts; `channel` stands in for the web view's "ipc" message handler.
async function openPage({ channel }) {
  const context = await newHostContext(viewer.browser, 'desktop');
  if (channel) {
    await context.addInitScript(() => {
      window.__posted = [];
      window.webkit = { messageHandlers: { ipc: { postMessage: (text) => window.__posted.push(text) } } };
    });
  }
  for (const script of scripts) await context.addInitScript({ content: script });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(viewer.origin);
  await page.waitForFunction(() => !document.documentElement.classList.contains('booting'));
  return { page, errors, close: () => context.close() };
}

const posted = (page) => page.evaluate(() => window.__posted.map((text) => JSON.parse(text)));
// The native side's reply, as the program evaluates it.
const reply = (page, text) => page.evaluate(text);

async function waitForCommand(page, cmd, count = 1) {
  await page.waitForFunction(([want, n]) => window.__posted.filter((text) => JSON.parse(text).cmd === want).length >= n, [cmd, count]);
  return (await posted(page)).filter((message) => message.cmd === cmd).at(-1).id;
}

const button = (page) => page.evaluate(() => {
  const element = document.getElementById('update-btn');
  return { text: element.textContent, due: element.classList.contains('is-due'), status: document.getElementById('update-status').textContent };
});

test('without the window\'s channel both commands fail with "Нет связи с окном программы" and the page offers nothing', async () => {
  const { page, errors, close } = await openPage({ channel: false });
  try {
    const failures = await page.evaluate(() => Promise.all(['check', 'apply'].map((cmd) => window.nivoDesktop[cmd]().then(() => 'resolved', (error) => error.message))));
    assert.deepEqual(failures, ['Нет связи с окном программы', 'Нет связи с окном программы']);
    assert.equal((await button(page)).due, false);
    assert.equal(await page.isVisible('#update-modal'), false);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('commands go out as {"id","cmd"}; a failed apply says why, or "Не удалось обновить страницы", and stops hearing progress', async () => {
  const { page, errors, close } = await openPage({ channel: true });
  try {
    const checkId = await waitForCommand(page, 'check');
    assert.equal(await page.evaluate(() => window.__posted[0]), `{"id":${checkId},"cmd":"check"}`);
    await reply(page, `window.__nivoDesktopDone(${checkId}, true, {"files":["js/app.js"],"hashes":{},"local":"a","remote":"b","update":true})`);
    await page.waitForFunction(() => document.getElementById('update-btn').classList.contains('is-due'));

    const cases = [
      ['{}', 'Не удалось обновить страницы'],
      ['{"message":""}', 'Не удалось обновить страницы'],
      ['null', 'Не удалось обновить страницы'],
      ['{"message":"Файл \\"app.js\\"\\nне совпал"}', 'Файл "app.js"\nне совпал'],
    ];
    for (const [index, [payload, shown]] of cases.entries()) {
      await page.click('#update-btn');
      const applyId = await waitForCommand(page, 'apply', index + 1);
      await reply(page, 'window.__nivoDesktopProgress(40)');
      assert.deepEqual((({ text, status }) => ({ text, status }))(await button(page)), { text: '40%', status: 'Загрузка 40%' });
      // A reply for a command this page never sent changes nothing.
      await reply(page, `window.__nivoDesktopDone(${applyId + 1000}, false, {"message":"чужой ответ"})`);
      assert.equal((await button(page)).text, '40%');
      await reply(page, `window.__nivoDesktopDone(${applyId}, false, ${payload})`);
      await page.waitForFunction(() => document.getElementById('update-btn').textContent === 'Скачать');
      assert.equal((await button(page)).status, shown, payload);
      assert.equal(await page.textContent('#update-fallback'), 'скачать программу для Windows');
      // The listener of the failed run is gone: later progress leaves the offer as it is.
      await reply(page, 'window.__nivoDesktopProgress(70)');
      assert.deepEqual((({ text, status }) => ({ text, status }))(await button(page)), { text: 'Скачать', status: shown });
      await page.click('#update-modal [data-close]');
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
