// A sheet saved on the service reaches a browser on the program's own origin (no window, no
// bridge): the program installs the timetable-only update by itself, and the open page, once it
// becomes visible again, shows the new time in place, with the pick and the scroll kept.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, rmSync } from 'node:fs';
import path from 'node:path';
import { REPO_ROOT, WEB_DIR, makeWebRoot, startProgram, launchBrowser, newHostContext } from '../support/browser.mjs';

const SERVICE_BINARY = process.env.NIVO_SERVICE_BINARY || path.join(REPO_ROOT, 'build', 'nivo-lm2-service');
const missing = existsSync(SERVICE_BINARY) ? false : 'the service is not built yet';
const ADMIN = { name: 'admin', password: 'Passw0rd1', admin: true };
// Exit 203, second trip, the Monolit column.
const CELL = { row: 1, cell: 3 };
const SHEET = 'data/weekdays/203.json';

let service;
let program;
let browser;
const roots = [];
before(async () => {
  if (missing) return;
  const { startService } = await import('../support/service.mjs');
  // One page set on both sides, timetables included: only the saved sheet differs later.
  for (let i = 0; i < 2; i++) {
    const root = await makeWebRoot();
    cpSync(path.join(WEB_DIR, 'data'), path.join(root, 'data'), { recursive: true });
    roots.push(root);
  }
  service = await startService({ users: [ADMIN], args: ['--site', roots[1]] });
  program = await startProgram({ webRoot: roots[0], remoteApi: service.origin, env: { NIVO_DATA_CHECK_SECONDS: '1' } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close().catch(() => {});
  await program?.stop();
  await service?.stop();
  for (const root of roots) rmSync(root, { recursive: true, force: true });
});

// The console's save: the whole sheet back to schedules.php with one time changed.
async function saveSheetTime(time) {
  const login = await fetch(`${service.origin}/api/login.php`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ name: ADMIN.name, password: ADMIN.password }),
  });
  assert.equal(login.status, 200);
  const cookie = login.headers.getSetCookie().map((line) => line.split(';')[0]).join('; ');
  const { schedule } = await (await fetch(`${service.origin}/api/schedules.php?id=weekdays-203`, { headers: { cookie } })).json();
  schedule.table.rows[CELL.row].cells[CELL.cell] = { time };
  const saved = await fetch(`${service.origin}/api/schedules.php`, {
    method: 'POST', headers: { cookie, 'content-type': 'application/json' }, body: JSON.stringify(schedule),
  });
  assert.equal(saved.status, 200, await saved.text());
}

test('the program installs a saved sheet itself and its page shows it in place', { skip: missing }, async (t) => {
  const context = await newHostContext(browser, 'browser', { viewport: { width: 420, height: 640 } });
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(program.origin);
    const cell = page.locator(`#sheet tbody tr:nth-child(${CELL.row + 1}) td:nth-child(${CELL.cell + 1})`);
    await page.waitForFunction(() => document.querySelector('#sheet .sheet-meta b')?.textContent === '203');
    assert.equal((await cell.textContent()).trim(), '7.33');

    // Scrolled down (and across the sheet where it is wider than the screen); a marker that a
    // reload would lose.
    const where = await page.evaluate(() => {
      window.__sameLoad = true;
      const sheet = document.querySelector('#sheet .sheet-scroll');
      sheet.scrollLeft = Math.floor((sheet.scrollWidth - sheet.clientWidth) / 2);
      window.scrollTo(0, Math.floor((document.documentElement.scrollHeight - innerHeight) / 2));
      return { x: sheet.scrollLeft, y: window.scrollY };
    });
    assert.ok(where.y > 0, `the page can scroll: ${JSON.stringify(where)}`);

    await saveSheetTime('07:38');
    const saved = Date.now();
    // The program looks every second; its manifest may be up to 15 s old.  The page looks again
    // whenever it becomes visible.
    const end = saved + 45000;
    for (;;) {
      await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
      if ((await cell.textContent()).trim() === '7.38') break;
      assert.ok(Date.now() < end, 'the saved time shows on the program\'s origin');
      await page.waitForTimeout(1000);
    }
    t.diagnostic(`shown ${((Date.now() - saved) / 1000).toFixed(1)} s after the save`);

    const now = await page.evaluate(() => ({
      sameLoad: window.__sameLoad === true,
      exit: document.querySelector('#sheet .sheet-meta b')?.textContent,
      x: document.querySelector('#sheet .sheet-scroll').scrollLeft,
      y: window.scrollY,
    }));
    assert.deepEqual(now, { sameLoad: true, exit: '203', x: where.x, y: where.y });
    const served = await (await fetch(new URL(SHEET, program.origin))).json();
    assert.deepEqual(served.table.rows[CELL.row].cells[CELL.cell], { time: '07:38' });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
