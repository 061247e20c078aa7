// The main page on the real program at phone and desktop widths: the sheet's compact column heads and
// times fit their cells, and the top panel's controls stay put while the status line changes length.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startViewer } from '../support/browser.mjs';
import { openViewer, waitForSheet, scrubTo, shot } from './viewer-fixture15.mjs';

const SIZES = [{ width: 1280, height: 860 }, { width: 390, height: 844 }, { width: 320, height: 700 }];
// Statuses of the default exit 203: short, middling and long.
const TIMES = [['06:10', 'Стоянка · ВГТЗ'], ['09:25', 'Обед · стоит на ВГТЗ'], ['12:00', 'В пути: Дворец Спорта → Площадь Ленина']];

let viewer;
before(async () => {
  viewer = await startViewer();
});
after(async () => {
  await viewer?.close();
});

// Cells of the sheet whose text is wider than the cell.
const spilledCells = (page) => page.evaluate(() => [...document.querySelectorAll('#sheet thead th, #sheet td.time')]
  .filter((cell) => cell.scrollWidth > cell.clientWidth)
  .map((cell) => `${cell.querySelector('.col-short')?.textContent ?? cell.textContent}: ${cell.scrollWidth} > ${cell.clientWidth}`));

for (const size of SIZES.slice(1)) {
  test(`at ${size.width} px the compact column heads and the times fit their cells`, async () => {
    const { page, errors, close } = await openViewer(viewer, { viewport: size });
    try {
      await waitForSheet(page);
      const heads = await page.$$eval('#sheet thead .col-short', (spans) => spans.filter((s) => s.offsetWidth > 0).map((s) => s.textContent));
      assert.ok(heads.includes('Ленина') && heads.includes('Монол.'), `short heads shown: ${heads}`);
      assert.deepEqual(await spilledCells(page), []);
      const smallest = await page.$$eval('#sheet thead th', (cells) => Math.min(...cells.map((c) => parseFloat(getComputedStyle(c).fontSize))));
      assert.ok(smallest >= 8, `head text ${smallest} px`);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
}

for (const size of SIZES) {
  test(`at ${size.width} px the top panel's controls stay put while the status changes length`, async () => {
    const { page, errors, close } = await openViewer(viewer, { viewport: size });
    try {
      await waitForSheet(page);
      const places = [];
      for (const [time, status] of TIMES) {
        await scrubTo(page, time);
        const seen = await page.evaluate(() => {
          const box = (selector) => {
            const b = document.querySelector(selector).getBoundingClientRect();
            return [selector, Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)].join(' ');
          };
          const status = document.getElementById('status');
          return {
            status: status.textContent,
            boxes: ['.panel.top', '.picker-tabs', '#line-swap', '#apk-btn', '.admin-link', '#login-btn', '#clock', '#status', '#map'].map(box),
            oneLine: status.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(status).fontSize),
            whole: status.scrollWidth <= status.clientWidth,
          };
        });
        assert.equal(seen.status, status);
        assert.ok(seen.oneLine, `${time}: the status takes one line`);
        // Only the narrowest phone may shorten the longest status.
        if (size.width >= 390) assert.ok(seen.whole, `${time}: "${status}" is shown whole`);
        places.push(seen.boxes);
      }
      for (const later of places.slice(1)) assert.deepEqual(later, places[0]);
      await shot(page, `narrow-top-${size.width}`);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
}
