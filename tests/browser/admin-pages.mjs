// Shared by the administration page tests: axe-core in the page, screenshots, and a scripted
// stand-in for the remote API (Playwright routing) for the editor flows that do not need the service.
import { readFile, mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { REPO_ROOT } from '../support/browser.mjs';

const require = createRequire(import.meta.url);
const AXE_SOURCE = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
export const SHOTS = path.join(REPO_ROOT, 'test-results');

// axe findings of impact serious or critical, as "rule: target" lines.
export async function seriousAxeFindings(page) {
  await page.addScriptTag({ content: AXE_SOURCE });
  const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return results.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')}`));
}

export async function screenshot(page, name, { fullPage = true } = {}) {
  await mkdir(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`), fullPage });
}

export async function shippedSheet(file) {
  return JSON.parse(await readFile(path.join(REPO_ROOT, 'web', 'data', file), 'utf8'));
}

// An API as the console sees it: JSON answers, errors as {error}. `state` is changed by the calls
// and read by the tests; `calls` lists "METHOD name" in order.
export function fakeApi(state) {
  state.calls = [];
  return async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const name = url.pathname.replace(/^.*\/api\//, '');
    const method = request.method();
    const body = request.postData() ? JSON.parse(request.postData()) : undefined;
    state.calls.push(`${method} ${name}`);
    const reply = (status, data) => route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(data) });
    const id = url.searchParams.get('id');
    switch (`${method} ${name}`) {
      case 'GET me.php': return reply(200, state.session ? { user: state.session } : {});
      case 'POST login.php': {
        const user = state.accounts.find((a) => a.name === body.name && a.password === body.password);
        if (!user) return reply(401, { error: 'Неверное имя или пароль' });
        state.session = user.user;
        return reply(200, { user: user.user });
      }
      case 'POST logout.php': state.session = null; return reply(200, { ok: true });
      case 'GET users.php': return reply(200, { users: state.users });
      case 'GET drivers.php': return reply(200, { drivers: state.drivers });
      case 'POST drivers.php':
        state.drivers.push({ id: state.drivers.length + 100, tab_code: body.tab_code, name: body.name });
        return reply(200, { ok: true });
      case 'PATCH drivers.php':
        state.drivers = state.drivers.map((d) => (d.id === body.id ? { ...d, tab_code: body.tab_code, name: body.name } : d));
        return reply(200, { ok: true });
      case 'DELETE drivers.php':
        state.drivers = state.drivers.filter((d) => String(d.id) !== id);
        return reply(200, { ok: true });
      case 'GET schedules.php':
        if (id) return state.sheets.has(id) ? reply(200, { schedule: state.sheets.get(id) }) : reply(404, { error: 'Нет такого выхода' });
        return reply(200, {
          schedules: [...state.sheets.values()].map((s) => ({ id: s.id, label: `Выход ${s.exit}`, group: s.group, route: s.route })),
          blank: state.blank,
        });
      case 'POST schedules.php': {
        state.saved.push(body);
        const sheetId = body.id || `${body.group}-${body.exit}`;
        state.sheets.set(sheetId, { ...body, id: sheetId });
        if (state.warning) return reply(200, { ok: true, id: sheetId, warning: state.warning });
        return reply(200, { ok: true, id: sheetId });
      }
      case 'DELETE schedules.php': state.sheets.delete(id); return reply(200, { ok: true });
      case 'GET register.php': return state.tokens.includes(url.searchParams.get('token')) ? reply(200, { ok: true }) : reply(404, { error: 'Нет' });
      case 'POST register.php':
        if (body.password !== body.password2) return reply(400, { error: 'Пароли не совпадают' });
        state.registered.push(body);
        return reply(200, { ok: true });
      default: return reply(404, { error: `нет ${name}` });
    }
  };
}
