// Idle cost of the main page: CPU time (user + system, from /proc) of all the program's processes,
// the web view's helpers included, over a quiet stretch with the viewer shown in the window under
// Xvfb, against Chromium in app mode showing the same page from the same local server, in the same
// run. Rounds alternate between the two; the figures are medians.
//   node bench/desktop/idle.mjs      (NIVO_BINARY; ROUNDS=3, IDLE_SECONDS=60, SETTLE=5, LOCAL_HOUR=9)
// Both run in a time zone where the local hour is LOCAL_HOUR, so that trams are out on the line
// whenever the benchmark runs (an empty LOCAL_HOUR keeps the machine's zone).
// The page bundle gets one probe in front of app.js that reports when the boot screen is lifted;
// reports reach a loopback fake remote through the program's relay, nothing leaves the machine.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { sleep, startDisplay, startFakeRemote, startProgram, tempDir } from '../../tests/desktop/harness.mjs';
import { makeWebRoot, WEB_DIR } from '../../tests/support/browser.mjs';

const ROUNDS = Number(process.env.ROUNDS || 3);
const SPAN_S = Number(process.env.IDLE_SECONDS || 60);
const SETTLE_S = Number(process.env.SETTLE || 5);
const CHROMIUM = process.env.NIVO_CHROMIUM || '/usr/bin/chromium';
const RATIO_TARGET = 0.25;
const CORE_TARGET = 2;
const LOCAL_HOUR = process.env.LOCAL_HOUR ?? '9';
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

const PROBE = `<script>
(function () {
  var root = document.documentElement;
  var watcher = new MutationObserver(function () {
    if (root.classList.contains('booting')) return;
    watcher.disconnect();
    fetch('api/report', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{"kind":"booted"}' });
  });
  watcher.observe(root, { attributes: true, attributeFilter: ['class'] });
})();
</script>`;

// An Etc zone whose local hour is `hour` now; its sign is the reverse of the offset.
function zoneWithHour(hour) {
  let offset = (((Number(hour) - new Date().getUTCHours()) % 24) + 24) % 24;
  if (offset > 14) offset -= 24;
  return offset === 0 ? 'Etc/GMT' : `Etc/GMT${offset > 0 ? '-' : '+'}${Math.abs(offset)}`;
}
const zone = LOCAL_HOUR === '' ? {} : { TZ: zoneWithHour(LOCAL_HOUR) };

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function readStat(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    // fields[0] is the state (stat field 3): utime and stime are stat fields 14 and 15
    return { pid, name, parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

// CPU ticks of the process and all its descendants, by pid.
function treeTicks(root) {
  const all = fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).map((entry) => readStat(Number(entry))).filter(Boolean);
  const tree = new Map();
  const own = all.find((p) => p.pid === root);
  if (own) tree.set(root, own);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) {
      if (!tree.has(p.pid) && tree.has(p.parent)) {
        tree.set(p.pid, p);
        grew = true;
      }
    }
  }
  return tree;
}

// Seconds of CPU per process name over the span, and in all.
async function sampleIdle(root) {
  const before = treeTicks(root);
  await sleep(SPAN_S * 1000);
  const after = treeTicks(root);
  const byName = {};
  let total = 0;
  for (const [pid, p] of after) {
    const used = (p.ticks - (before.get(pid)?.ticks ?? 0)) / TICKS;
    byName[p.name] = (byName[p.name] || 0) + used;
    total += used;
  }
  return { total, byName, processes: after.size };
}

const index = fs.readFileSync(path.join(WEB_DIR, 'index.html'), 'utf8');
const webRoot = await makeWebRoot({ 'index.html': index.replace('<script type="module"', `${PROBE}\n  <script type="module"`) });
const display = await startDisplay({ windowManager: false });
const remote = await startFakeRemote();
const serverRoot = tempDir();
const server = startProgram({ display: display.display, remote, root: serverRoot, webRoot, extraEnv: { NIVO_HEADLESS: '1' } });

async function round(start) {
  remote.reports.length = 0;
  const started = start();
  try {
    await remote.waitReport('booted', 60000);
    await sleep(SETTLE_S * 1000);
    return await sampleIdle(started.pid);
  } finally {
    await started.stop();
  }
}

function startOwn() {
  const root = tempDir();
  const program = startProgram({ display: display.display, remote, root, webRoot, extraEnv: zone });
  return {
    pid: program.child.pid,
    async stop() {
      await program.stop();
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    },
  };
}

function startPeer(origin) {
  const profile = tempDir('nivo-bench-chromium-');
  const child = spawn(CHROMIUM, [
    `--user-data-dir=${profile}`, '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--window-size=1280,860', `--app=${origin}`,
  ], { env: { PATH: process.env.PATH, HOME: profile, DISPLAY: display.display, ...zone }, stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    pid: child.pid,
    async stop() {
      child.kill('SIGTERM');
      await exited;
      await sleep(300);  // its helpers may still be writing the profile
      fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    },
  };
}

function describe(label, samples) {
  const total = median(samples.map((s) => s.total));
  const names = [...new Set(samples.flatMap((s) => Object.keys(s.byName)))];
  const parts = names
    .map((name) => [name, median(samples.map((s) => s.byName[name] || 0))])
    .filter(([, seconds]) => seconds > 0)
    .sort((a, b) => b[1] - a[1])
    .map(([name, seconds]) => `${name} ${((100 * seconds) / SPAN_S).toFixed(1)} %`);
  console.log(`${label}: ${total.toFixed(2)} s CPU in ${SPAN_S} s = ${((100 * total) / SPAN_S).toFixed(1)} % of one core `
    + `(median of ${samples.length}: ${samples.map((s) => s.total.toFixed(2)).join(', ')} s); by process: ${parts.join(', ') || 'none'}`);
  return total;
}

try {
  const origin = await new Promise((resolve) => server.child.stdout.once('data', (chunk) => resolve(String(chunk).trim())));
  if (zone.TZ) console.log(`time zone ${zone.TZ}: local time ${new Date().toLocaleTimeString('ru', { timeZone: zone.TZ })}`);
  const samples = { own: [], peer: [] };
  for (let i = 0; i < ROUNDS; i += 1) {
    const order = i % 2 === 0 ? ['own', 'peer'] : ['peer', 'own'];
    for (const who of order) samples[who].push(await round(who === 'own' ? startOwn : () => startPeer(origin)));
  }
  const own = describe('nivo-lm2 window', samples.own);
  const peer = describe('chromium --app', samples.peer);
  console.log(`idle CPU nivo-lm2 / chromium ${(own / peer).toFixed(2)} (target ≤ ${RATIO_TARGET}), `
    + `nivo-lm2 ${((100 * own) / SPAN_S).toFixed(2)} % of one core (target < ${CORE_TARGET} %)`);
} finally {
  server.child.stdout.resume();
  await server.stop();
  await remote.close();
  display.stop();
  fs.rmSync(serverRoot, { recursive: true, force: true });
  fs.rmSync(webRoot, { recursive: true, force: true });
}
