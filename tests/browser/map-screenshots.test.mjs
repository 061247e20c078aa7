// Screenshots of the sheet and both map drawings for a person to look at, at a desktop and a phone size,
// each checked first: every tram marker that no later one covers shows its colour on the canvas (labels
// of neighbours may tint the edge a little, the three marker colours stay far apart).
// Uses the shipped timetables when the bundle has them, else the test page's fixtures.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, launchBrowser, openView, screenshot, SHOT_DIR } from '../sheet-view/harness.mjs';
import { markerColor } from '../../web/js/map.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const shipped = fs.existsSync(path.join(ROOT, 'web/data/index.json'));
const data = shipped ? '../../web/data/' : '../../tests/sheet-view/fixtures/';

const VIEWS = [
  { name: 'line', sheet: 'weekdays-203', at: '09:25' },
  { name: 'route13', sheet: 'weekdays-r13-904n', at: '06:00' },
  { name: 'lunches', sheet: 'weekdays-lunches', at: '10:00' },
];
const SIZES = [{ width: 1280, height: 860 }, { width: 390, height: 844 }];
// Markers closer than this overlap; seven pixels left of a centre is inside the disc and clear of the arrow.
const MARKER_SPAN = 22;
const PROBE_DX = -7;

const hexRgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

// Each hit point not covered by a later drawn marker, with the colour its tram must show there.
function uncoveredMarkers(hits, vehicles) {
  const byId = new Map(vehicles.map((vehicle) => [vehicle.id, vehicle]));
  return hits
    .filter((hit, i) => hits.slice(i + 1).every((later) => Math.hypot(later.x - hit.x, later.y - hit.y) >= MARKER_SPAN))
    .map((hit) => ({ ...hit, rgb: hexRgb(markerColor(byId.get(hit.id))) }));
}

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
          hits: window.sheetView.map.hitPoints,
          vehicles: window.sheetView.state.vehicles,
          rows: document.querySelectorAll('#sheet tbody tr').length,
        }));
        assert.equal(shown.id, view.sheet);
        assert.ok(shown.rows > 0, `${view.name}: the sheet has rows`);
        const markers = uncoveredMarkers(shown.hits, shown.vehicles);
        if (view.name !== 'lunches') assert.ok(markers.length > 0, `${view.name}: trams on the map`);
        const pixels = await page.evaluate(([list, dx]) => list.map((m) => window.sheetView.pixel(m.x + dx, m.y)), [markers, PROBE_DX]);
        markers.forEach((marker, i) => {
          const off = Math.max(...marker.rgb.map((value, k) => Math.abs(value - pixels[i][k])));
          assert.ok(off <= 12, `${view.name} ${size.width}: tram ${marker.id} at ${marker.x},${marker.y} is rgb(${pixels[i].slice(0, 3)}), want rgb(${marker.rgb})`);
        });
        const file = await screenshot(page, `${view.name}-${size.width}x${size.height}`);
        assert.deepEqual(errors, []);
        t.diagnostic(`screenshot: ${file}`);
      } finally {
        await close();
      }
    }
  }
});
