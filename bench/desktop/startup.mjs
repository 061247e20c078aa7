// Start-up of the desktop program under Xvfb against Chromium in app mode
// showing the same page from the same local server, in the same run:
// median time from process start to the page's load event (seen as the
// page's report reaching the fake remote), and memory after load.
//   node bench/desktop/startup.mjs            (NIVO_BINARY, RUNS=7)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import {
  sleep, startDisplay, startFakeRemote, startProgram, tempDir,
} from '../../tests/desktop/harness.mjs';

const runs = Number(process.env.RUNS || 7);
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function kib(file, field) {
  try {
    const match = fs.readFileSync(file, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

// The process and all its descendants.
function processTree(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; ++i) {
    for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  }
  return tree;
}

function memory(root) {
  const tree = processTree(root);
  return {
    ownRss: kib(`/proc/${root}/status`, 'VmRSS'),
    ownPss: kib(`/proc/${root}/smaps_rollup`, 'Pss'),
    totalRss: tree.reduce((sum, pid) => sum + kib(`/proc/${pid}/status`, 'VmRSS'), 0),
    totalPss: tree.reduce((sum, pid) => sum + kib(`/proc/${pid}/smaps_rollup`, 'Pss'), 0),
    processes: tree.length,
  };
}

async function runOnce(start) {
  remote.reports.length = 0;
  const began = performance.now();
  const run = start();
  await remote.waitReport('loaded', 30000);
  const loadMs = performance.now() - began;
  await sleep(1500);
  const used = memory(run.pid);
  await run.stop();
  return { loadMs, ...used };
}

function summarize(label, samples) {
  const mib = (field) => median(samples.map((sample) => sample[field])) / 1024;
  const result = {
    label,
    loadMs: median(samples.map((sample) => sample.loadMs)),
    ownPssMiB: mib('ownPss'),
    ownRssMiB: mib('ownRss'),
    totalRssMiB: mib('totalRss'),
    totalPssMiB: mib('totalPss'),
    processes: median(samples.map((sample) => sample.processes)),
  };
  console.log(`${label}: first load ${result.loadMs.toFixed(0)} ms (median of ${samples.length}), ` +
    `own PSS ${result.ownPssMiB.toFixed(1)} MiB / RSS ${result.ownRssMiB.toFixed(1)} MiB, ` +
    `all processes PSS ${result.totalPssMiB.toFixed(1)} MiB / RSS ${result.totalRssMiB.toFixed(1)} MiB ` +
    `(${result.processes} processes)`);
  return result;
}

const display = await startDisplay({ windowManager: false });
const remote = await startFakeRemote();

// The peer reads the same page from the program's own server, run headless.
const serverRoot = tempDir();
const server = startProgram({
  display: display.display, remote, root: serverRoot, extraEnv: { NIVO_HEADLESS: '1' },
});
const origin = await new Promise((resolve) => {
  server.child.stdout.once('data', (chunk) => resolve(String(chunk).trim()));
});
const startOwn = () => {
  const root = tempDir();
  const started = startProgram({ display: display.display, remote, root });
  return {
    pid: started.child.pid,
    async stop() {
      await started.stop();
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    },
  };
};
const startPeer = () => {
  const profile = tempDir('nivo-bench-chromium-');
  const child = spawn(chromium, [
    `--user-data-dir=${profile}`, '--no-sandbox', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--window-size=1280,860', `--app=${origin}`,
  ], { env: { PATH: process.env.PATH, HOME: profile, DISPLAY: display.display }, stdio: 'ignore' });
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
};

// Alternating order, so that neither always starts on a warm page cache.
const samples = { own: [], peer: [] };
for (let i = 0; i < runs; ++i) {
  const order = i % 2 === 0 ? ['own', 'peer'] : ['peer', 'own'];
  for (const who of order) samples[who].push(await runOnce(who === 'own' ? startOwn : startPeer));
}
const program = summarize('nivo-lm2', samples.own);
const peer = summarize('chromium --app', samples.peer);

console.log(`\nsummary: first load ${program.loadMs.toFixed(0)} ms (target < 300 ms), UI process PSS `
  + `${program.ownPssMiB.toFixed(1)} MiB (target < 50), all processes PSS ${program.totalPssMiB.toFixed(1)} MiB `
  + '(target < 150)');
console.log(`ratio nivo-lm2 / chromium: load ${(program.loadMs / peer.loadMs).toFixed(2)}, ` +
  `all-process PSS ${(program.totalPssMiB / peer.totalPssMiB).toFixed(2)}, ` +
  `all-process RSS ${(program.totalRssMiB / peer.totalRssMiB).toFixed(2)}`);

server.child.stdout.resume();
await server.stop();
await remote.close();
display.stop();
fs.rmSync(serverRoot, { recursive: true, force: true });
