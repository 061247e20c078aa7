import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startViewer, newHostContext } from '../support/browser.mjs';
import { VIEWER_FILES, viewerReady } from './viewer-fixture.mjs';

let viewer;
before(async () => {
  viewer = await startViewer({ files: VIEWER_FILES });
});
after(async () => {
  await viewer?.close();
});

const registrations = (page) => page.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function openPage(host, { initScript } = {}) {
  const context = await newHostContext(viewer.browser, host);
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  await page.goto(viewer.origin);
  await viewerReady(page);
  return { context, page };
}

test('only a plain browser registers the service worker; only the app shell gets its root class', async () => {
  const plain = await openPage('browser');
  await plain.page.waitForFunction(async () => (await navigator.serviceWorker.getRegistrations()).length === 1);
  assert.equal(await plain.page.evaluate(() => document.documentElement.classList.contains('app-shell')), false);
  await plain.context.close();

  const desktop = await openPage('desktop');
  const bridged = await openPage('browser', { initScript: () => { window.nivoDesktop = {}; } });
  await pause(1500);
  for (const { page } of [desktop, bridged]) {
    assert.equal(await registrations(page), 0);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('app-shell')), false);
  }
  await desktop.context.close();
  await bridged.context.close();
});

test('the app shell removes every service worker registration', async () => {
  const { context, page } = await openPage('app');
  try {
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('app-shell')), true);
    await page.evaluate(() => navigator.serviceWorker.register('./sw.js'));
    assert.equal(await registrations(page), 1);
    await page.reload();
    await viewerReady(page);
    await page.waitForFunction(async () => (await navigator.serviceWorker.getRegistrations()).length === 0);
  } finally {
    await context.close();
  }
});

// The host reports "offline" as soon as the shell's inline script has set up the hook.
function hostReportsEarly(online) {
  return `(() => {
    let hook;
    Object.defineProperty(window, '__nivoNet', {
      configurable: true,
      get() { return hook; },
      set(fn) { hook = fn; if (!window.__hostReported) { window.__hostReported = true; fn(${online}); } },
    });
  })();`;
}

const state = (page) => page.evaluate(() => ({
  offline: window.__nivoTest.isAppOffline(),
  attribute: document.documentElement.dataset.nivoOffline ?? null,
  events: window.__nivoTest.events.length,
  dot: document.getElementById('net-dot').className,
}));

test('a pending native report is adopted without an event; later reports and browser events follow the rules', async () => {
  const { context, page } = await openPage('app', { initScript: hostReportsEarly(false) });
  try {
    assert.equal(await page.evaluate(() => window.__nivoNetPending), false);
    assert.deepEqual(await state(page), { offline: true, attribute: '1', events: 0, dot: 'net-dot from-net' });

    await page.evaluate(() => window.__nivoNet(true));
    assert.deepEqual(await state(page), { offline: false, attribute: null, events: 1, dot: 'net-dot from-net' });

    // Once online was reported, browser events change nothing.
    await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    assert.equal((await state(page)).offline, false);

    await page.evaluate(() => window.__nivoNet(false));
    assert.deepEqual(await state(page), { offline: true, attribute: '1', events: 1, dot: 'net-dot from-cache' });
  } finally {
    await context.close();
  }
});

test('browser events are followed until one of them has said online', async () => {
  const { context, page } = await openPage('app');
  try {
    assert.equal((await state(page)).offline, false);
    await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    assert.deepEqual(await state(page), { offline: true, attribute: '1', events: 0, dot: 'net-dot from-cache' });
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    assert.equal((await state(page)).events, 1);
    await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    assert.equal((await state(page)).offline, false);
  } finally {
    await context.close();
  }
});

test('the server confirmation is retried every 3 seconds while it fails, and stops when offline', async () => {
  const context = await newHostContext(viewer.browser, 'app');
  await context.addInitScript(hostReportsEarly(false));
  const page = await context.newPage();
  try {
    await page.clock.install({ time: new Date('2026-03-23T08:00:00') });
    let mode = 'fail';
    const asked = [];
    await page.route('**/api/me.php', async (route) => {
      asked.push(route.request().url());
      if (mode === 'fail') await route.abort('connectionrefused');
      else if (mode === 'copy') await route.fulfill({ status: 200, headers: { 'X-Nivo-Offline': '1' }, body: '{}' });
      else await route.fulfill({ status: 401, body: '{"error":"Нет сессии"}' });
    });
    await page.goto(viewer.origin);
    await viewerReady(page);
    // From here on, page time moves only when the test says so.
    await page.clock.pauseAt(new Date('2026-03-23T09:00:00'));
    const askedCount = async (count) => {
      for (let i = 0; i < 100 && asked.length < count; i++) await pause(50);
      await pause(100);
      assert.equal(asked.length, count);
    };

    await page.evaluate(() => window.__nivoNet(false));
    await askedCount(0);
    assert.equal((await state(page)).dot, 'net-dot from-cache');
    await page.evaluate(() => window.__nivoNet(true));
    await askedCount(1);
    assert.equal(new URL(asked[0]).pathname, '/api/me.php');
    await page.clock.runFor(2900);
    await askedCount(1);
    await page.clock.runFor(100);
    await askedCount(2);
    await page.clock.runFor(3000);
    await askedCount(3);

    // An answer from an offline copy is a failure too.
    mode = 'copy';
    await page.clock.runFor(3000);
    await askedCount(4);
    assert.equal((await state(page)).dot, 'net-dot from-cache', 'failed confirmations leave the red dot');
    await page.clock.runFor(3000);
    await askedCount(5);

    // Going offline cancels the pending retry.
    await page.evaluate(() => window.__nivoNet(false));
    await page.clock.runFor(10000);
    await askedCount(5);

    // Any real answer of the server, whatever its status, turns the dot green.
    mode = 'answer';
    await page.evaluate(() => window.__nivoNet(true));
    await askedCount(6);
    await page.waitForSelector('#net-dot.from-net');
    await page.clock.runFor(10000);
    await askedCount(6);
  } finally {
    await context.close();
  }
});
