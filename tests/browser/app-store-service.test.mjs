// The mobile app shell on the real service's public site: an installation from the store reads
// store.json, hides the Android package's links and sends the user to the store; any other
// installation reads version.json and runs its own installer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, makeWebRoot, newHostContext } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';

let service;
let browser;
let webRoot;
let dataDir;
let published;

before(async () => {
  dataDir = await mkdtemp(path.join(tmpdir(), 'nivo-service-'));
  await mkdir(path.join(dataDir, 'downloads'));
  await writeFile(path.join(dataDir, 'downloads', 'nivo-lm2.apk'), 'apk');
  webRoot = await makeWebRoot();
  service = await startService({ dataDir, args: ['--site', webRoot] });
  browser = await launchBrowser();
  published = await (await fetch(`${service.origin}/download/version.json`)).json();
});
after(async () => {
  await browser?.close();
  await service?.stop();
  for (const dir of [dataDir, webRoot]) if (dir) await rm(dir, { recursive: true, force: true });
});

// The shell's bridge, one build behind the service's, with a name of its own.
function appBridge({ store, code }) {
  window.__calls = [];
  window.NivoApp = {
    isStoreBuild: () => store,
    getVersionCode: () => code,
    getVersionName: () => 'старая',
    startUpdate: () => { window.__calls.push('startUpdate'); },
    openStore: () => { window.__calls.push('openStore'); },
    openDownload: () => { window.__calls.push('openDownload'); },
  };
}

for (const store of [true, false]) {
  test(`${store ? 'a store installation' : 'an installation from the site'}: version document, links and the update button`, async () => {
    const context = await newHostContext(browser, 'app');
    await context.addInitScript(appBridge, { store, code: Number(published.versionCode) - 1 });
    const page = await context.newPage();
    const documents = [];
    page.on('request', (request) => {
      const name = new URL(request.url()).pathname;
      if (/^\/download\/(store|version)\.json$/.test(name)) documents.push(name);
    });
    try {
      await page.goto(`${service.origin}/`);
      await page.waitForFunction(() => !document.documentElement.classList.contains('booting'));
      await page.waitForFunction(() => document.getElementById('update-btn').classList.contains('is-due'));
      assert.deepEqual([...new Set(documents)], [store ? '/download/store.json' : '/download/version.json']);
      const suffix = store ? ' в RuStore' : '';
      assert.equal(await page.textContent('#update-status'), `Доступна версия ${published.versionName}${suffix}`);
      assert.equal(await page.textContent('#app-version'), 'v.старая');

      const hidden = (selector) => page.$eval(selector, (element) => element.hidden);
      assert.equal(await hidden('#update-modal .update-url'), store, 'the package address');
      assert.equal(await hidden('#update-fallback'), store, 'the fallback button');
      await page.evaluate(() => document.getElementById('apk-btn').click());
      // The folder holds only the Android package: a store installation has nothing to offer here.
      await page.waitForFunction((fromStore) => (fromStore
        ? document.querySelector('#apk-modal [data-download-note]').textContent === 'Файлов для скачивания пока нет.'
        : !document.querySelector('#apk-modal [data-download="apk"]').hidden), store);
      assert.equal(await hidden('#apk-modal [data-download="apk"]'), store, 'the Android link');
      await page.evaluate(() => document.querySelector('#apk-modal [data-close]').click());

      await page.click('#update-btn');
      assert.deepEqual(await page.evaluate(() => window.__calls), [store ? 'openStore' : 'startUpdate']);
    } finally {
      await context.close();
    }
  });
}
