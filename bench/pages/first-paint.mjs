// Time from navigation to the first painted sheet (the page's "nivo-sheet-painted" mark), cold:
// a fresh browser context for every visit.
//   node bench/pages/first-paint.mjs     (RUNS=3; needs build/nivo-lm2, build/nivo-lm2-service,
//   `npm install` in tests/, /usr/bin/chromium and nginx)
// (a) the program's own origin, headless, no throttling (target < 500 ms);
// (b) the service's public site over an emulated slow mobile link (target < 2500 ms);
// (c) the peer: nginx with gzip_static serving the very bytes the service serves, same link.
// Both sites serve web/ of this tree (the program through NIVO_WEB_ROOT, the service through
// --site), so the figures follow the pages as edited. Rounds alternate the order of (b) and (c).
// The byte counts (Chromium's transferSize, document and every resource up to the mark) follow
// each figure. The service's very first visit, which compresses every file it sends, is printed
// apart. Everything runs on loopback. Figures move with the machine's load: run it on an idle one.
import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, writeFile, rm, chmod } from 'node:fs/promises';
import { gzipSync, constants as zlib } from 'node:zlib';
import { tmpdir } from 'node:os';
import { createServer } from 'node:net';
import path from 'node:path';
import { launchBrowser, newHostContext, startProgram, WEB_DIR } from '../../tests/support/browser.mjs';
import { startService } from '../../tests/support/service.mjs';

const RUNS = Number(process.env.RUNS || 3);
const MARK = 'nivo-sheet-painted';
const PROGRAM_TARGET_MS = 500;
const SITE_TARGET_MS = 2500;
// Chromium's "Fast 3G": 1.6 Mbit/s down, 750 kbit/s up, 150 ms round trip.
const SLOW_LINK = { offline: false, latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 750e3 / 8 };
const DESKTOP = { width: 1280, height: 860 };
const PHONE = { width: 390, height: 844 };

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The files of the service's page manifest, as the service sends them, with a .gz copy of each.
async function mirrorSite(origin, dir) {
  const manifest = await (await fetch(`${origin}/download/web.json`)).json();
  const files = Object.keys(manifest.files || {});
  if (!files.includes('index.html')) throw new Error('the service manifest has no index.html');
  for (const file of files) {
    const response = await fetch(`${origin}/${file}`, { headers: { 'accept-encoding': 'identity' } });
    if (!response.ok) throw new Error(`${file}: ${response.status}`);
    const body = Buffer.from(await response.arrayBuffer());
    const target = path.join(dir, file);
    await mkdir(path.dirname(target), { recursive: true });
    await writeFile(target, body);
    await writeFile(`${target}.gz`, gzipSync(body, { level: zlib.Z_BEST_COMPRESSION }));
  }
  return files.length;
}

