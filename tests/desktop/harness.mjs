// Runs the real program under Xvfb (with openbox as window manager) against
// a loopback fake of the remote service, and observes it from outside:
// screenshots, X window state, the reports test pages send through the API,
// and the URLs the desktop's default handler was asked to open.
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const pagesDir = path.join(here, 'pages');
export const binary = process.env.NIVO_BINARY ||
  path.resolve(here, '..', '..', 'build', 'nivo-lm2');

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function waitFor(what, probe, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// Xvfb on a display it picks itself, plus openbox.
export async function startDisplay({ windowManager = true } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', () => reject(new Error('Xvfb ended')));
  });
  const display = `:${number}`;
  let wm = null;
  if (windowManager) {
    wm = spawn('openbox', ['--sm-disable'], {
      env: { ...process.env, DISPLAY: display }, stdio: 'ignore',
    });
    await waitFor('openbox', () => rootProperty(display, '_NET_SUPPORTING_WM_CHECK') !== null);
  }
  return {
    display,
    stop() {
      if (wm) wm.kill('SIGKILL');
      xvfb.kill('SIGKILL');
    },
  };
}

function x11(display, command, args) {
  try {
    return execFileSync(command, args, {
      env: { ...process.env, DISPLAY: display }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'],
    });
  } catch {
    return null;
  }
}

// The value part of `xprop -root NAME`, or null when unset.
export function rootProperty(display, name) {
  const out = x11(display, 'xprop', ['-root', name]);
  if (!out || out.includes('not found') || out.includes('no such atom')) return null;
  return out.slice(out.indexOf('=') + 1).trim() || out.trim();
}

export function activeWindow(display) {
  const value = rootProperty(display, '_NET_ACTIVE_WINDOW');
  const match = value && value.match(/0x[0-9a-f]+/i);
  return match ? parseInt(match[0], 16) : 0;
}

// Client windows (as the window manager lists them) titled exactly `title`.
export function windowsTitled(display, title) {
  const list = rootProperty(display, '_NET_CLIENT_LIST') || '';
  const ids = (list.match(/0x[0-9a-f]+/gi) || []).map((hex) => parseInt(hex, 16));
  return ids.filter((id) => {
    const name = x11(display, 'xprop', ['-id', String(id), '_NET_WM_NAME']) || '';
    return name.trim() === `_NET_WM_NAME(UTF8_STRING) = ${JSON.stringify(title)}`;
  });
}

export function windowState(display, id) {
  if (!id) throw new Error('no window id');
  const info = x11(display, 'xwininfo', ['-id', String(id)]) || '';
  const state = info.match(/Map State: (\w+)/);
  const width = info.match(/Width: (\d+)/);
  const height = info.match(/Height: (\d+)/);
  const wmState = x11(display, 'xprop', ['-id', String(id), '_NET_WM_STATE']) || '';
  return {
    mapState: state ? state[1] : '',
    width: width ? Number(width[1]) : 0,
    height: height ? Number(height[1]) : 0,
    hidden: wmState.includes('_NET_WM_STATE_HIDDEN'),
  };
}

export function minimize(display, id) {
  x11(display, 'xdotool', ['windowminimize', '--sync', String(id)]);
}

// A PNG of the whole screen.
export function screenshot(display, file) {
  execFileSync('import', ['-window', 'root', file], { env: { ...process.env, DISPLAY: display } });
  return file;
}

// The share of the image's pixels within a small distance of `color`.
export function colorShare(file, color) {
  const out = execFileSync('convert', [file, '-alpha', 'off', '-fuzz', '6%', '-fill', 'white',
    '-opaque', color, '-fill', 'black', '+opaque', 'white', '-format', '%[fx:mean]', 'info:'],
  { encoding: 'utf8' });
  return Number(out.trim());
}

const PUBLISHED_TYPES = { '.mp4': 'video/mp4', '.pdf': 'application/pdf' };

