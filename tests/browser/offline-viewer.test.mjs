// One visit online is enough for the real viewer to start offline: on the service's public
// site and on the program's own origin, the page reloads without a server and shows the
// running clock, the same sheet and the map.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser, newHostContext, makeWebRoot, startProgram, REPO_ROOT } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';

const SHOT_DIR = path.join(REPO_ROOT, 'test-results', 'offline');
const PHONE = { width: 390, height: 844 };

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close().catch(() => {});
});

const viewerShows = (page) => page.evaluate(() => {
  const canvas = document.getElementById('map');
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let painted = 0;
  for (let i = 3; i < data.length; i += 4 * 97) if (data[i] > 0) painted++;
  return {
    clock: document.getElementById('clock').textContent,
    exit: document.querySelector('#sheet .sheet-meta b')?.textContent ?? null,
    rows: document.querySelectorAll('#sheet tbody tr').length,
    painted,
  };
});

async function waitForViewer(page) {
  await page.waitForFunction(() => !document.documentElement.classList.contains('booting'), null, { timeout: 15000 });
  await page.waitForFunction(() => document.querySelector('#sheet .sheet-meta'), null, { timeout: 15000 });
}

async function shot(page, name) {
  await mkdir(SHOT_DIR, { recursive: true });
  const file = path.join(SHOT_DIR, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// First visit online, then the server goes away and the browser goes offline; a reload
// must bring the whole viewer back from the worker's copy.
async function checkOfflineAfterOneVisit(origin, stopServer, name) {
  const context = await newHostContext(browser, 'browser');
  // The public site is never reached from a test.
  await context.route('https://lm2.nivo.example/**', (route) => route.abort());
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(origin);
    await waitForViewer(page);
    const online = await viewerShows(page);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 15000 });

    await stopServer();
    await context.setOffline(true);
    await page.reload();
    await waitForViewer(page);
    const offline = await viewerShows(page);
    assert.match(offline.clock, /^\d\d:\d\d:\d\d$/, `${name}: the clock runs`);
    await page.waitForFunction((shown) => document.getElementById('clock').textContent !== shown, offline.clock);
    assert.equal(offline.exit, online.exit, `${name}: the same sheet`);
    assert.ok(offline.rows > 0, `${name}: the sheet has rows`);
    assert.ok(offline.painted > 100, `${name}: the map is drawn`);
    await page.waitForSelector('#net-dot.from-cache');
    assert.deepEqual(errors, [], name);

    const shots = [await shot(page, `${name}-1280x860`)];
    await page.setViewportSize(PHONE);
    await page.waitForFunction(() => document.getElementById('map').getBoundingClientRect().width <= 390);
    shots.push(await shot(page, `${name}-390x844`));
    return shots;
  } finally {
    await context.close();
  }
}

test("the service's public site works offline after one visit", async () => {
  const service = await startService();
  try {
    await checkOfflineAfterOneVisit(`${service.origin}/`, () => service.stop({ keepData: true }), 'service');
  } finally {
    await service.stop();
  }
});

test("the program's own origin works offline after one visit in a plain browser", async () => {
  const webRoot = await makeWebRoot();
  const program = await startProgram({ webRoot });
  try {
    await checkOfflineAfterOneVisit(program.origin, () => program.stop(), 'program');
  } finally {
    await program.stop();
    await rm(webRoot, { recursive: true, force: true });
  }
});