async function startNginx(work, siteDir) {
  const port = await freePort();
  const conf = path.join(work, 'nginx.conf');
  await writeFile(conf, `worker_processes 1;
pid ${work}/nginx.pid;
error_log ${work}/error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path ${work}/body;
  proxy_temp_path ${work}/proxy;
  fastcgi_temp_path ${work}/fastcgi;
  uwsgi_temp_path ${work}/uwsgi;
  scgi_temp_path ${work}/scgi;
  include /etc/nginx/mime.types;
  types { text/javascript js; application/json json; }
  sendfile on;
  gzip_static on;
  server {
    listen 127.0.0.1:${port};
    root ${siteDir};
    add_header cache-control no-cache;
  }
}
`);
  const child = spawn('nginx', ['-c', conf], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const origin = `http://127.0.0.1:${port}`;
  for (let attempt = 0; ; attempt++) {
    try {
      if ((await fetch(`${origin}/index.html`)).ok) break;
    } catch {
      // not listening yet
    }
    if (attempt > 50) throw new Error(`nginx did not start\n${stderr}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return {
    origin,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

// One cold visit: milliseconds from navigation start to the mark, and the bytes received by then.
async function visit(browser, { origin, host, link, viewport }) {
  const context = await newHostContext(browser, host, { viewport });
  try {
    const page = await context.newPage();
    if (link) {
      const cdp = await context.newCDPSession(page);
      await cdp.send('Network.enable');
      await cdp.send('Network.setCacheDisabled', { cacheDisabled: false });
      await cdp.send('Network.emulateNetworkConditions', link);
    }
    await page.goto(`${origin}/`, { waitUntil: 'commit' });
    await page.waitForFunction((mark) => performance.getEntriesByName(mark).length > 0, MARK, { timeout: 60000, polling: 20 });
    return await page.evaluate((mark) => {
      const at = performance.getEntriesByName(mark)[0].startTime;
      const entries = [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')];
      const bytes = entries.filter((entry) => entry.responseEnd <= at).reduce((sum, entry) => sum + entry.transferSize, 0);
      return { ms: at, bytes, requests: entries.filter((entry) => entry.responseEnd <= at).length };
    }, MARK);
  } finally {
    await context.close();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${Math.round(value)} ms`;
const kB = (bytes) => `${(bytes / 1000).toFixed(1)} kB`;

const work = await mkdtemp(path.join(tmpdir(), 'nivo-first-paint-'));
await chmod(work, 0o755);
const siteDir = path.join(work, 'site');
const service = await startService({ args: ['--site', WEB_DIR] });
const program = await startProgram({ webRoot: WEB_DIR });
let nginx = null;
let browser = null;
try {
  const fileCount = await mirrorSite(service.origin, siteDir);
  await chmod(siteDir, 0o755);
  nginx = await startNginx(work, siteDir);
  browser = await launchBrowser();
  const origins = {
    program: { origin: program.origin.replace(/\/$/, ''), host: 'desktop', link: null, viewport: DESKTOP },
    service: { origin: service.origin, host: 'browser', link: SLOW_LINK, viewport: PHONE },
    nginx: { origin: nginx.origin, host: 'browser', link: SLOW_LINK, viewport: PHONE },
  };
  console.log(`site: ${fileCount} files; link for service and nginx: 1.6 Mbit/s down, 150 ms round trip, ${PHONE.width}x${PHONE.height}; program ${DESKTOP.width}x${DESKTOP.height}`);
  // The service compresses each file on its first request; this first visit pays for that and
  // is shown apart, the rounds below see the compressed copies.
  const cold = await visit(browser, origins.service);
  console.log(`service, first visit after start (compressing as it serves): ${ms(cold.ms)} (${kB(cold.bytes)})`);
  const results = { program: [], service: [], nginx: [] };
  for (let run = 0; run < RUNS; run++) {
    const order = run % 2 === 0 ? ['program', 'service', 'nginx'] : ['nginx', 'service', 'program'];
    const line = [];
    for (const name of order) {
      const result = await visit(browser, origins[name]);
      results[name].push(result);
      line.push(`${name} ${ms(result.ms)} (${kB(result.bytes)}, ${result.requests} requests)`);
    }
    console.log(`run ${run + 1}: ${line.join('; ')}`);
  }
  const mid = Object.fromEntries(Object.entries(results).map(([name, list]) => [name, {
    ms: median(list.map((r) => r.ms)),
    bytes: median(list.map((r) => r.bytes)),
  }]));
  console.log(`bytes up to the mark (median): program ${kB(mid.program.bytes)}, service ${kB(mid.service.bytes)}, nginx ${kB(mid.nginx.bytes)}`);
  console.log(`first painted sheet (median of ${RUNS}): program ${ms(mid.program.ms)} (target < ${PROGRAM_TARGET_MS}); ` +
    `service on the slow link ${ms(mid.service.ms)} (target < ${SITE_TARGET_MS}); nginx gzip_static ${ms(mid.nginx.ms)}; ` +
    `ratio service/nginx ${(mid.service.ms / mid.nginx.ms).toFixed(2)}x (target <= 1.00)`);
} finally {
  await browser?.close().catch(() => {});
  await nginx?.stop();
  await program.stop();
  await service.stop();
  await rm(work, { recursive: true, force: true });
}