// Media players ask for byte ranges, as the real service answers them.
function sendPublished(req, res, file) {
  const type = PUBLISHED_TYPES[path.extname(req.url)];
  if (type) res.setHeader('content-type', type);
  res.setHeader('accept-ranges', 'bytes');
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
  const bytes = Buffer.from(file);
  if (!range || (!range[1] && !range[2])) {
    res.end(bytes);
    return;
  }
  const first = range[1] ? Number(range[1]) : Math.max(0, bytes.length - Number(range[2]));
  const last = range[1] && range[2] ? Math.min(Number(range[2]), bytes.length - 1) : bytes.length - 1;
  if (first > last) {
    res.writeHead(416, { 'content-range': `bytes */${bytes.length}` }).end();
    return;
  }
  res.writeHead(206, { 'content-range': `bytes ${first}-${last}/${bytes.length}` });
  res.end(bytes.subarray(first, last + 1));
}

// The fake remote service: records every API call, serves a page manifest
// and page files the test publishes.
export async function startFakeRemote() {
  const reports = [];
  const requests = [];
  const published = { manifest: null, files: new Map(), delayMs: 0 };
  let scenario = {};
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', async () => {
      requests.push({ method: req.method, url: req.url });
      if (req.url === '/api/scenario') {
        res.setHeader('content-type', 'application/json');
        res.end(JSON.stringify(scenario));
        scenario = {};  // one run per test; reloads only report
        return;
      }
      if (req.url === '/api/report') {
        try { reports.push(JSON.parse(body)); } catch { reports.push({ invalid: body }); }
        res.setHeader('content-type', 'application/json');
        res.end('{}');
        return;
      }
      if (req.url === '/download/web.json' && published.manifest) {
        res.setHeader('content-type', 'application/json');
        res.end(JSON.stringify(published.manifest));
        return;
      }
      const file = published.files.get(req.url.slice(1));
      if (file !== undefined) {
        if (published.delayMs) await sleep(published.delayMs);
        sendPublished(req, res, file);
        return;
      }
      res.statusCode = 404;
      res.end('{"error":"not found"}');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    reports,
    requests,
    published,
    setScenario(value) { scenario = value; },
    reportsOf(kind) { return reports.filter((r) => r.kind === kind); },
    waitReport(kind, timeoutMs) {
      return waitFor(`report "${kind}"`, () => reports.find((r) => r.kind === kind), timeoutMs);
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// A desktop whose default handler for web and mail links is a recorder.
function recorderDesktop(root) {
  const data = path.join(root, 'xdg-data');
  const config = path.join(root, 'xdg-config');
  const opened = path.join(root, 'opened.txt');
  const script = path.join(root, 'record-open.sh');
  fs.mkdirSync(path.join(data, 'applications'), { recursive: true });
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(data, 'applications', 'recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;' +
    'x-scheme-handler/ftp;\nNoDisplay=true\n');
  fs.writeFileSync(path.join(config, 'mimeapps.list'),
    '[Default Applications]\n' +
    ['http', 'https', 'mailto', 'ftp'].map((s) => `x-scheme-handler/${s}=recorder.desktop`).join('\n') +
    '\n');
  return {
    env: { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config },
    opened() {
      return fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : [];
    },
  };
}

export function tempDir(prefix = 'nivo-desktop-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// The program, started in `root` (its data directory, desktop and home).
export function startProgram({ display, remote, root, webRoot = pagesDir, extraEnv = {} }) {
  const desktop = recorderDesktop(root);
  const env = {
    PATH: process.env.PATH,
    HOME: root,
    DISPLAY: display,
    NIVO_DATA_DIR: path.join(root, 'data'),
    NIVO_WEB_ROOT: webRoot,
    NIVO_REMOTE_API: remote.base,
    NO_AT_BRIDGE: '1',
    ...desktop.env,
    ...extraEnv,
  };
  const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  child.stdout.resume();
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    env,
    desktop,
    exited,
    stderr: () => stderr,
    dataDir: env.NIVO_DATA_DIR,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}
