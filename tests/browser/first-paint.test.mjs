// The page marks its first painted sheet once, when the table is on screen; the catalog and the
// stop list it preloads are fetched once, not once for the preload and again by the loader.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startViewer, newHostContext } from '../support/browser.mjs';

const MARK = 'nivo-sheet-painted';

let viewer;
before(async () => {
  viewer = await startViewer();
});
after(async () => {
  await viewer?.close();
});

// What the page looked like when the mark was made, seen from inside the page.
const WATCH_MARK = `
window.__firstPaint = [];
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) {
    if (entry.name !== '${MARK}') continue;
    window.__firstPaint.push({
      booting: document.documentElement.classList.contains('booting'),
      tables: document.querySelectorAll('#sheet table').length,
      height: Math.round(document.getElementById('sheet').getBoundingClientRect().height),
    });
  }
}).observe({ type: 'mark', buffered: true });
`;

for (const host of ['desktop', 'browser']) {
  test(`${host}: one mark, made with the sheet's table shown; catalog and stops fetched once`, async () => {
    const context = await newHostContext(viewer.browser, host);
    try {
      await context.addInitScript(WATCH_MARK);
      const page = await context.newPage();
      const warnings = [];
      page.on('console', (message) => { if (/preload/i.test(message.text())) warnings.push(message.text()); });
      await page.goto(viewer.origin);
      await page.waitForFunction((mark) => performance.getEntriesByName(mark).length > 0, MARK, { timeout: 20000 });
      // A few more frames: the mark must not come again.
      await page.evaluate(() => new Promise((resolve) => {
        let frames = 0;
        const next = () => (++frames < 10 ? requestAnimationFrame(next) : resolve());
        requestAnimationFrame(next);
      }));
      const seen = await page.evaluate((mark) => ({
        marks: performance.getEntriesByName(mark).length,
        atMark: window.__firstPaint,
        fetched: performance.getEntriesByType('resource').map((entry) => new URL(entry.name).pathname)
          .filter((name) => name === '/data/index.json' || name === '/data/stops.json').sort(),
      }), MARK);
      assert.equal(seen.marks, 1);
      assert.equal(seen.atMark.length, 1);
      assert.equal(seen.atMark[0].booting, false);
      assert.ok(seen.atMark[0].tables >= 1, 'the sheet table is in the page');
      assert.ok(seen.atMark[0].height > 100, `the sheet is laid out (${seen.atMark[0].height} px)`);
      assert.deepEqual(seen.fetched, ['/data/index.json', '/data/stops.json']);
      assert.deepEqual(warnings, []);
    } finally {
      await context.close();
    }
  });
}
