// Screenshots of the sheet and both map drawings for a person to look at, at a desktop and a phone size.
// Uses the shipped timetables when the bundle has them, else the test page's fixtures.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, launchBrowser, openView, screenshot, SHOT_DIR } from '../sheet-view/harness.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const shipped = fs.existsSync(path.join(ROOT, 'web/data/index.json'));
const data = shipped ? '../../web/data/' : '../../tests/sheet-view/fixtures/';

const VIEWS = [
  { name: 'line', sheet: 'weekdays-203', at: '09:25' },
  { name: 'route13', sheet: 'weekdays-r13-904n', at: '06:00' },
  { name: 'lunches', sheet: 'weekdays-lunches', at: '10:00' },
];
const SIZES = [{ width: 1280, height: 860 }, { width: 390, height: 844 }];

let server;
let chromium;
before(async () => {
  server = await startServer();
  chromium = await launchBrowser();
});
after(async () => {
  await chromium?.close();
  await server?.close();
});

test(`screenshots of the sheet and the map (${shipped ? 'shipped data' : 'fixtures'}) in ${SHOT_DIR}`, async (t) => {
  for (const size of SIZES) {
    for (const view of VIEWS) {
      const { page, errors, close } = await openView(chromium.browser, server.origin, { data, sheet: view.sheet, at: view.at }, size);
      try {
        const shown = await page.evaluate(() => ({
          id: window.sheetView.state.sheet.id,
          markers: window.sheetView.map.hitPoints.length,
          rows: document.querySelectorAll('#sheet tbody tr').length,
        }));
        assert.equal(shown.id, view.sheet);
        assert.ok(shown.rows > 0, `${view.name}: the sheet has rows`);
        if (view.name !== 'lunches') assert.ok(shown.markers > 0, `${view.name}: trams on the map`);
        const file = await screenshot(page, `${view.name}-${size.width}x${size.height}`);
        assert.ok(fs.statSync(file).size > 10000, `${file} has content`);
        assert.deepEqual(errors, []);
        t.diagnostic(`screenshot: ${file}`);
      } finally {
        await close();
      }
    }
  }
});
