// "Скачать" offers what the service's downloads folder holds, the .deb packages included, and
// nothing it lacks: on the service's own site, and in the program, whose links go to the public
// site (here answered by the same service). Screenshots go to test-results/downloads/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startProgram, launchBrowser, makeWebRoot, newHostContext, REPO_ROOT } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';
import { axeFindings, PUBLIC } from './viewer-fixture15.mjs';

const SHOT_DIR = path.join(REPO_ROOT, 'test-results', 'downloads');
const SIZES = [{ width: 1280, height: 860 }, { width: 390, height: 844 }];
const DEB = 'nivo-lm2_1.4.0_amd64.deb';
const DEB_BYTES = 'not really a package';

let service;
let program;
let webRoot;
let browser;
let folder;

before(async () => {
  service = await startService();
  folder = path.join(service.dataDir, 'downloads');
  await mkdir(folder, { recursive: true });
  webRoot = await makeWebRoot();
  program = await startProgram({ webRoot, remoteApi: service.origin });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close().catch(() => {});
  await program?.stop();
  await service?.stop();
  if (webRoot) await rm(webRoot, { recursive: true, force: true });
});

async function stock(files) {
  await rm(folder, { recursive: true, force: true });
  await mkdir(folder, { recursive: true });
  for (const [name, bytes] of Object.entries(files)) await writeFile(path.join(folder, name), bytes);
}

// The public site of the program's links, answered by the real service.
async function publicSiteIsTheService(context) {
  await context.route(`${PUBLIC}/**`, async (route) => {
    const url = new URL(route.request().url());
    const answer = await fetch(`${service.origin}${url.pathname}`);
    await route.fulfill({
      status: answer.status,
      headers: Object.fromEntries(answer.headers),
      body: Buffer.from(await answer.arrayBuffer()),
    });
  });
}

async function openDialog(origin, { viewport = SIZES[0], host = 'browser' } = {}) {
  const context = await newHostContext(browser, host, { viewport, acceptDownloads: true });
  await publicSiteIsTheService(context);
  const page = await context.newPage();
  await page.goto(origin);
  await page.waitForFunction(() => !document.documentElement.classList.contains('booting'));
  await page.click('#apk-btn');
  await page.waitForFunction(() => {
    const note = document.querySelector('#apk-modal [data-download-note]');
    return note.hidden || note.textContent !== 'Проверяю, что можно скачать…';
  });
  return { context, page };
}

const offered = (page) => page.$$eval('#apk-modal a.apk-get:not([hidden])', (links) =>
  links.map((link) => ({ text: link.textContent, href: link.getAttribute('href') })));
const note = (page) => page.$eval('#apk-modal [data-download-note]', (element) => (element.hidden ? '' : element.textContent));

test('the service site offers the packages it has, the .deb included, at both sizes', async () => {
  await stock({ [DEB]: DEB_BYTES, 'nivo-lm2_1.3.0_amd64.deb': 'older', 'nivo-lm2-windows.zip': 'zip' });
  await mkdir(SHOT_DIR, { recursive: true });
  for (const viewport of SIZES) {
    const { context, page } = await openDialog(service.origin, { viewport });
    try {
      assert.deepEqual(await offered(page), [
        { text: 'скачать для Windows', href: '/download/nivo-lm2-windows.zip' },
        { text: 'скачать для Linux (.deb)', href: `/download/${DEB}` },
      ]);
      assert.equal(await page.isHidden('#apk-modal [data-download="apk"]'), true, 'no Android package on the service');
      assert.equal(await note(page), '');
      assert.deepEqual(await axeFindings(page), []);
      await page.screenshot({ path: path.join(SHOT_DIR, `service-${viewport.width}x${viewport.height}.png`) });

      const [download] = await Promise.all([page.waitForEvent('download'), page.click('text=скачать для Linux (.deb)')]);
      assert.equal(download.suggestedFilename(), DEB);
      const chunks = [];
      for await (const chunk of await download.createReadStream()) chunks.push(chunk);
      assert.equal(Buffer.concat(chunks).toString(), DEB_BYTES);
    } finally {
      await context.close();
    }
  }
});

test('an empty downloads folder offers nothing and says so; a package put in later shows on the next opening', async () => {
  await stock({});
  const { context, page } = await openDialog(service.origin, { viewport: SIZES[1] });
  try {
    assert.deepEqual(await offered(page), []);
    assert.equal(await note(page), 'Файлов для скачивания пока нет.');
    await page.screenshot({ path: path.join(SHOT_DIR, 'service-empty-390x844.png') });

    await stock({ 'nivo-lm2.apk': 'apk' });
    await page.click('#apk-modal [data-close]');
    await page.click('#apk-btn');
    await page.waitForFunction(() => document.querySelectorAll('#apk-modal a.apk-get:not([hidden])').length === 1);
    assert.deepEqual(await offered(page), [{ text: 'скачать для Android', href: '/download/nivo-lm2.apk' }]);
    assert.equal(await note(page), '');
  } finally {
    await context.close();
  }
});

test('in the program the list and the links come from the public site', async () => {
  await stock({ [DEB]: DEB_BYTES, 'nivo-lm2-windows.zip': 'zip' });
  const { context, page } = await openDialog(program.origin, { viewport: SIZES[1] });
  try {
    assert.deepEqual(await offered(page), [
      { text: 'скачать для Windows', href: `${PUBLIC}/download/nivo-lm2-windows.zip` },
      { text: 'скачать для Linux (.deb)', href: `${PUBLIC}/download/${DEB}` },
    ]);
    await page.screenshot({ path: path.join(SHOT_DIR, 'program-390x844.png') });
  } finally {
    await context.close();
  }
});

test('a list that cannot be read says so instead of offering dead links', async () => {
  const context = await newHostContext(browser, 'browser');
  await context.route('**/download/files.json', (route) => route.abort());
  const page = await context.newPage();
  try {
    await page.goto(program.origin);
    await page.waitForFunction(() => !document.documentElement.classList.contains('booting'));
    await page.click('#apk-btn');
    await page.waitForFunction(() => document.querySelector('#apk-modal [data-download-note]').textContent.startsWith('Не удалось'));
    assert.deepEqual(await offered(page), []);
    assert.equal(await note(page), 'Не удалось узнать, что можно скачать. Проверьте связь и откройте окно ещё раз.');
  } finally {
    await context.close();
  }
});
