// Frame cost of the tram states, Node against Chromium, over the shipped weekday timetables.
//   node bench/pages/run.mjs        (needs `npm install` in tests/ and /usr/bin/chromium)
import { createRequire } from 'node:module';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { buildSchedules } from '../../web/js/schedule.js';
import { measureFrames } from './frame-work.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(ROOT, 'tests/package.json'));
const { chromium } = require('playwright-core');
const FRAME_MS = 1000 / 60;
const GROUP = 'weekdays';

async function readJson(relative) {
  return JSON.parse(await readFile(path.join(ROOT, 'web/data', relative), 'utf8'));
}

async function loadGroup() {
  const catalog = await readJson('index.json');
  const stops = await readJson('stops.json');
  const payloads = await Promise.all(catalog.schedules.map((item) => readJson(item.file)));
  const schedules = buildSchedules(catalog, stops, payloads);
  return { catalog, stops, payloads, trams: schedules.filter((s) => s.group === GROUP && !s.note) };
}

const CONTENT_TYPES = { '.mjs': 'text/javascript', '.js': 'text/javascript', '.html': 'text/html' };

async function measureInChromium(catalog, stops, payloads) {
  const browser = await chromium.launch({
    executablePath: process.env.NIVO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  try {
    const page = await browser.newPage();
    // Served from the repository by the test itself: nothing goes to the network.
    await page.route('http://bench.invalid/**', async (route) => {
      const relative = new URL(route.request().url()).pathname.slice(1);
      const file = path.join(ROOT, relative);
      if (relative === 'bench.html' || !file.startsWith(ROOT)) {
        await route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' });
        return;
      }
      await route.fulfill({ contentType: CONTENT_TYPES[path.extname(file)] || 'text/plain', body: await readFile(file) });
    });
    await page.goto('http://bench.invalid/bench.html');
    return await page.evaluate(async ({ catalog, stops, payloads, group }) => {
      const { buildSchedules } = await import('/web/js/schedule.js');
      const { measureFrames } = await import('/bench/pages/frame-work.mjs');
      const trams = buildSchedules(catalog, stops, payloads).filter((s) => s.group === group && !s.note);
      return measureFrames(trams, stops);
    }, { catalog, stops, payloads, group: GROUP });
  } finally {
    await browser.close();
  }
}

const { catalog, stops, payloads, trams } = await loadGroup();
const events = trams.reduce((sum, tram) => sum + tram.events.length, 0);
const node = measureFrames(trams, stops);
const browserRun = await measureInChromium(JSON.parse(JSON.stringify(catalog)), stops, payloads);

const line = (name, ms) =>
  `${name.padEnd(9)} ${(ms * 1000).toFixed(2).padStart(8)} µs per frame  ${((ms / FRAME_MS) * 100).toFixed(3)} % of a 60 Hz frame`;
console.log(`trams of the ${GROUP} group: ${trams.length}, compiled points: ${events}`);
console.log(line('node', node.msPerFrame));
console.log(line('chromium', browserRun.msPerFrame));
console.log(`chromium / node: ${(browserRun.msPerFrame / node.msPerFrame).toFixed(2)}`);
console.log(`target 100 µs per frame: ${Math.max(node.msPerFrame, browserRun.msPerFrame) < 0.1 ? 'met' : 'MISSED'}`);
