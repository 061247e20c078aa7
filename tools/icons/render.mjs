// Renders tram.svg into the page icons with Chromium:
//   node tools/icons/render.mjs   (needs `npm install` in tests/ and ImageMagick's convert)
import { createRequire } from 'node:module';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const require = createRequire(path.join(root, 'tests/package.json'));
const { chromium } = require('playwright-core');

const OUTPUTS = [
  ['favicon.png', 512],
  ['favicon-32.png', 32],
  ['apple-touch-icon.png', 180],
];

const svg = await readFile(path.join(here, 'tram.svg'));
const source = `data:image/svg+xml;base64,${svg.toString('base64')}`;
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu'],
});
try {
  for (const [name, size] of OUTPUTS) {
    const page = await browser.newPage({ viewport: { width: size, height: size }, deviceScaleFactor: 1 });
    await page.setContent(`<body style="margin:0"><img src="${source}" width="${size}" height="${size}" style="display:block">`);
    await page.locator('img').evaluate((img) => img.decode());
    const file = path.join(root, 'web', name);
    await page.screenshot({ path: file, omitBackground: true });
    // Chromium writes an opaque picture as RGB; the window icon wants 8-bit RGBA.
    execFileSync('convert', [file, '-strip', `PNG32:${file}`]);
    await page.close();
    console.log(`web/${name} ${size}×${size}`);
  }
} finally {
  await browser.close();
}
