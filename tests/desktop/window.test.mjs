// The window: painted with the page, the right size and title, and a second
// start that raises it instead of opening another.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  activeWindow, colorShare, minimize, screenshot, startDisplay, startFakeRemote, startProgram,
  tempDir, waitFor, windowState, windowsTitled, sleep,
} from './harness.mjs';

const TITLE = 'График ЛМ-2';
const PAGE_COLOR = '#2a9d8f';
let display;
let remote;

// The program's exit, or 'timeout'; the timer does not keep the test running.
function exitWithin(program, ms) {
  return Promise.race([program.exited, new Promise((resolve) => setTimeout(resolve, ms, 'timeout').unref())]);
}
const artifacts = process.env.NIVO_DESKTOP_ARTIFACTS || tempDir('nivo-desktop-shots-');

before(async () => {
  display = await startDisplay();
  remote = await startFakeRemote();
});
after(async () => {
  await remote.close();
  display.stop();
});

test('the window shows the painted page at its default size', async () => {
  const program = startProgram({ display: display.display, remote, root: tempDir() });
  try {
    await remote.waitReport('loaded');
    const [id] = await waitFor('the window', () => windowsTitled(display.display, TITLE));
    const state = windowState(display.display, id);
    assert.equal(state.mapState, 'IsViewable');
    assert.deepEqual([state.width, state.height], [1280, 860]);

    // The page's own colour must cover the window, not white or the
    // background shown before the first paint.
    await sleep(300);
    const shot = screenshot(display.display, path.join(artifacts, 'window.png'));
    const pageShare = colorShare(shot, PAGE_COLOR);
    const screenShare = (1280 * 860) / (1600 * 1000);
    assert.ok(pageShare > screenShare * 0.8, `page colour covers ${pageShare} of ${shot}`);
    assert.ok(colorShare(shot, '#ffffff') < 0.05, `white area in ${shot}`);
  } finally {
    await program.stop();
  }
});

test('a second start raises the minimised first window and exits 0', async () => {
  const root = tempDir();
  const first = startProgram({ display: display.display, remote, root });
  try {
    remote.reports.length = 0;
    await remote.waitReport('loaded');
    const [id] = await waitFor('the window', () => windowsTitled(display.display, TITLE));
    minimize(display.display, id);
    await waitFor('the window minimised', () => windowState(display.display, id).hidden);

    const second = startProgram({ display: display.display, remote, root });
    const outcome = await exitWithin(second, 10000);
    assert.deepEqual(outcome, { code: 0, signal: null });
    assert.equal(second.stderr(), '');

    await waitFor('the first window raised', () => {
      const state = windowState(display.display, id);
      return state.mapState === 'IsViewable' && !state.hidden && activeWindow(display.display) === id;
    }, 5000);
    assert.equal(windowsTitled(display.display, TITLE).length, 1);
    assert.equal(first.child.exitCode, null);
  } finally {
    await first.stop();
  }
});
