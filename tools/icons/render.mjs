// Renders tram.svg into the page icons and the desktop icons with Chromium:
//   node tools/icons/render.mjs [web|desktop]   (needs `npm install` in tests/ and ImageMagick's convert)
import { createRequire } from 'node:module';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const require = createRequire(path.join(root, 'tests/package.json'));
const { chromium } = require('playwright-core');

const PAGE_ICONS = [
  ['web/favicon.png', 512],
  ['web/favicon-32.png', 32],
  ['web/apple-touch-icon.png', 180],
];
// The hicolor sizes the desktop entry's icon is installed at.
const DESKTOP_ICONS = [16, 24, 32, 48, 64, 128, 256, 512].map((size) => [`shell/linux/icons/${size}.png`, size]);
const only = process.argv[2];
const OUTPUTS = [...(only === 'desktop' ? [] : PAGE_ICONS), ...(only === 'web' ? [] : DESKTOP_ICONS)];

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
    const file = path.join(root, name);
    await page.screenshot({ path: file, omitBackground: true });
    // Chromium writes an opaque picture as RGB; the window icon wants 8-bit RGBA.
    execFileSync('convert', [file, '-strip', `PNG32:${file}`]);
    await page.close();
    console.log(`${name} ${size}×${size}`);
  }
} finally {
  await browser.close();
}
