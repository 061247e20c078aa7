import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startViewer, newHostContext } from '../support/browser.mjs';
import { VIEWER_FILES, viewerReady } from './viewer-fixture.mjs';

// The desktop host: no service worker, so the network and local storage are all there is.
let viewer;
before(async () => {
  viewer = await startViewer({ files: VIEWER_FILES });
});
after(async () => {
  await viewer?.close();
});

const load = (page, name) => page.evaluate(async (fn) => {
  const module = await import('./js/schedule.js');
  try {
    const loaded = await module[fn]();
    return { ids: loaded.schedules.map((s) => s.id), fromBackup: loaded.fromBackup, defaultId: loaded.catalog.defaultId, stops: loaded.stops.line.length };
  } catch (error) {
    return { error: error.message };
  }
}, name);

test('the catalog loads from the program, is kept, and comes back from storage without the server', async () => {
  const context = await newHostContext(viewer.browser, 'desktop');
  try {
    const page = await context.newPage();
    await page.goto(viewer.origin);
    await viewerReady(page);

    await page.evaluate(() => localStorage.setItem('nivo-lm2-bundle', '{"catalog": broken'));
    const fresh = { ids: ['weekdays-t1', 'weekdays-t2'], fromBackup: false, defaultId: 'weekdays-t1', stops: 3 };
    assert.deepEqual(await load(page, 'loadCatalog'), fresh);
    assert.deepEqual(await load(page, 'loadLiveCatalog'), fresh);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('nivo-lm2-bundle')));
    assert.deepEqual(stored.payloads.map((p) => p.id), ['weekdays-t1', 'weekdays-t2']);

    await viewer.program.stop();
    assert.deepEqual(await load(page, 'loadCatalog'), { ...fresh, fromBackup: true });
    assert.deepEqual(await load(page, 'loadLiveCatalog'), { error: 'Не удалось загрузить data/index.json?nivo-live=1' });
    await page.evaluate(() => localStorage.clear());
    assert.deepEqual(await load(page, 'loadCatalog'), { error: 'Не удалось загрузить data/index.json' });
  } finally {
    await context.close();
  }
});
