// The live map paints only when its picture changes. Under a paused clock, stepped a quarter second
// at a time, the map after each step must equal a forced full repaint of the same frame (a resize
// repaints at once), byte for byte, while most frames paint nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startViewer, newHostContext } from '../support/browser.mjs';

const START = Date.UTC(2026, 2, 24, 9, 25, 0);  // a Tuesday morning, trams on both lines
const STEP_MS = 250;
const STEPS = 12;

let viewer;
before(async () => {
  viewer = await startViewer();
});
after(async () => {
  await viewer?.close();
});

// Every map repaint begins by clearing the canvas; the count tells painted frames from skipped ones.
function countMapPaints() {
  window.mapPaints = 0;
  const clear = CanvasRenderingContext2D.prototype.clearRect;
  CanvasRenderingContext2D.prototype.clearRect = function countedClear(...args) {
    if (this.canvas.id === 'map') window.mapPaints += 1;
    return clear.apply(this, args);
  };
}

async function openAt({ line, deviceScaleFactor }) {
  const context = await newHostContext(viewer.browser, 'browser', { deviceScaleFactor, timezoneId: 'UTC' });
  await context.addInitScript(countMapPaints);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.clock.install({ time: START - 20000 });
  await page.goto(viewer.origin);
  await page.waitForFunction(() => !document.documentElement.classList.contains('booting'));
  if (line === '13') await page.click('#line-swap');
  await page.clock.pauseAt(START);
  await page.clock.runFor(100);
  return { page, errors, close: () => context.close() };
}

const paints = (page) => page.evaluate(() => window.mapPaints);
// The canvas's own pixels as a PNG: what the page sees, without the controls laid over the map.
const mapPicture = (page) => page.evaluate(() => document.getElementById('map').toDataURL('image/png'));

for (const view of [{ line: '2', deviceScaleFactor: 1 }, { line: '13', deviceScaleFactor: 2 }]) {
  test(`line ${view.line} at ×${view.deviceScaleFactor}: skipped frames show what a full repaint shows`, async () => {
    const { page, errors, close } = await openAt(view);
    try {
      let painted = 0;
      const seconds = new Set();
      for (let step = 1; step <= STEPS; step += 1) {
        const before = await paints(page);
        await page.clock.runFor(STEP_MS);
        painted += (await paints(page)) - before;
        const clock = await page.evaluate(() => document.getElementById('clock').textContent);
        seconds.add(clock);
        const shown = await mapPicture(page);
        const forced = await paints(page);
        await page.evaluate(() => window.dispatchEvent(new Event('resize')));
        assert.equal(await paints(page), forced + 1, 'the resize repainted the map');
        const repainted = await mapPicture(page);
        assert.ok(shown === repainted, `${clock} (step ${step}): the map differs from a full repaint`);
      }
      // about 15 frames a step: a picture that changes at most once a second paints a few of them
      assert.ok(painted >= 1, 'moving trams were painted');
      assert.ok(painted <= seconds.size, `${painted} paints over ${seconds.size} clock seconds`);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
}
