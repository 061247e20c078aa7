// The window's fixed settings, read from outside the program (X properties, screenshots, key
// presses, the page's own reports), and its exit status when the user closes it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_FLAGS, makeWebRoot, WEB_DIR } from '../support/browser.mjs';
import {
  colorShare, sleep, startDisplay, startFakeRemote, startProgram, tempDir, waitFor, windowsTitled,
} from './harness.mjs';

const TITLE = 'График ЛМ-2';
const CLIPBOARD_TEXT = 'выход 13-02 из буфера';

// Paints nothing itself, so the view's own background shows; reports its size and what the
// clipboard holds when asked by a key press (a user gesture, as reading the clipboard needs).
const probePage = `<!doctype html>
<html lang="ru" style="background:transparent"><head><meta charset="utf-8"><title>settings probe</title></head>
<body style="margin:0;background:transparent"><script>
  const report = (kind, data = {}) => fetch('api/report', {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ kind, ...data }),
  }).catch(() => {});
  const size = () => ({ width: innerWidth, height: innerHeight, ratio: devicePixelRatio });
  report('loaded', size());
  addEventListener('keydown', async (event) => {
    if (event.key === 's') report('size', size());
    if (event.key === 'v') {
      try {
        report('clipboard', { text: await navigator.clipboard.readText() });
      } catch (error) {
        report('clipboard', { error: error.name });
      }
    }
  });
</script></body></html>`;

let display;
let remote;
let webRoot;

before(async () => {
  display = await startDisplay();
  remote = await startFakeRemote();
  webRoot = await makeWebRoot({ 'index.html': probePage }, { withWeb: false });
});
after(async () => {
  await remote?.close();
  display?.stop();
  if (webRoot) rmSync(webRoot, { recursive: true, force: true });
});

function x11(command, ...args) {
  return execFileSync(command, args, { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8' });
}

async function openWindow() {
  remote.reports.length = 0;
  const root = tempDir();
  const program = startProgram({ display: display.display, remote, root, webRoot });
  await remote.waitReport('loaded', 30000);
  const [id] = await waitFor('the window', () => {
    const ids = windowsTitled(display.display, TITLE);
    return ids.length ? ids : null;
  }, 30000);
  x11('xdotool', 'windowactivate', '--sync', String(id));
  return { program, id, root };
}

// The page's size as it reports it after a key press: the page zoom shows in it.
async function pageSize(id) {
  const before = remote.reportsOf('size').length;
  x11('xdotool', 'key', 's');
  await waitFor('the size report', () => remote.reportsOf('size').length > before, 5000);
  const { width, height, ratio } = remote.reportsOf('size').at(-1);
  return { width, height, ratio };
}

// The images of _NET_WM_ICON, each as its size and its ARGB values.
function windowIcons(id) {
  const raw = x11('xprop', '-id', String(id), '-notype', '32c', '_NET_WM_ICON');
  const values = raw.includes('=') ? raw.split('=')[1].split(',').map((value) => Number(value.trim())) : [];
  const icons = [];
  for (let at = 0; at + 2 <= values.length;) {
    const [width, height] = values.slice(at, at + 2);
    icons.push({ width, height, argb: values.slice(at + 2, at + 2 + width * height) });
    at += 2 + width * height;
  }
  return icons;
}

// How far, per channel on average, an icon image is from the page icon scaled to its size.
function distanceFromPageIcon({ width, height, argb }) {
  const rgba = execFileSync('convert', [path.join(WEB_DIR, 'favicon.png'), '-resize', `${width}x${height}!`,
    '-depth', '8', 'rgba:-']);
  let sum = 0;
  argb.forEach((value, i) => {
    const shown = [(value >>> 16) & 255, (value >>> 8) & 255, value & 255, value >>> 24];
    const expected = [rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], rgba[i * 4 + 3]];
    shown.forEach((channel, c) => { sum += Math.abs(channel - expected[c]); });
  });
  return sum / (argb.length * 4);
}

// Chromium on the same display owns the clipboard, so the text comes from another program.
async function clipboardFromAnotherProgram(text) {
  const browser = await chromium.launch({
    executablePath: CHROMIUM, headless: false, env: { ...process.env, DISPLAY: display.display },
    args: CHROMIUM_FLAGS.filter((flag) => flag !== '--headless'),
  });
  const context = await browser.newContext();
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: remote.base });
  const page = await context.newPage();
  await page.goto(`${remote.base}/clipboard-owner`);
  await page.evaluate((value) => navigator.clipboard.writeText(value), text);
  return browser;
}

