// A plain browser pointed at the service gets the whole viewer from it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newHostContext } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';

let service;
let browser;

before(async () => {
  service = await startService();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close().catch(() => {});
  await service?.stop();
});

test('the service origin serves the viewer with its catalog and sheets', async () => {
  const context = await newHostContext(browser, 'browser');
  const page = await context.newPage();
  const loaded = [];
  page.on('response', (response) => {
    if (response.url().includes('/data/')) loaded.push(`${response.status()} ${new URL(response.url()).pathname}`);
  });
  await page.goto(`${service.origin}/`);
  await page.waitForFunction(() => !document.documentElement.classList.contains('booting'), null, { timeout: 15000 });
  assert.ok(loaded.includes('200 /data/index.json'), loaded.join(', '));
  assert.ok(loaded.some((line) => /^200 \/data\/week(days|ends)\/.+\.json$/.test(line)), loaded.join(', '));
  const catalog = await page.evaluate(async () => (await fetch('data/index.json')).json());
  assert.equal(catalog.defaultId, 'weekdays-203');
  await context.close();
});

test('a signed-out page asks the service who is signed in and gets nobody', async () => {
  const context = await newHostContext(browser, 'browser');
  const page = await context.newPage();
  await page.goto(`${service.origin}/`);
  const me = await page.evaluate(async () => {
    const response = await fetch('api/me.php', { credentials: 'same-origin' });
    return { status: response.status, body: await response.json() };
  });
  assert.deepEqual(me, { status: 200, body: {} });
  await context.close();
});
