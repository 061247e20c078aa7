// The line map in Chromium, checked by reading the canvas back.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openView } from '../sheet-view/harness.mjs';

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

const RGB = {
  selected: [255, 122, 26],
  other: [78, 163, 230],
  grey: [139, 147, 156],
  bandEven: [18, 28, 38],
  bandOdd: [26, 39, 51],
  track: [61, 90, 115],
};
const lineY = (s) => 116 + s * 36;

function assertColor(actual, expected, label) {
  const off = Math.max(...expected.map((value, i) => Math.abs(value - actual[i])));
  assert.ok(off <= 3, `${label}: got rgb(${actual.slice(0, 3)}), want rgb(${expected})`);
}

function tram(id, state, extra = {}) {
  return { id, exit: id, route: 'ЛМ-2', selected: false, crew: null, state: { visible: true, moving: true, b: 0, c: 0, ...state }, ...extra };
}

// Draws the given trams on the map of the test page and reads the listed points back.
function drawAndRead(page, vehicles, points, line = '2') {
  return page.evaluate(([list, where, mode]) => {
    const { map, pixel } = window.sheetView;
    map.setLine(mode);
    map.draw(list);
    return { pixels: where.map(([x, y]) => pixel(x, y)), hits: map.hitPoints, layout: map.layout };
  }, [vehicles, points, line]);
}

test('marker colours at their computed positions', async () => {
  const { page, close } = await openView(chromium.browser, server.origin, { sheet: 'weekdays-203', at: '03:00' });
  try {
    const vehicles = [
      tram('sel', { s: 3, mode: 'run', heading: 'up' }, { selected: true }),
      tram('other', { s: 10.5, mode: 'run', heading: 'down' }),
      tram('lunch', { s: 0, mode: 'lunch', moving: false, heading: 'down' }, { selected: true }),
      tram('depot', { s: 6, b: 0.5, mode: 'run', heading: 'left' }),
      tram('chek', { s: 17.22, c: 1, mode: 'change', heading: 'right', moving: false }, { route: 'ЛМ' }),
      tram('gone', { s: 12.5, mode: 'off', visible: false, heading: 'down' }),
    ];
    // 7 px left of a moving marker's centre is clear of its arrow
    const { pixels, hits } = await drawAndRead(page, vehicles, [
      [132 - 7, lineY(3)], [132 - 7, lineY(10.5)], [132, 80], [86, lineY(6) - 7], [40, lineY(17.22) + 7], [132, lineY(12.5)],
    ]);
    assertColor(pixels[0], RGB.selected, 'selected');
    assertColor(pixels[1], RGB.other, 'other');
    assertColor(pixels[2], RGB.grey, 'at lunch, parked in the bay');
    assertColor(pixels[3], RGB.other, 'half way into the depot');
    assertColor(pixels[4], RGB.other, 'at Chekistov');
    assertColor(pixels[5], RGB.track, 'an invisible tram leaves the track bare');
    assert.deepEqual(hits.map((h) => [h.id, Math.round(h.x), Math.round(h.y)]), [
      ['lunch', 132, 80], ['sel', 132, lineY(3)], ['other', 132, lineY(10.5)], ['depot', 86, lineY(6)], ['chek', 40, Math.round(lineY(17.22))],
    ]);
  } finally {
    await close();
  }
});

// The first x from `from` towards `to` on row y whose pixel is not the band colour.
function edgeOf(page, y, from, to, band) {
  return page.evaluate(([row, start, end, colour]) => {
    const step = start < end ? 1 : -1;
    for (let x = start; x !== end; x += step) {
      const [r, g, b] = window.sheetView.pixel(x, row);
      if (Math.abs(r - colour[0]) + Math.abs(g - colour[1]) + Math.abs(b - colour[2]) > 6) return x;
    }
    return null;
  }, [y, from, to, band]);
}

test('the lunch bay: 72 px when empty, five trams 30 px apart', async () => {
  const { page, close } = await openView(chromium.browser, server.origin, { sheet: 'weekdays-203', at: '03:00' });
  try {
    await drawAndRead(page, [], []);
    const left = await edgeOf(page, 80, 0, 132, RGB.bandEven);
    const right = await edgeOf(page, 80, 200, 132, RGB.bandEven);
    assert.ok(left >= 95 && left <= 96, `left edge ${left}`);
    assert.ok(right >= 167 && right <= 168, `right edge ${right}`);

    const five = ['a', 'b', 'c', 'd', 'e'].map((id) => tram(id, { s: 0, mode: 'lunch', moving: false, heading: 'down' }));
    const slots = [72, 102, 132, 162, 192];
    const { pixels, hits } = await drawAndRead(page, five, slots.map((x) => [x, 80]));
    pixels.forEach((pixel, i) => assertColor(pixel, RGB.grey, `slot ${i}`));
    assert.deepEqual(hits.map((h) => [h.id, h.x, h.y]), slots.map((x, i) => [five[i].id, x, 80]));
    const wideLeft = await edgeOf(page, 80, 0, 60, RGB.bandEven);
    assert.ok(wideLeft >= 44 && wideLeft <= 45, `left edge of the wide bay ${wideLeft}`);
  } finally {
    await close();
  }
});

