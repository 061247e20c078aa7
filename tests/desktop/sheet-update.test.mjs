// A sheet edited on the service reaches the desktop window by itself: the page's next update check
// finds only timetables changed, installs them through the bridge without the button and shows
// the new time in place, in the same page load; the program then serves the published sheet.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { screenshot, startDisplay, startProgram, tempDir, waitFor } from './harness.mjs';
import { pageWithProbe, startRecordingProxy } from './site-probe.mjs';
import { makeWebRoot, REPO_ROOT, WEB_DIR } from '../support/browser.mjs';

const SERVICE_BINARY = process.env.NIVO_SERVICE_BINARY || path.join(REPO_ROOT, 'build', 'nivo-lm2-service');
const missing = existsSync(SERVICE_BINARY) ? false : 'the service is not built yet';
const SHOT_DIR = path.join(REPO_ROOT, 'test-results', 'viewer');
const ADMIN = { name: 'admin', password: 'Passw0rd1', admin: true };
// Exit 203, second trip, the Monolit column.
const CELL = { row: 1, cell: 3 };
const SHEET = 'data/weekdays/203.json';
// The page's own check interval, shortened alike in both copies so that they stay one page set.
const CHECK_MS = 3000;
const CONTROLS = 'js/update-controls.js';

let display;
let service;
let proxy;
let webRoot;
let site;
before(async () => {
  if (missing) return;
  const { startService } = await import('../support/service.mjs');
  display = await startDisplay();
  // The program's pages and the service's site start as the same copy, timetables included, so
  // nothing differs until a sheet is saved.  The probe does not nudge the check: the page's own
  // interval has to find the edit.
  const page = pageWithProbe('v1', { watchCell: `${CELL.row},${CELL.cell}`, nudge: false });
  const controls = readFileSync(path.join(WEB_DIR, CONTROLS), 'utf8');
  const shortened = controls.replace('UPDATE_CHECK_MS = 30000;', `UPDATE_CHECK_MS = ${CHECK_MS};`);
  assert.notEqual(shortened, controls, 'the check interval is where the test expects it');
  webRoot = await makeWebRoot({ 'index.html': page, [CONTROLS]: shortened });
  site = await makeWebRoot({ 'index.html': page, [CONTROLS]: shortened });
  for (const root of [webRoot, site]) cpSync(path.join(WEB_DIR, 'data'), path.join(root, 'data'), { recursive: true });
  service = await startService({ users: [ADMIN], args: ['--site', site] });
  proxy = await startRecordingProxy(service.origin);
  mkdirSync(SHOT_DIR, { recursive: true });
});
after(async () => {
  await proxy?.close();
  await service?.stop();
  display?.stop();
  for (const dir of [webRoot, site]) if (dir) rmSync(dir, { recursive: true, force: true });
});

// Changes one time of sheet 203 as the console does: the whole sheet back to schedules.php.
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
  const answer = await saved.json();
  assert.equal(saved.status, 200, JSON.stringify(answer));
  assert.equal(answer.warning, undefined);
}

test('an edited sheet shows in the window within one check, without a click or a reload', { skip: missing }, async (t) => {
  const root = tempDir();
  const program = startProgram({ display: display.display, remote: { base: proxy.base }, root, webRoot });
  const state = (predicate) => proxy.latest((r) => r.kind === 'state' && r.booted && r.exit === '203' && predicate(r));
  try {
    const first = await waitFor('the first sheet', () => state((r) => r.cell === '7.33'), 60000);
    assert.equal(first.due, false, 'nothing to update before the edit');
    const served = async () => (await (await fetch(new URL(SHEET, `${first.origin}/`))).json()).table.rows[CELL.row].cells[CELL.cell];
    assert.deepEqual(await served(), { time: '07:33' });

    const reportsBefore = proxy.reports.length;
    await saveSheetTime('07:38');
    const saved = Date.now();
    // One interval to the next check, then the check, the download and the catalog: a margin for a
    // loaded machine, far below what a person would wait before pressing anything.
    const shown = await waitFor('the edited sheet in the window', () => state((r) => r.cell === '7.38'), CHECK_MS + 15000);
    const seconds = ((Date.now() - saved) / 1000).toFixed(1);
    screenshot(display.display, path.join(SHOT_DIR, 'desktop-sheet-in-place.png'));
    assert.equal(shown.load, first.load, 'shown in the same page load, not after a full reload');
    const after = proxy.reports.slice(reportsBefore).filter((r) => r.kind === 'state');
    assert.ok(after.every((r) => !r.due), '"Обновить" is never offered for timetables');
    assert.ok(after.every((r) => r.load === first.load), 'the page never reloads');
    assert.deepEqual(await served(), { time: '07:38' });
    const installed = JSON.parse(readFileSync(path.join(program.dataDir, 'web', SHEET), 'utf8'));
    const published = await (await fetch(`${service.origin}/${SHEET}`)).json();
    assert.deepEqual(installed, published);
    assert.ok(installed.events.some((event) => event.t === '07:38' && event.stop === 'monolit'), 'the events follow the table');
    t.diagnostic(`shown ${seconds} s after the save (the page checks every ${CHECK_MS} ms)`);
  } finally {
    await program.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
