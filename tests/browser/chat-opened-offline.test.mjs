// The outbox of a page that was opened offline, on the full stack: the real page from the
// worker's copy, the program's relay and the real service. A text typed there must go out
// when the network returns, without a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { launchBrowser, newHostContext, makeWebRoot, startProgram } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';

const ANNA = { name: 'anna', password: 'Passw0rd1' };
const DELIVERY_MS = 8000;

let service;
let program;
let webRoot;
let browser;
before(async () => {
  [service, webRoot] = await Promise.all([startService({ users: [ANNA] }), makeWebRoot()]);
  program = await startProgram({ webRoot, remoteApi: service.origin });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await program?.stop();
  await service?.stop();
  if (webRoot) await rm(webRoot, { recursive: true, force: true });
});

// What the service holds, asked directly: the page's own view may lag or repeat.
async function serviceBodies() {
  const login = await fetch(`${service.origin}/api/login.php`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(ANNA),
  });
  const cookie = login.headers.getSetCookie().map((line) => line.split(';')[0]).join('; ');
  const answer = await fetch(`${service.origin}/api/chat.php?after=0`, { headers: { cookie } });
  return (await answer.json()).messages.map((message) => message.body);
}

const booted = (page) => page.waitForFunction(() => !document.documentElement.classList.contains('booting'), null, { timeout: 15000 });

// One visit online signed in (the worker keeps its copy), then the page is opened again offline.
async function pageOpenedOffline({ swallowOnline = false } = {}) {
  const context = await newHostContext(browser, 'browser');
  await context.route('https://lm2.nivo.example/**', (route) => route.abort());
  await context.addInitScript((swallow) => {
    window.__onlineEvents = 0;
    window.addEventListener('nivo-online', () => { window.__onlineEvents++; });
    // A host that never says the network is back: only an answer of the service can tell.
    if (swallow) window.addEventListener('online', (event) => event.stopImmediatePropagation());
  }, swallowOnline);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(program.origin);
  await booted(page);
  const status = await page.evaluate(async (who) => (await fetch('api/login.php', {
    method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(who),
  })).status, ANNA);
  assert.equal(status, 200);
  await page.reload();
  await page.waitForSelector('#chat-btn:not([hidden])');
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 15000 });

  await context.setOffline(true);
  await page.reload();
  await booted(page);
  await page.waitForSelector('#chat-btn:not([hidden])');
  assert.equal(await page.evaluate(() => navigator.onLine), false);
  return { context, page, errors };
}

async function typeOffline(page, text) {
  await page.click('#chat-btn');
  await page.waitForSelector('#chat-modal:not([hidden])');
  await page.fill('#chat-modal [name="body"]', text);
  await page.press('#chat-modal [name="body"]', 'Enter');
  const pending = page.locator('.chat-msg-pending', { hasText: text });
  await pending.waitFor();
  assert.match(await pending.locator('.chat-msg-status').textContent(), /отправка/);
}

async function deliveredWithoutReload(page, text) {
  const loads = await page.evaluate(() => performance.getEntriesByType('navigation').length);
  await page.locator('.chat-msg[data-id] .chat-msg-body', { hasText: text }).waitFor({ timeout: DELIVERY_MS });
  await page.locator('.chat-msg-pending').waitFor({ state: 'detached', timeout: DELIVERY_MS });
  assert.equal(await page.evaluate(() => localStorage.getItem('nivo-lm2-outbox')), '[]');
  assert.equal(await page.evaluate(() => performance.getEntriesByType('navigation').length), loads);
  assert.equal((await serviceBodies()).filter((body) => body === text).length, 1, 'stored once');
}

test('a text typed on a page opened offline goes out when the browser is back online', async () => {
  const { context, page, errors } = await pageOpenedOffline();
  try {
    await typeOffline(page, 'из депо без сети');
    await context.setOffline(false);
    await deliveredWithoutReload(page, 'из депо без сети');
    assert.ok(await page.evaluate(() => window.__onlineEvents) >= 1, 'the page announced the network');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('with no word from the browser, the first answer of the service sends the outbox', async () => {
  const { context, page, errors } = await pageOpenedOffline({ swallowOnline: true });
  try {
    await typeOffline(page, 'сеть вернулась молча');
    await context.setOffline(false);
    await deliveredWithoutReload(page, 'сеть вернулась молча');
    assert.equal(await page.evaluate(() => window.__onlineEvents), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