test('route 13: standing trams ordered by exit number in the depot bay', async () => {
  const { page, close } = await openView(chromium.browser, server.origin, { sheet: 'weekdays-r13-209', at: '03:00' });
  try {
    const standing = [
      tram('910', { mode: 'lunch', loop: true, x: 0.42, y: 0.32, b: 1, heading: 'right' }),
      tram('904н', { mode: 'rest', loop: true, x: 0.42, y: 0.32, b: 1, heading: 'right' }, { selected: true }),
      tram('209', { mode: 'lunch', loop: true, x: 0.42, y: 0.32, b: 1, heading: 'right' }),
      tram('runner', { mode: 'run', loop: true, x: 0.24, y: 0.5, heading: 'down' }),
      tram('off', { mode: 'off', loop: true, x: 0.42, y: 0.32, b: 1, heading: 'right' }),
    ];
    const first = await drawAndRead(page, standing, [], '13');
    const { width, height } = first.layout;
    const px = (x) => 20 + x * (width - 40);
    const py = (y) => 28 + y * (height - 58);
    const slots = [-32, 0, 32].map((dx) => [px(0.48) + dx, py(0.58)]);
    const { pixels, hits } = await drawAndRead(page, standing, [...slots, [px(0.24) - 7, py(0.5)]], '13');
    assert.deepEqual(hits.map((h) => h.id), ['209', '904н', '910', 'runner']);
    hits.slice(0, 3).forEach((hit, i) => {
      // markers sit on the device-pixel grid: at most half a pixel from the computed slot
      assert.ok(Math.abs(hit.x - slots[i][0]) <= 0.5 && Math.abs(hit.y - slots[i][1]) <= 0.5, `slot ${i}`);
      assertColor(pixels[i], RGB.grey, `standing ${hit.id}`);
    });
    assertColor(pixels[3], RGB.other, 'a running route-13 tram');
  } finally {
    await close();
  }
});

test('hit testing: the nearer marker within 22 px, the later on a tie, nothing beyond', async () => {
  const { page, close } = await openView(chromium.browser, server.origin, { sheet: 'weekdays-203', at: '03:00', interactive: '1' });
  try {
    const a = tram('a', { s: 5, mode: 'run', heading: 'up' });
    const b = tram('b', { s: 5 + 25 / 36, mode: 'run', heading: 'up' });
    await drawAndRead(page, [a, b], []);
    const box = await page.evaluate(() => {
      const rect = document.getElementById('map').getBoundingClientRect();
      return { x: rect.left, y: rect.top };
    });
    const y0 = lineY(5);
    const clickAt = async (x, y) => {
      await page.mouse.click(box.x + x, box.y + y);
      return page.evaluate(() => window.sheetView.state.clicks.at(-1));
    };
    assert.equal(await clickAt(132, y0 + 10), 'a');
    assert.equal(await clickAt(132, y0 + 15), 'b');
    assert.equal(await clickAt(132 + 23, y0), null);
    assert.equal(await clickAt(132 + 21, y0), 'a');
    // two markers on one spot: the later drawn wins
    await drawAndRead(page, [a, { ...a, id: 'a2' }, b], []);
    assert.equal(await clickAt(132, y0 + 2), 'a2');

    const cursorAt = async (x, y) => {
      await page.mouse.move(box.x + x, box.y + y);
      return page.evaluate(() => document.getElementById('map').style.cursor);
    };
    assert.equal(await cursorAt(132, y0 + 3), 'pointer');
    assert.equal(await cursorAt(300, y0), '');

    await page.evaluate(() => window.sheetView.map.setInteractive(false));
    assert.equal(await page.evaluate(() => document.getElementById('map').style.cursor), '');
    const clicks = await page.evaluate(() => window.sheetView.state.clicks.length);
    await page.mouse.click(box.x + 132, box.y + y0);
    assert.equal(await page.evaluate(() => window.sheetView.state.clicks.length), clicks);
    assert.equal(await cursorAt(132, y0), '');
  } finally {
    await close();
  }
});

test('route 13 is at most 840 px wide and at least 300 px high; the backing store follows the pixel ratio', async () => {
  const tall = await openView(chromium.browser, server.origin, { sheet: 'weekdays-r13-209', at: '03:00' }, { width: 1280, height: 860 }, 2);
  try {
    const size = await tall.page.evaluate(() => {
      const canvas = document.getElementById('map');
      canvas.parentElement.style.width = '1200px';
      window.sheetView.map.relayout();
      return { css: [canvas.style.width, canvas.style.height], store: [canvas.width, canvas.height] };
    });
    assert.deepEqual(size, { css: ['840px', '390px'], store: [1680, 780] });
  } finally {
    await tall.close();
  }
  const short = await openView(chromium.browser, server.origin, { sheet: 'weekdays-r13-209', at: '03:00' }, { width: 390, height: 280 });
  try {
    const size = await short.page.evaluate(() => {
      const canvas = document.getElementById('map');
      return { css: [canvas.style.width, canvas.style.height], store: [canvas.width, canvas.height] };
    });
    assert.deepEqual(size.css[1], '300px');
    assert.ok(parseFloat(size.css[0]) <= 390, size.css[0]);
  } finally {
    await short.close();
  }
});

