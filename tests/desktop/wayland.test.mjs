// A second start on a Wayland session: the first instance hears it over the
// data directory's socket and presents its window with the activation token
// the desktop gave the second start.  Runs under Weston's headless backend;
// with NIVO_LOG=1 the first instance says what it did.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startFakeRemote, startProgram, tempDir, waitFor } from './harness.mjs';

const weston = ['/usr/bin/weston', '/usr/local/bin/weston'].find((file) => fs.existsSync(file));
const SOCKET = 'nivo-wayland-test';
let compositor;
let runtimeDir;
let remote;

// The program's exit, or 'timeout'; the timer does not keep the test running.
function exitWithin(program, ms) {
  return Promise.race([program.exited, new Promise((resolve) => setTimeout(resolve, ms, 'timeout').unref())]);
}

before(async () => {
  if (!weston) return;
  runtimeDir = tempDir('nivo-wayland-');
  fs.chmodSync(runtimeDir, 0o700);
  compositor = spawn(weston, ['--backend=headless-backend.so', `--socket=${SOCKET}`, '--idle-time=0',
    '--no-config'], { env: { ...process.env, XDG_RUNTIME_DIR: runtimeDir }, stdio: 'ignore' });
  await waitFor('weston', () => fs.existsSync(path.join(runtimeDir, SOCKET)), 10000);
  remote = await startFakeRemote();
});
after(async () => {
  compositor?.kill('SIGKILL');
  await remote?.close();
});

test('a second start on Wayland has the first window presented with its token', { skip: !weston && 'weston is not installed' }, async () => {
  const root = tempDir();
  const wayland = { WAYLAND_DISPLAY: SOCKET, XDG_RUNTIME_DIR: runtimeDir, GDK_BACKEND: 'wayland', NIVO_LOG: '1' };
  const first = startProgram({ display: undefined, remote, root, extraEnv: wayland });
  try {
    await remote.waitReport('loaded', 30000);
    const presented = () => (first.stderr().match(/second start: window presented.*/g) || []);
    assert.deepEqual(presented(), []);

    const second = startProgram({
      display: undefined, remote, root, extraEnv: { ...wayland, XDG_ACTIVATION_TOKEN: 'token-from-the-desktop' },
    });
    const outcome = await exitWithin(second, 10000);
    assert.deepEqual(outcome, { code: 0, signal: null });
    assert.equal(second.stderr(), '', 'the first instance confirmed');
    await waitFor('the presented line', () => presented().length === 1, 5000);
    assert.deepEqual(presented(), ['second start: window presented with the activation token']);

    const plain = startProgram({ display: undefined, remote, root, extraEnv: wayland });
    assert.deepEqual(await plain.exited, { code: 0, signal: null });
    await waitFor('the second presented line', () => presented().length === 2, 5000);
    assert.equal(presented()[1], 'second start: window presented');
    assert.equal(first.child.exitCode, null);
  } finally {
    await first.stop();
  }
});
