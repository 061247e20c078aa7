// The viewer in the real desktop window (WebKitGTK under Xvfb) against the real service: the sheet
// and the map painted, and a page update from the service's published site, pressed with the mouse.
// The page copy carries a probe that reports what it sees through the API relay; a loopback proxy
// in front of the service keeps those reports and passes everything else on.
import assert from 'node:assert/strict';
import { after, before, test as nodeTest } from 'node:test';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { colorShare, screenshot, sleep, startDisplay, startProgram, tempDir, waitFor, windowsTitled } from './harness.mjs';
import { makeWebRoot, REPO_ROOT, WEB_DIR } from '../support/browser.mjs';

const SERVICE_MODULE = path.join(REPO_ROOT, 'tests', 'support', 'service.mjs');
const SERVICE_BINARY = process.env.NIVO_SERVICE_BINARY || path.join(REPO_ROOT, 'build', 'nivo-lm2-service');
const missing = existsSync(SERVICE_MODULE) && existsSync(SERVICE_BINARY) ? false : 'the service is not built yet';
const test = (name, fn) => nodeTest(name, { skip: missing }, fn);
const SHOT_DIR = path.join(REPO_ROOT, 'test-results', 'viewer');
const TITLE = 'График ЛМ-2';

const probe = (version) => `<script>
(function () {
  var send = function (data) {
    data.version = '${version}';
    fetch('api/report', { method: 'POST', keepalive: true, headers: { 'content-type': 'application/json' }, body: JSON.stringify(data) }).catch(function () {});
  };
  var progress = window.__nivoDesktopProgress;
  if (typeof progress === 'function') {
    window.__nivoDesktopProgress = function (value) { send({ kind: 'progress', value: value }); return progress.apply(this, arguments); };
  }
  setInterval(function () {
    var button = document.getElementById('update-btn');
    var rect = button.getBoundingClientRect();
    var canvas = document.getElementById('map');
    var painted = 0;
    if (canvas.width > 0) {
      var data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      for (var i = 3; i < data.length; i += 4 * 101) if (data[i] > 0) painted++;
    }
    var exit = document.querySelector('#sheet .sheet-meta b');
    send({ kind: 'state', booted: !document.documentElement.classList.contains('booting'),
      clock: document.getElementById('clock').textContent, exit: exit ? exit.textContent : '', painted: painted,
      update: button.textContent, due: button.classList.contains('is-due'), shown: getComputedStyle(button).display !== 'none',
      x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 });
    // The page checks every 30 s by itself; the host's hook keeps the test short.
    if (window.__nivoCheckUpdate && !button.classList.contains('is-due')) window.__nivoCheckUpdate();
  }, 500);
})();
</script>
`;

const pageWithProbe = (version) => readFileSync(path.join(WEB_DIR, 'index.html'), 'utf8')
  .replace('<script type="module"', `${probe(version)}  <script type="module"`);

// Forwards every request to the service, keeping the probe's reports.
async function startRecordingProxy(target) {
  const reports = [];
  const server = http.createServer((request, response) => {
    if (request.method === 'POST' && request.url === '/api/report') {
      let body = '';
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        try { reports.push(JSON.parse(body)); } catch { /* a cut report */ }
        response.writeHead(200, { 'content-type': 'application/json' }).end('{}');
      });
      return;
    }
    const url = new URL(request.url, target);
    const upstream = http.request(url, { method: request.method, headers: { ...request.headers, host: url.host } }, (answer) => {
      response.writeHead(answer.statusCode, answer.headers);
      answer.pipe(response);
    });
    upstream.on('error', () => response.writeHead(502).end());
    request.pipe(upstream);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    reports,
    latest: (predicate) => [...reports].reverse().find(predicate),
    close: () => { server.closeAllConnections(); return new Promise((resolve) => server.close(resolve)); },
  };
}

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
