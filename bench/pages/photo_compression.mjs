// A 12-megapixel photo prepared for the chat in Chromium: time and size of the chat's own
// compression against the least work any compressor must do (one decode, one scale, one encode
// at the first quality), and the size against the 500 KiB aim.
//   node bench/pages/photo_compression.mjs     (ROUNDS=3; needs ffmpeg, /usr/bin/chromium and
//                                               `npm install` in tests/)
// Three pictures with more and more sensor grain: the first quality brings the lighter ones under
// the aim; the heavy grain of a night shot walks down the quality steps.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { PHOTO_EDGE, PHOTO_QUALITY, PHOTO_TARGET } from '../../web/js/chat-media-rules.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(ROOT, 'tests/package.json'));
const { chromium } = require('playwright-core');
const ROUNDS = Number(process.env.ROUNDS || 3);
const WIDTH = 4000;
const HEIGHT = 3000;

const PICTURES = [
  { name: 'day scene', filter: `testsrc2=size=${WIDTH}x${HEIGHT}:rate=1,noise=alls=6:allf=t` },
  { name: 'grainy scene', filter: `testsrc2=size=${WIDTH}x${HEIGHT}:rate=1,noise=alls=18:allf=t` },
  { name: 'night scene (heavy grain)', filter: `testsrc2=size=${WIDTH}x${HEIGHT}:rate=1,noise=alls=60:allf=t` },
];

function makePicture(dir, { filter }, index) {
  const file = path.join(dir, `photo-${index}.jpg`);
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-f', 'lavfi', '-i', filter, '-frames:v', '1', '-q:v', '2', file]);
  return file;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function openPage(browser) {
  const page = await browser.newPage();
  // Served from the repository by the benchmark itself: nothing goes to the network.
  await page.route('http://bench.invalid/**', async (route) => {
    const relative = new URL(route.request().url()).pathname.slice(1);
    const file = path.join(ROOT, relative);
    if (!relative.startsWith('web/js/') || !file.startsWith(ROOT)) {
      await route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' });
      return;
    }
    await route.fulfill({ contentType: 'text/javascript', body: await readFile(file) });
  });
  await page.goto('http://bench.invalid/bench.html');
  await page.evaluate(async () => {
    window.chatAttachments = await import('/web/js/chat-attachments.js');
  });
  return page;
}

// One run in the page: `own` is the chat's compressPhoto, `floor` the single-encode peer.
function runOnce(page, base64, way) {
  return page.evaluate(async ({ base64, way, edge, quality }) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const file = new File([bytes], 'photo.jpg', { type: 'image/jpeg' });
    const started = performance.now();
    let blob;
    if (way === 'own') {
      blob = await window.chatAttachments.compressPhoto(file);
    } else {
      const picture = await createImageBitmap(file, { imageOrientation: 'from-image' });
      const scale = Math.min(1, edge / Math.max(picture.width, picture.height));
      const canvas = document.createElement('canvas');
      canvas.width = Math.round(picture.width * scale);
      canvas.height = Math.round(picture.height * scale);
      canvas.getContext('2d').drawImage(picture, 0, 0, canvas.width, canvas.height);
      picture.close();
      blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/webp', quality));
    }
    return { ms: performance.now() - started, size: blob.size, type: blob.type };
  }, { base64, way, edge: PHOTO_EDGE, quality: PHOTO_QUALITY });
}

async function main() {
  const dir = mkdtempSync(path.join(tmpdir(), 'photo-bench-'));
  const browser = await chromium.launch({
    executablePath: process.env.NIVO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const summary = [];
  try {
    const page = await openPage(browser);
    for (const [index, picture] of PICTURES.entries()) {
      const file = makePicture(dir, picture, index);
      const base64 = readFileSync(file).toString('base64');
      const runs = { own: [], floor: [] };
      await runOnce(page, base64, 'floor'); // warms the decoder and encoder
      for (let round = 0; round < ROUNDS; round += 1) {
        const order = round % 2 === 0 ? ['own', 'floor'] : ['floor', 'own'];
        for (const way of order) runs[way].push(await runOnce(page, base64, way));
      }
      const ms = (way) => median(runs[way].map((run) => run.ms));
      const size = median(runs.own.map((run) => run.size));
      const input = Math.round(readFileSync(file).length / 1024);
      console.log(`${picture.name} (${WIDTH}×${HEIGHT}, ${input} KiB JPEG) → ${runs.own[0].type}:`);
      console.log(`  chat compression: ${ms('own').toFixed(0)} ms, ${(size / 1024).toFixed(0)} KiB`);
      console.log(`  one encode at ${PHOTO_QUALITY} (floor): ${ms('floor').toFixed(0)} ms, ${(median(runs.floor.map((r) => r.size)) / 1024).toFixed(0)} KiB`);
      summary.push(`${picture.name}: ${ms('own').toFixed(0)} ms = ${(ms('own') / ms('floor')).toFixed(2)}× floor; `
        + `${(size / 1024).toFixed(0)} KiB = ${(size / PHOTO_TARGET).toFixed(2)}× the 500 KiB aim`);
    }
  } finally {
    await browser.close();
    rmSync(dir, { recursive: true, force: true });
  }
  console.log(`\nmedians of ${ROUNDS} alternating rounds`);
  for (const line of summary) console.log(line);
}

await main();
