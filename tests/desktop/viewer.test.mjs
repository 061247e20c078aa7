// The viewer in the real desktop window (WebKitGTK under Xvfb) against the real service: the sheet
// and the map painted, and a page update from the service's published site, pressed with the mouse.
// The page copy carries the probe of site-probe.mjs.
import assert from 'node:assert/strict';
import { after, before, test as nodeTest } from 'node:test';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { colorShare, screenshot, sleep, startDisplay, startProgram, tempDir, waitFor, windowsTitled } from './harness.mjs';
import { makeWebRoot, REPO_ROOT, WEB_DIR } from '../support/browser.mjs';
import { pageWithProbe, startRecordingProxy } from './site-probe.mjs';

const SERVICE_MODULE = path.join(REPO_ROOT, 'tests', 'support', 'service.mjs');
const SERVICE_BINARY = process.env.NIVO_SERVICE_BINARY || path.join(REPO_ROOT, 'build', 'nivo-lm2-service');
const missing = existsSync(SERVICE_MODULE) && existsSync(SERVICE_BINARY) ? false : 'the service is not built yet';
const test = (name, fn) => nodeTest(name, { skip: missing }, fn);
const SHOT_DIR = path.join(REPO_ROOT, 'test-results', 'viewer');
const TITLE = 'График ЛМ-2';

let display;
let service;
let proxy;
let webRoot;
let site;
before(async () => {
  if (missing) return;
  const { startService } = await import(SERVICE_MODULE);
  display = await startDisplay();
  // The service's site is the same page copy as the program's, so nothing differs until the test publishes.
  // Timetables included: the program's manifest covers only its page copy, the service's its whole site.
  webRoot = await makeWebRoot({ 'index.html': pageWithProbe('v1') });
  site = await makeWebRoot({ 'index.html': pageWithProbe('v1') });
  for (const root of [webRoot, site]) cpSync(path.join(WEB_DIR, 'data'), path.join(root, 'data'), { recursive: true });
  service = await startService({ args: ['--site', site] });
  proxy = await startRecordingProxy(service.origin);
  mkdirSync(SHOT_DIR, { recursive: true });
});
after(async () => {
  await proxy?.close();
  await service?.stop();
  display?.stop();
  for (const dir of [webRoot, site]) if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the window paints the sheet and the map; a published site is installed with the update button', async () => {
  const root = tempDir();
  const program = startProgram({ display: display.display, remote: { base: proxy.base }, root, webRoot });
  try {
    const ready = (r) => r.kind === 'state' && r.version === 'v1' && r.booted && r.exit === '203' && r.painted > 100;
    await waitFor('the first painted sheet', () => proxy.latest(ready), 60000);
    const first = proxy.latest(ready);
    await sleep(1200);
    const later = proxy.latest(ready);
    assert.notEqual(first.clock, later.clock, 'the clock runs');
    assert.equal(later.due, false, 'nothing to update yet');
    const [windowId] = await waitFor('the window', () => windowsTitled(display.display, TITLE));
    const shot = screenshot(display.display, path.join(SHOT_DIR, 'desktop-window.png'));
    assert.ok(colorShare(shot, '#ffffff') > 0.1, `the paper sheet is painted in ${shot}`);
    assert.ok(colorShare(shot, '#121c26') > 0.05, `the map and panels are painted in ${shot}`);

    // The service publishes a changed site.
    mkdirSync(path.join(service.dataDir, 'site'), { recursive: true });
    writeFileSync(path.join(service.dataDir, 'site', 'index.html'), pageWithProbe('v2'));
    const offered = await waitFor('"Обновить" offered', () => proxy.latest((r) => r.kind === 'state' && r.version === 'v1' && r.due && r.shown && r.update === 'Обновить'), 60000);
    screenshot(display.display, path.join(SHOT_DIR, 'desktop-update-offered.png'));

    execFileSync('xdotool', ['mousemove', '--window', String(windowId), String(Math.round(offered.x)), String(Math.round(offered.y)), 'click', '1'],
      { env: { ...process.env, DISPLAY: display.display } });
    await waitFor('the new pages', () => proxy.latest((r) => r.kind === 'state' && r.version === 'v2' && r.booted && r.exit === '203'), 60000);
    const progress = proxy.reports.filter((r) => r.kind === 'progress' && r.version === 'v1').map((r) => r.value);
    assert.ok(progress.length >= 1, 'progress reported');
    assert.equal(Math.max(...progress), 100, `progress ${progress}`);
    assert.equal(readFileSync(path.join(program.dataDir, 'web', 'index.html'), 'utf8'), pageWithProbe('v2'));
  } finally {
    await program.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
