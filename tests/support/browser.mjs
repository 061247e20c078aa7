// Browser test harness: the real program in headless mode, Debian's Chromium driven by Playwright.
//
//   const program = await startProgram({ webRoot });   // { origin, dataDir, stop() }
//   const browser = await launchBrowser();              // a Playwright Browser with a fresh profile
//   const webRoot = await makeWebRoot({ 'js/app.js': '...' });  // web/ plus test files
//
// Nothing ever leaves the machine: the remote service is a loopback address.
import { spawn } from 'node:child_process';
import { mkdtemp, rm, cp, mkdir, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const WEB_DIR = path.join(REPO_ROOT, 'web');
export const CHROMIUM = process.env.NIVO_CHROMIUM || '/usr/bin/chromium';
export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];
// Nothing listens on the discard port: remote calls fail fast and stay local.
export const DEAD_REMOTE = 'http://127.0.0.1:9';

// User agents of the three hosts the pages tell apart.
const BASE_AGENT = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36';
export const USER_AGENTS = {
  browser: BASE_AGENT,
  desktop: `${BASE_AGENT} NivoLM2Desktop`,
  app: `${BASE_AGENT} NivoLM2App`,
};

export function programPath() {
  return process.env.NIVO_BINARY || path.join(REPO_ROOT, 'build', 'nivo-lm2');
}

async function tempDir(prefix) {
  return mkdtemp(path.join(tmpdir(), prefix));
}

// A page root holding a copy of web/ overlaid with `files` (relative path → text or Buffer).
// The copy is what the tests change; the program reads it on every request.
export async function makeWebRoot(files = {}, { withWeb = true } = {}) {
  const root = await tempDir('nivo-web-');
  if (withWeb) await cp(WEB_DIR, root, { recursive: true, filter: (source) => !source.startsWith(path.join(WEB_DIR, 'data')) });
  await writeFiles(root, files);
  return root;
}

export async function writeFiles(root, files) {
  for (const [relative, content] of Object.entries(files)) {
    const target = path.join(root, relative);
    await mkdir(path.dirname(target), { recursive: true });
    await writeFile(target, typeof content === 'string' || Buffer.isBuffer(content) ? content : JSON.stringify(content));
  }
}

// Starts the program with its own data directory; resolves once it prints its origin.
export async function startProgram({ webRoot, remoteApi = DEAD_REMOTE, env = {}, timeoutMs = 20000 } = {}) {
  const dataDir = await tempDir('nivo-data-');
  const childEnv = {
    ...process.env,
    NIVO_HEADLESS: '1',
    NIVO_DATA_DIR: dataDir,
    NIVO_REMOTE_API: remoteApi,
    ...env,
  };
  delete childEnv.NIVO_REMOTE_IP;
  if (webRoot) childEnv.NIVO_WEB_ROOT = webRoot;
  else delete childEnv.NIVO_WEB_ROOT;

  const child = spawn(programPath(), [], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const origin = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no origin from the program within ${timeoutMs} ms\n${stderr}`)), timeoutMs);
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`the program ended (${code ?? signal}) before printing its origin\n${stderr}`));
    });
  });
  if (!/^http:\/\/127\.0\.0\.1:\d+\/$/.test(origin)) {
    child.kill('SIGTERM');
    throw new Error(`unexpected origin line: ${origin}`);
  }

  let stopped = false;
  return {
    origin,
    dataDir,
    stderr: () => stderr,
    async stop() {
      if (stopped) return;
      stopped = true;
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
      await rm(dataDir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
}

// A fresh context (own storage and service workers) in the host given by `host`.
export async function newHostContext(browser, host = 'browser', options = {}) {
  return browser.newContext({ userAgent: USER_AGENTS[host], viewport: { width: 1280, height: 860 }, ...options });
}

// Program + browser for one test file; `close` ends both and removes the temporary page root.
export async function startViewer({ files = {}, remoteApi, env } = {}) {
  const webRoot = await makeWebRoot(files);
  const program = await startProgram({ webRoot, remoteApi, env });
  let browser;
  try {
    browser = await launchBrowser();
  } catch (error) {
    await program.stop();
    throw error;
  }
  return {
    program,
    browser,
    webRoot,
    origin: program.origin,
    async close() {
      await browser.close().catch(() => {});
      await program.stop();
      await rm(webRoot, { recursive: true, force: true });
    },
  };
}
