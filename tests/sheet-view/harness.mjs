// Serves the repository's page bundle and this test page on loopback and opens them in Chromium.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_FLAGS } from '../support/browser.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const SERVED = ['web/', 'tests/sheet-view/'];
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.png': 'image/png', '.svg': 'image/svg+xml' };

export const SHOT_DIR = path.join(ROOT, 'test-results', 'sheet-map');

async function answer(request, response) {
  const relative = path.posix.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^\/+/, '');
  if (request.method !== 'GET' || relative.includes('..') || !SERVED.some((prefix) => relative.startsWith(prefix))) {
    response.writeHead(404).end();
    return;
  }
  try {
    const body = await fs.readFile(path.join(ROOT, relative));
    response.writeHead(200, { 'content-type': TYPES[path.extname(relative)] || 'application/octet-stream', 'cache-control': 'no-store' });
    response.end(body);
  } catch {
    response.writeHead(404).end();
  }
}

export async function startServer() {
  const server = http.createServer((request, response) => { answer(request, response); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Chromium starts with a fresh temporary profile of its own.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  return { browser, close: () => browser.close() };
}

// Opens the test page; query holds the page's own parameters.
export async function openView(browser, origin, query = {}, viewport = { width: 1280, height: 860 }, deviceScaleFactor = 1) {
  const context = await browser.newContext({ viewport, deviceScaleFactor });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const search = new URLSearchParams({ data: '../../tests/sheet-view/fixtures/', ...query });
  await page.goto(`${origin}/tests/sheet-view/index.html?${search}`);
  await page.waitForFunction(() => document.documentElement.dataset.ready);
  const ready = await page.evaluate(() => document.documentElement.dataset.ready);
  if (ready !== '1') throw new Error(`test page failed: ${await page.textContent('.view-error')} ${errors.join('; ')}`);
  return { page, errors, close: () => context.close() };
}

export async function screenshot(page, name) {
  await fs.mkdir(SHOT_DIR, { recursive: true });
  const file = path.join(SHOT_DIR, `${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}
