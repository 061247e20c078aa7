// The desk camera in the window: the program's own page is asked about once
// with a native dialog, the answer is kept in the data directory, and closing
// the dialog refuses only this once.  WebKit's made-up camera stands in for a
// real one (NIVO_FAKE_CAMERA=1).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  screenshot, sleep, startDisplay, startFakeRemote, startProgram, tempDir, waitFor, windowsTitled,
} from './harness.mjs';

const TITLE = 'График ЛМ-2';
const SHOT_DIR = path.resolve(import.meta.dirname, '..', '..', 'test-results', 'camera');
let display;
let remote;

before(async () => {
  display = await startDisplay();
  remote = await startFakeRemote();
  fs.mkdirSync(SHOT_DIR, { recursive: true });
});
after(async () => {
  await remote.close();
  display.stop();
});

function x11(...args) {
  return execFileSync(args[0], args.slice(1), {
    env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8',
  });
}

// The program's dialog window, or 0 while none is shown.
function permissionDialog() {
  for (const id of windowsTitled(display.display, TITLE)) {
    if (x11('xprop', '-id', String(id), '_NET_WM_WINDOW_TYPE').includes('_NET_WM_WINDOW_TYPE_DIALOG')) {
      return id;
    }
  }
  return 0;
}

// The main window's area of the screen, the dialog over it included.
function shotOfWindow(file) {
  const main = windowsTitled(display.display, TITLE).find((id) => id !== permissionDialog());
  const info = x11('xwininfo', '-id', String(main));
  const [x, y, width, height] = ['Absolute upper-left X', 'Absolute upper-left Y', 'Width', 'Height']
    .map((name) => Number(info.match(new RegExp(`${name}:\\s+(\\d+)`))[1]));
  screenshot(display.display, file);
  execFileSync('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', file]);
  assert.deepEqual([width, height], [1280, 860]);
}

async function answerDialog(key) {
  const id = await waitFor('the permission dialog', permissionDialog);
  await sleep(300);  // painted, for the picture and the key
  x11('xdotool', 'windowactivate', '--sync', String(id));
  x11('xdotool', 'key', '--clearmodifiers', key);
  await waitFor('the dialog gone', () => permissionDialog() === 0, 5000);
  return id;
}

async function cameraRun(root, env, during = async () => {}) {
  remote.reports.length = 0;
  remote.setScenario({ name: 'camera' });
  const program = startProgram({ display: display.display, remote, root, extraEnv: env });
  try {
    await during(program);
    const report = await remote.waitReport('camera', 30000);
    return { outcome: report.outcome, dialogSeen: permissionDialog() !== 0 };
  } finally {
    await program.stop();
  }
}

const answersOf = (root) => {
  const file = path.join(root, 'data', 'permissions');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null;
};

test('the camera is asked about once; an allowed camera opens without asking again', async () => {
  const root = tempDir();
  const fake = { NIVO_FAKE_CAMERA: '1' };
  const first = await cameraRun(root, fake, async () => {
    await waitFor('the permission dialog', permissionDialog, 30000);
    await sleep(300);
    shotOfWindow(path.join(SHOT_DIR, 'camera-prompt.png'));
    await answerDialog('Return');
  });
  assert.deepEqual(first.outcome, { ok: true, tracks: 1 });
  assert.equal(answersOf(root), 'camera allowed\n');

  const again = await cameraRun(root, fake);
  assert.deepEqual(again.outcome, { ok: true, tracks: 1 });
  assert.equal(again.dialogSeen, false);
});

test('closing the dialog refuses this once; a refusal is remembered', async () => {
  const root = tempDir();
  const fake = { NIVO_FAKE_CAMERA: '1' };
  const closed = await cameraRun(root, fake, () => answerDialog('Escape'));
  assert.deepEqual(closed.outcome, { ok: false, name: 'NotAllowedError' });
  assert.equal(answersOf(root), null);

  // Asked again; "Запретить" is the first button, one Shift+Tab from the default.
  const refused = await cameraRun(root, fake, async () => {
    const id = await waitFor('the permission dialog', permissionDialog, 30000);
    await sleep(300);
    x11('xdotool', 'windowactivate', '--sync', String(id));
    x11('xdotool', 'key', '--clearmodifiers', 'shift+Tab', 'space');
  });
  assert.deepEqual(refused.outcome, { ok: false, name: 'NotAllowedError' });
  assert.equal(answersOf(root), 'camera denied\n');

  const later = await cameraRun(root, fake);
  assert.deepEqual(later.outcome, { ok: false, name: 'NotAllowedError' });
  assert.equal(later.dialogSeen, false);
});

test('without a camera the page hears a failure and nobody is asked', async () => {
  const root = tempDir();
  let dialogs = 0;
  const run = await cameraRun(root, {}, async () => {
    await remote.waitReport('loaded');
    const end = Date.now() + 2000;
    while (Date.now() < end && !remote.reportsOf('camera').length) {
      if (permissionDialog()) dialogs++;
      await sleep(100);
    }
  });
  assert.equal(run.outcome.ok, false);
  assert.equal(dialogs, 0);
  assert.equal(answersOf(root), null);
});
