// Shared by the viewer controller's browser tests: opening the main page in one of the three
// hosts, with the public site kept off the network, and reading axe-core findings.
import { readFile, mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { newHostContext, REPO_ROOT } from '../support/browser.mjs';

const require = createRequire(import.meta.url);
export const SHOT_DIR = path.join(REPO_ROOT, 'test-results', 'viewer');
export const PUBLIC = 'https://lm2.nivo.example';

// Opens the page; `init` runs before any page script (bridge doubles), `publicSite` answers the public origin.
export async function openViewer(viewer, { host = 'browser', viewport, init, publicSite, storage } = {}) {
  const context = await newHostContext(viewer.browser, host, viewport ? { viewport } : {});
  const publicRequests = [];
  await context.route(`${PUBLIC}/**`, (route) => {
    publicRequests.push(route.request().url());
    const answer = publicSite?.(route.request().url());
    return answer ? route.fulfill(answer) : route.abort();
  });
  if (storage) await context.addInitScript((items) => { for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value); }, storage);
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(viewer.origin);
  await page.waitForFunction(() => !document.documentElement.classList.contains('booting'));
  return { context, page, errors, publicRequests, close: () => context.close() };
}

export async function waitForSheet(page) {
  await page.waitForFunction(() => document.querySelector('#sheet .sheet-meta, #sheet .sheet-empty, #sheet .sheet-note'));
}

let axeSource;
export async function axeFindings(page) {
  axeSource ??= await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  await page.evaluate(axeSource);
  const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return results.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((node) => `${v.id}: ${node.target.join(' ')}`));
}

export async function shot(page, name) {
  await mkdir(SHOT_DIR, { recursive: true });
  const file = path.join(SHOT_DIR, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

export const hm = (text) => {
  const [h, m, s = 0] = text.split(':').map(Number);
  return h * 3600 + m * 60 + s;
};

// Moves the scrub as a hand would: an input event, which stops live time.
export async function scrubTo(page, text) {
  await page.evaluate((sec) => {
    const scrub = document.getElementById('scrub');
    scrub.value = String(sec);
    scrub.dispatchEvent(new Event('input', { bubbles: true }));
  }, hm(text));
  await page.waitForFunction((want) => document.getElementById('clock').textContent === want, `${text}:00`.slice(0, 8));
}
