// Sign-in against its floor, in one run: one password verification at the service's cost
// (bench_password_hash), login.php called directly, and the page's own sign-in dialog in
// Chromium on the program's origin (the program relays to the service). Each figure is a
// median over RUNS rounds of SIGN_INS sign-ins; the summary line gives what sign-in adds to
// one hash (target: a few milliseconds).
// The service's sign-in throttle allows 10 sign-ins a pair in 10 minutes and 20 failures an
// address, so every round and path signs in as an account of its own, and unknown names vary.
//   node bench/service/sign-in.mjs   (RUNS=3, SIGN_INS=5; needs build/nivo-lm2,
//   build/nivo-lm2-service and build-bench/bench/service/bench_password_hash)
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { REPO_ROOT, WEB_DIR, launchBrowser, newHostContext, startProgram } from '../../tests/support/browser.mjs';
import { startService } from '../../tests/support/service.mjs';

const RUNS = Number(process.env.RUNS || 3);
const SIGN_INS = Math.min(Number(process.env.SIGN_INS || 5), 6);
const PASSWORD = 'Benchpass1';
const account = (path, round) => `bench-${path}${round}`;
const hashBench = process.env.NIVO_HASH_BENCH ||
  path.join(REPO_ROOT, 'build-bench', 'bench', 'service', 'bench_password_hash');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

function hashTime() {
  return Number(execFileSync(hashBench, [String(SIGN_INS)], { encoding: 'utf8' }).trim());
}

async function directSignIns(origin, name, { known }) {
  const times = [];
  for (let i = 0; i < SIGN_INS; ++i) {
    const started = performance.now();
    const response = await fetch(`${origin}/api/login.php`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: known ? name : `${name}-${i}`, password: PASSWORD }),
    });
    await response.arrayBuffer();
    times.push(performance.now() - started);
    const expected = known ? 200 : 401;
    if (response.status !== expected) throw new Error(`login.php answered ${response.status}`);
  }
  return median(times);
}

// From the dialog's submit to the signed-in name on the profile button, timed in the page.
async function pageSignIns(browser, origin, name) {
  const context = await newHostContext(browser, 'desktop');
  const page = await context.newPage();
  await page.goto(origin);
  await page.waitForSelector('#login-btn');
  const times = [];
  for (let i = 0; i < SIGN_INS; ++i) {
    await page.click('#login-btn');
    await page.fill('#login-modal input[name="name"]', name);
    await page.fill('#login-modal input[name="password"]', PASSWORD);
    const signedIn = page.evaluate((name) => new Promise((resolve) => {
      const form = document.querySelector('#login-modal form');
      let started = 0;
      form.addEventListener('submit', () => { started = performance.now(); }, { capture: true, once: true });
      const check = () => {
        const button = document.getElementById('profile-btn');
        if (started && button && !button.hidden && button.textContent === name) resolve(performance.now() - started);
        else requestAnimationFrame(check);
      };
      check();
    }), name);
    await page.click('#login-modal button[type="submit"]');
    times.push(await signedIn);
    await page.click('#login-btn');
    await page.waitForFunction(() => document.getElementById('profile-btn')?.hidden !== false);
  }
  await context.close();
  return median(times);
}

const users = [];
for (let round = 1; round <= RUNS; ++round) {
  for (const path of ['direct', 'page']) users.push({ name: account(path, round), password: PASSWORD });
}
const service = await startService({ users });
const program = await startProgram({ webRoot: WEB_DIR, remoteApi: service.origin });
const browser = await launchBrowser();
const rounds = { hash: [], known: [], unknown: [], page: [] };
try {
  for (let round = 1; round <= RUNS; ++round) {
    rounds.hash.push(hashTime());
    rounds.known.push(await directSignIns(service.origin, account('direct', round), { known: true }));
    rounds.unknown.push(await directSignIns(service.origin, `nobody${round}`, { known: false }));
    rounds.page.push(await pageSignIns(browser, program.origin, account('page', round)));
    console.log(`round ${round}: hash ${ms(rounds.hash.at(-1))}, login.php ${ms(rounds.known.at(-1))}, ` +
      `unknown name ${ms(rounds.unknown.at(-1))}, page through the program ${ms(rounds.page.at(-1))}`);
  }
} finally {
  await browser.close().catch(() => {});
  await program.stop();
  await service.stop();
}
const hash = median(rounds.hash);
const added = (figure) => `${ms(median(figure))} (hash + ${ms(median(figure) - hash)})`;
console.log(`sign-in: one hash ${ms(hash)}; login.php ${added(rounds.known)}; unknown name ${added(rounds.unknown)}; ` +
  `page dialog through the program ${added(rounds.page)}`);