const settings = [
  ['background before and under the page is #0e141b', async ({ id }) => {
    const shot = path.join(tempDir('nivo-shot-'), 'window.png');
    x11('import', '-window', String(id), shot);
    return colorShare(shot, '#0e141b') > 0.95;
  }, true],
  ['minimum size 800 × 600', ({ id }) => {
    const hints = x11('xprop', '-id', String(id), 'WM_NORMAL_HINTS');
    return (hints.match(/minimum size: (\d+) by (\d+)/) || []).slice(1).map(Number);
  }, [800, 600]],
  ['zoom keys and Ctrl+wheel leave the page at 100 %', async ({ id }) => {
    const start = await pageSize(id);
    for (const key of ['ctrl+plus', 'ctrl+equal', 'ctrl+KP_Add', 'ctrl+minus', 'ctrl+0']) x11('xdotool', 'key', key);
    x11('xdotool', 'mousemove', '--window', String(id), '400', '300');
    for (const button of ['4', '4', '5']) x11('xdotool', 'keydown', 'ctrl', 'click', button, 'keyup', 'ctrl');
    await sleep(300);
    const end = await pageSize(id);
    return { start, end, same: JSON.stringify(start) === JSON.stringify(end) };
  }, (value) => value.same && value.end.width === 1280 && value.end.ratio === 1],
  ['developer tools do not open', async ({ id }) => {
    const windowsBefore = (x11('xprop', '-root', '_NET_CLIENT_LIST').match(/0x[0-9a-f]+/gi) || []).length;
    for (const key of ['ctrl+shift+i', 'F12', 'ctrl+shift+c']) x11('xdotool', 'key', key);
    await sleep(1000);
    const windowsAfter = (x11('xprop', '-root', '_NET_CLIENT_LIST').match(/0x[0-9a-f]+/gi) || []).length;
    return { windows: windowsAfter - windowsBefore, page: await pageSize(id) };
  }, { windows: 0, page: { width: 1280, height: 860, ratio: 1 } }],
  ['clipboard reads are granted', async ({ id }) => {
    const other = await clipboardFromAnotherProgram(CLIPBOARD_TEXT);
    try {
      x11('xdotool', 'windowactivate', '--sync', String(id));
      x11('xdotool', 'key', 'v');
      const report = await remote.waitReport('clipboard', 10000);
      return report.text ?? report.error;
    } finally {
      await other.close();
    }
  }, CLIPBOARD_TEXT],
  ['icon: the page icon in the sizes of the program file, for the taskbar', ({ id }) => {
    const icons = windowIcons(id);
    const largest = icons.at(-1);
    return { sizes: icons.map((icon) => icon.width), close: Boolean(largest) && distanceFromPageIcon(largest) < 8 };
  }, { sizes: [16, 24, 32, 48, 64, 128, 256], close: true }],
];

test('the window\'s fixed settings', async () => {
  const window = await openWindow();
  try {
    for (const [name, read, expected] of settings) {
      const actual = await read(window);
      if (typeof expected === 'function') assert.ok(expected(actual), `${name}: ${JSON.stringify(actual)}`);
      else assert.deepEqual(actual, expected, name);
    }
  } finally {
    await window.program.stop();
    rmSync(window.root, { recursive: true, force: true });
  }
});

test('closing the window as a user does ends the program with status 0', async () => {
  const window = await openWindow();
  try {
    // The window manager's close (Alt+F4 in openbox) asks the window to close: WM_DELETE_WINDOW.
    x11('xdotool', 'key', 'alt+F4');
    const outcome = await Promise.race([window.program.exited, sleep(10000).then(() => 'still running')]);
    assert.deepEqual(outcome, { code: 0, signal: null });
  } finally {
    await window.program.stop();
    rmSync(window.root, { recursive: true, force: true });
  }
});
