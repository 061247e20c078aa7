// A sheet edited on the service reaches the desktop program through its page update: the window
// offers "Обновить", pressing it installs the published sheet, and the program then serves it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { screenshot, startDisplay, startProgram, tempDir, waitFor, windowsTitled } from './harness.mjs';
import { pageWithProbe, startRecordingProxy } from './site-probe.mjs';
import { makeWebRoot, REPO_ROOT, WEB_DIR } from '../support/browser.mjs';

const SERVICE_BINARY = process.env.NIVO_SERVICE_BINARY || path.join(REPO_ROOT, 'build', 'nivo-lm2-service');
const missing = existsSync(SERVICE_BINARY) ? false : 'the service is not built yet';
const SHOT_DIR = path.join(REPO_ROOT, 'test-results', 'viewer');
const ADMIN = { name: 'admin', password: 'Passw0rd1', admin: true };
// Exit 203, second trip, the Monolit column.
const CELL = { row: 1, cell: 3 };
const SHEET = 'data/weekdays/203.json';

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
  // nothing is offered until a sheet is saved.
  const page = pageWithProbe('v1', { watchCell: `${CELL.row},${CELL.cell}` });
  webRoot = await makeWebRoot({ 'index.html': page });
  site = await makeWebRoot({ 'index.html': page });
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

test('an edited sheet is offered, installed with "Обновить" and served by the program', { skip: missing }, async () => {
  const root = tempDir();
  const program = startProgram({ display: display.display, remote: { base: proxy.base }, root, webRoot });
  const state = (predicate) => proxy.latest((r) => r.kind === 'state' && r.booted && r.exit === '203' && predicate(r));
  try {
    const first = await waitFor('the first sheet', () => state((r) => r.cell === '7.33'), 60000);
    assert.equal(first.due, false, 'nothing to update before the edit');
    const served = async () => (await (await fetch(new URL(SHEET, `${first.origin}/`))).json()).table.rows[CELL.row].cells[CELL.cell];
    assert.deepEqual(await served(), { time: '07:33' });

    await saveSheetTime('07:38');
    const offered = await waitFor('"Обновить" offered', () => state((r) => r.load === first.load && r.due && r.shown && r.update === 'Обновить'), 60000);
    screenshot(display.display, path.join(SHOT_DIR, 'desktop-sheet-offered.png'));
    const [windowId] = windowsTitled(display.display, 'График ЛМ-2');
    execFileSync('xdotool', ['mousemove', '--window', String(windowId), String(Math.round(offered.x)), String(Math.round(offered.y)), 'click', '1'],
      { env: { ...process.env, DISPLAY: display.display } });

    const reloaded = await waitFor('the edited sheet in the window', () => state((r) => r.load !== first.load && r.cell === '7.38'), 60000);
    assert.equal(reloaded.due, false, 'nothing left to update');
    assert.deepEqual(await served(), { time: '07:38' });
    const installed = JSON.parse(readFileSync(path.join(program.dataDir, 'web', SHEET), 'utf8'));
    const published = await (await fetch(`${service.origin}/${SHEET}`)).json();
    assert.deepEqual(installed, published);
    assert.ok(installed.events.some((event) => event.t === '07:38' && event.stop === 'monolit'), 'the events follow the table');
    const progress = proxy.reports.filter((r) => r.kind === 'progress').map((r) => r.value);
    assert.equal(Math.max(...progress), 100, `progress ${progress}`);
  } finally {
    await program.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
