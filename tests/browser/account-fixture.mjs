// Shared pieces of the sign-in and planner browser tests: the stand-in controller of
// tests/auth-view on the real page shell, a small scripted API for flows that need no
// real service, and an accessibility check.
import { readFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { createRequire } from 'node:module';
import { REPO_ROOT } from '../support/browser.mjs';

export const SHOT_DIR = path.join(REPO_ROOT, 'test-results', 'account');

export async function accountFiles() {
  return { 'js/app.js': await readFile(path.join(REPO_ROOT, 'tests/auth-view/app.js'), 'utf8') };
}

export async function accountReady(page) {
  await page.waitForFunction(() => window.__nivoTest && window.__nivoTest.ready === true);
}

export const testLog = (page) => page.evaluate(() => window.__nivoTest.log.slice());

// A stored user, placed before the page starts.
export function storedUserScript(user, extra = {}) {
  return `(() => {
    if (sessionStorage.getItem('nivo-test-seeded')) return;
    sessionStorage.setItem('nivo-test-seeded', '1');
    localStorage.setItem('nivo-lm2-user', ${JSON.stringify(JSON.stringify(user))});
    for (const [key, value] of Object.entries(${JSON.stringify(extra)})) localStorage.setItem(key, value);
  })()`;
}

// Answers the page's API calls from `state` in the browser context: { user, plan, drivers,
// results } and fixed answers by endpoint in `answers` ({ status, body, wait }); records
// every call in state.calls as { method, path, query, body }.
export async function scriptedApi(context, state) {
  state.calls = [];
  await context.route('**/api/**', async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const name = url.pathname.replace(/^.*\/api\//, '');
    let body = null;
    try {
      body = request.postData() ? JSON.parse(request.postData()) : null;
    } catch {
      body = request.postData();
    }
    state.calls.push({ method: request.method(), path: name, query: url.search, body });
    const override = state.answers?.[name];
    if (override) {
      await override.wait;
      const text = typeof override.body === 'string' ? override.body : JSON.stringify(override.body ?? {});
      await route.fulfill({ status: override.status ?? 200, contentType: 'application/json', body: text });
      return;
    }
    const json = (status, value) => route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(value) });
    if (name === 'me.php') return json(200, { user: state.user ?? null });
    if (name === 'plan.php' && request.method() === 'GET') return json(200, { plan: state.plan ?? {} });
    if (name === 'plan.php' && request.method() === 'PUT') {
      state.plan = body.plan;
      return json(200, { ok: true });
    }
    if (name === 'drivers.php' && state.drivers) return json(200, { drivers: state.drivers });
    if (name === 'search.php') return json(200, { results: state.results ?? [] });
    if (name === 'logout.php') return json(200, { ok: true });
    return json(404, { error: 'Не найдено' });
  });
}

const require = createRequire(import.meta.url);
let axeSource;

// Serious and critical findings of axe-core within `scope` (a selector) as the page shows it now.
export async function axeFindings(page, scope) {
  axeSource ??= await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  await page.evaluate(axeSource);
  const results = await page.evaluate((selector) => window.axe.run(selector ? { include: [selector] } : document, { resultTypes: ['violations'] }), scope);
  return results.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

export async function screenshot(page, name) {
  await mkdir(SHOT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(SHOT_DIR, `${name}.png`) });
}