test('the Chekistov branch and its label are drawn only when the stop list has it', async () => {
  const { page, close } = await openView(chromium.browser, server.origin, { sheet: 'weekdays-203', at: '03:00' });
  try {
    const found = await page.evaluate(() => {
      const { modules, stops } = window.sheetView;
      const draw = (list) => {
        const holder = document.createElement('div');
        holder.style.width = '456px';
        const canvas = document.createElement('canvas');
        holder.append(canvas);
        document.body.append(holder);
        modules.createMap(canvas, list).draw([]);
        const ctx = canvas.getContext('2d');
        const y = 116 + 17.22 * 36;
        const branch = Array.from(ctx.getImageData(80, Math.round(y), 1, 1).data).slice(0, 3);
        // the label's box: right of the terminal, above the branch
        const label = ctx.getImageData(52, Math.round(y) - 22, 80, 14).data;
        let lit = 0;
        for (let i = 0; i < label.length; i += 4) if (label[i] > 150 && label[i + 1] > 150) lit += 1;
        holder.remove();
        return { branch, lit };
      };
      const { chekistov, ...withoutChekistov } = stops;
      return { withBranch: draw(stops), without: draw(withoutChekistov), had: Boolean(chekistov) };
    });
    assert.equal(found.had, true);
    assertColor(found.withBranch.branch, RGB.track, 'branch drawn');
    assert.ok(found.withBranch.lit > 10, 'label drawn');
    assertColor(found.without.branch, RGB.bandOdd, 'no branch');
    assert.equal(found.without.lit, 0, 'no label');
  } finally {
    await close();
  }
});

test('odd tram states keep the map drawing; the crew label is drawn for the revealed tram', async () => {
  const { page, errors, close } = await openView(chromium.browser, server.origin, { sheet: 'weekdays-203', at: '03:00' });
  try {
    const odd = [
      null,
      { id: 'nostate', exit: '1' },
      tram('above', { s: -1, mode: 'run', heading: 'up' }, { exit: '' }),
      tram('nan', { s: Number.NaN, mode: 'run', heading: 'up' }),
      tram('crew', { s: 8, mode: 'run', heading: 'up' }, { exit: undefined, crew: { tab: '123/456', name: '   ' } }),
      tram('longname', { s: 14, mode: 'run', heading: 'weird' }, { crew: { tab: '7', name: 'Константинопольский Александр' } }),
    ];
    const { pixels, hits } = await drawAndRead(page, odd, [[132 - 7, 80]]);
    assert.deepEqual(hits.map((h) => h.id), ['above', 'crew', 'longname']);
    assertColor(pixels[0], RGB.other, 'a tram off the stop list sits one spacing above the first stop');
    const tabPixels = await page.evaluate(([y]) => {
      let count = 0;
      for (let x = 148; x < 260; x += 1) {
        for (let dy = -6; dy <= 6; dy += 1) {
          const [r, g, b] = window.sheetView.pixel(x, y + dy);
          if (Math.abs(r - 240) < 20 && Math.abs(g - 195) < 20 && Math.abs(b - 106) < 30) count += 1;
        }
      }
      return count;
    }, [lineY(8)]);
    assert.ok(tabPixels > 10, `personnel number drawn (${tabPixels} pixels)`);
    // the next frame with a valid list still draws
    const again = await drawAndRead(page, [tram('ok', { s: 2, mode: 'run', heading: 'down' })], [[132 - 7, lineY(2)]]);
    assertColor(again.pixels[0], RGB.other, 'next frame');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a window resize relays out and repaints the last picture at once', async () => {
  const { page, close } = await openView(chromium.browser, server.origin, { sheet: 'weekdays-203', at: '03:00' }, { width: 390, height: 844 });
  try {
    await drawAndRead(page, [tram('t', { s: 4, mode: 'run', heading: 'down' })], []);
    const before = await page.evaluate(() => window.sheetView.map.layout.nameSize);
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.waitForFunction(() => window.sheetView.map.layout.width > 400);
    const after = await page.evaluate(() => ({ nameSize: window.sheetView.map.layout.nameSize, pixel: window.sheetView.pixel(125, 116 + 4 * 36) }));
    assert.equal(before, 13);
    assert.equal(after.nameSize, 15);
    assertColor(after.pixel, RGB.other, 'marker repainted after the resize');
  } finally {
    await close();
  }
});
