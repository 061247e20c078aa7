import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { startViewer, newHostContext, writeFiles, WEB_DIR } from '../support/browser.mjs';
import { VIEWER_FILES, viewerReady } from './viewer-fixture.mjs';

// The worker's own cache name: a new version of the worker renames it.
const CACHE = /const CACHE_NAME = '([^']+)'/.exec(readFileSync(path.join(WEB_DIR, 'sw.js'), 'utf8'))[1];
const OLDER_CACHE = `${CACHE}-older`;
let viewer;

before(async () => {
  viewer = await startViewer({ files: VIEWER_FILES });
});
after(async () => {
  await viewer?.close();
});

async function openControlled(context, address = viewer.origin) {
  const page = await context.newPage();
  await page.goto(address);
  await viewerReady(page);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 15000 });
  return page;
}

function cacheEntries(page, name = CACHE) {
  return page.evaluate(async (cacheName) => {
    const cache = await caches.open(cacheName);
    return (await cache.keys()).map((request) => new URL(request.url)).map((url) => url.pathname + url.search);
  }, name);
}

test('the worker installs the shell and every sheet, keyed without queries, and leaves the API alone', async () => {
  const context = await newHostContext(viewer.browser, 'browser');
  try {
    const page = await openControlled(context);
    const keys = await cacheEntries(page);
    for (const address of ['/', '/index.html', '/css/style.css', '/js/offline.js', '/js/schedule.js', '/js/time.js',
      '/data/index.json', '/data/stops.json', '/data/weekdays/t1.json', '/data/weekdays/t2.json',
      '/favicon.png', '/favicon-32.png', '/apple-touch-icon.png']) {
      assert.ok(keys.includes(address), `${address} cached: ${keys.join(' ')}`);
    }

    // Passing GETs go through the worker and are stored without their query.
    const [viaWorker] = await Promise.all([
      page.waitForResponse((response) => response.url().includes('js/route13.js?v=7')),
      page.evaluate(() => fetch('js/route13.js?v=7').then((r) => r.text())),
    ]);
    assert.equal(viaWorker.fromServiceWorker(), true);
    const [apiAnswer] = await Promise.all([
      page.waitForResponse((response) => response.url().includes('/api/me.php')),
      page.evaluate(() => fetch('api/me.php?x=1').then((r) => r.status)),
    ]);
    assert.equal(apiAnswer.fromServiceWorker(), false);
    const after = await cacheEntries(page);
    assert.ok(after.every((key) => !key.includes('?')), after.join(' '));
    assert.ok(after.every((key) => !key.includes('/api/')), after.join(' '));

    // A reload from the network paints the green dot.
    await page.reload();
    await viewerReady(page);
    await page.waitForSelector('#net-dot.from-net[title="Загружено с сайта"]');
  } finally {
    await context.close();
  }
});

test('a sheet that now answers 404 is served from the cache', async () => {
  const context = await newHostContext(viewer.browser, 'browser');
  try {
    const page = await openControlled(context);
    await rm(path.join(viewer.webRoot, 'data/weekdays/t2.json'));
    const direct = await fetch(`${viewer.origin}data/weekdays/t2.json`);
    assert.equal(direct.status, 404);
    const answer = await page.evaluate(async () => {
      const response = await fetch('data/weekdays/t2.json?nivo-live=1');
      return { status: response.status, body: await response.json() };
    });
    assert.equal(answer.status, 200);
    assert.equal(answer.body.id, 'weekdays-t2');
    const missing = await page.evaluate(() => fetch('data/weekdays/none.json').then((r) => r.status));
    assert.equal(missing, 404);
  } finally {
    await context.close();
    await writeFiles(viewer.webRoot, { 'data/weekdays/t2.json': VIEWER_FILES['data/weekdays/t2.json'] });
  }
});

test('activation copies what an older cache holds and deletes the older cache', async () => {
  const context = await newHostContext(viewer.browser, 'browser');
  try {
    const page = await context.newPage();
    // A plain file: no page module runs, so no worker is registered yet.
    await page.goto(`${viewer.origin}favicon-32.png`);
    await page.evaluate(async ([origin, older]) => {
      const old = await caches.open(older);
      await old.put(`${origin}data/weekdays/old.json`, new Response('{"id":"weekdays-old"}'));
      await old.put(`${origin}js/time.js`, new Response('stale'));
    }, [viewer.origin, OLDER_CACHE]);
    await page.goto(viewer.origin);
    await viewerReady(page);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 15000 });
    const state = await page.evaluate(async (name) => {
      const cache = await caches.open(name);
      const old = await cache.match('data/weekdays/old.json');
      const time = await cache.match('js/time.js');
      return { names: await caches.keys(), old: old && (await old.text()), time: time && (await time.text()) };
    }, CACHE);
    assert.deepEqual(state.names, [CACHE]);
    assert.equal(state.old, '{"id":"weekdays-old"}');
    assert.match(state.time, /export function hm/);
  } finally {
    await context.close();
  }
});

// Stops its server, so it has a program of its own.
test('without the server the page reloads from the cache with the red dot', async () => {
  const own = await startViewer({ files: VIEWER_FILES });
  const context = await newHostContext(own.browser, 'browser');
  try {
    const page = await openControlled(context, own.origin);
    await own.program.stop();
    await page.reload();
    await viewerReady(page);
    await page.waitForSelector('#net-dot.from-cache[title="Загружено из кэша"]');
    assert.equal(await page.getAttribute('#net-dot', 'aria-label'), 'Загружено из кэша');
    assert.equal(await page.title(), 'График ЛМ-2');
    // Any page address falls back to the cached main page.
    await page.goto(`${own.origin}nowhere.html`);
    await viewerReady(page);
    assert.equal(await page.locator('#map').count(), 1);
  } finally {
    await context.close();
    await own.close();
  }
});
