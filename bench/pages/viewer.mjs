// The viewer's frame loop and start-up, in the desktop window and in Chromium side by side.
//   node bench/pages/viewer.mjs     (NIVO_BINARY, RUNS=3, FRAMES=600; needs Xvfb and /usr/bin/chromium)
// A copy of the page bundle gets a probe in front of app.js: it times every call of the frame
// callback `tick` (all trams of the weekday line group at 08:00, drawing, highlight and texts) and
// reports when the boot screen is lifted. Reports reach a loopback fake remote through the
// program's API relay; nothing leaves the machine.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { sleep, startDisplay, startFakeRemote, startProgram, tempDir } from '../../tests/desktop/harness.mjs';
import { makeWebRoot, WEB_DIR } from '../../tests/support/browser.mjs';

const RUNS = Number(process.env.RUNS || 3);
const FRAMES = Number(process.env.FRAMES || 600);
const CHROMIUM = process.env.NIVO_CHROMIUM || '/usr/bin/chromium';
const TICK_TARGET_MS = 2;
const BOOT_TARGET_MS = 500;

const PROBE = `<script>
(function () {
  var report = function (data) {
    fetch('api/report', { method: 'POST', keepalive: true, headers: { 'content-type': 'application/json' }, body: JSON.stringify(data) });
  };
  var root = document.documentElement;
  var watcher = new MutationObserver(function () {
    if (root.classList.contains('booting')) return;
    watcher.disconnect();
    report({ kind: 'booted', at: performance.now() });
    var scrub = document.getElementById('scrub');
    scrub.value = String(8 * 3600);
    scrub.dispatchEvent(new Event('input', { bubbles: true }));
  });
  watcher.observe(root, { attributes: true, attributeFilter: ['class'] });
  var frame = window.requestAnimationFrame.bind(window);
  var times = [];
  var looping = false;
  // Back-to-back ticks in batches of ten: the desktop view's clock counts whole milliseconds.
  var batches = function (tick) {
    var means = [];
    looping = true;
    for (var b = 0; b < 40; b++) {
      var start = performance.now();
      for (var i = 0; i < 10; i++) tick(performance.now());
      means.push((performance.now() - start) / 10);
    }
    looping = false;
    return means.slice(5).sort(function (a, b) { return a - b; });
  };
  window.requestAnimationFrame = function (callback) {
    if (callback.name !== 'tick') return frame(callback);
    if (looping) return 0;
    return frame(function (now) {
      var start = performance.now();
      callback(now);
      if (root.classList.contains('booting') || times.length > ${FRAMES}) return;
      times.push(performance.now() - start);
      if (times.length === ${FRAMES}) {
        var sorted = times.slice(30).sort(function (a, b) { return a - b; });
        var at = function (q) { return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]; };
        var means = batches(callback);
        report({ kind: 'ticks', n: sorted.length, p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1],
          batchP50: means[Math.floor(means.length / 2)], batchP95: means[Math.floor(means.length * 0.95)] });
      }
    });
  };
})();
</script>`;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const index = fs.readFileSync(path.join(WEB_DIR, 'index.html'), 'utf8');
const webRoot = await makeWebRoot({ 'index.html': index.replace('<script type="module"', `${PROBE}\n  <script type="module"`) });
const display = await startDisplay({ windowManager: false });
const remote = await startFakeRemote();

async function measure(label, start) {
  const boots = [];
  let ticks = null;
  for (let run = 0; run < RUNS; run += 1) {
    remote.reports.length = 0;
    const began = performance.now();
    const started = start();
    await remote.waitReport('booted', 30000);
    boots.push(performance.now() - began);
    if (run === 0) ticks = await remote.waitReport('ticks', 60000 + FRAMES * 50);
    await started.stop();
  }
  const boot = median(boots);
  console.log(`${label}: tick in its frame p50 ${ticks.p50.toFixed(3)} ms, p95 ${ticks.p95.toFixed(3)} ms (target < ${TICK_TARGET_MS}), `
    + `max ${ticks.max.toFixed(2)} ms over ${ticks.n} frames; back to back (means of 10) p50 ${ticks.batchP50.toFixed(3)} ms, `
    + `p95 ${ticks.batchP95.toFixed(3)} ms; cold start to first painted sheet ${boot.toFixed(0)} ms (median of ${RUNS}, target < ${BOOT_TARGET_MS})`);
  return { boot, ticks };
}

try {
  const desktop = await measure('desktop window', () => {
    const root = tempDir();
    const program = startProgram({ display: display.display, remote, root, webRoot });
    return { stop: async () => { await program.stop(); fs.rmSync(root, { recursive: true, force: true }); } };
  });

  const serverRoot = tempDir();
  const server = startProgram({ display: display.display, remote, root: serverRoot, webRoot, extraEnv: { NIVO_HEADLESS: '1' } });
  const origin = await new Promise((resolve) => server.child.stdout.once('data', (chunk) => resolve(String(chunk).trim())));
  const peer = await measure('chromium --app', () => {
    const profile = tempDir('nivo-bench-chromium-');
    const child = spawn(CHROMIUM, [
      `--user-data-dir=${profile}`, '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--window-size=1280,860', `--app=${origin}`,
    ], { env: { PATH: process.env.PATH, HOME: profile, DISPLAY: display.display }, stdio: 'ignore' });
    const exited = new Promise((resolve) => child.on('exit', resolve));
    return {
      async stop() {
        child.kill('SIGTERM');
        await exited;
        await sleep(300);
        fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
      },
    };
  });
  console.log(`ratio desktop / chromium: tick p95 ${(desktop.ticks.p95 / peer.ticks.p95).toFixed(2)}, `
  + `back-to-back p95 ${(desktop.ticks.batchP95 / peer.ticks.batchP95).toFixed(2)}, start ${(desktop.boot / peer.boot).toFixed(2)}`);
  server.child.stdout.resume();
  await server.stop();
  fs.rmSync(serverRoot, { recursive: true, force: true });
} finally {
  await remote.close();
  display.stop();
  fs.rmSync(webRoot, { recursive: true, force: true });
}
