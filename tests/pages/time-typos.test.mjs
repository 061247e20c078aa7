import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cellText } from '../../web/js/schedule-cells.js';
import { isMistypedTime, mistypedCells, mistypedMessage } from '../../web/admin/time-typos.js';
import { loadShipped } from './fixtures/real-sheets.mjs';

test('texts that look like a time but are none', () => {
  const cases = [
    // Meant as a time, read as a note: refused.
    ['7.2x', true], ['9.60', true], ['30.00', true], ['7..40', true], ['7,40', true], ['7.4', true],
    ['12:3', true], ['7.40.', true], ['*7.2x', true], ['! 9.61', true], ['#25.70', true],
    ['9.58/10.0x', true], ['7.40 — 8.10', true], ['6.06:1', true], ['7.40;', true], ['5.40, 16.16', true],
    // Real times and stands: fine.
    ['7.25', false], ['07:25', false], ['24.02', false], ['29.59', false], ['*9.19:29', false],
    ['!14.46:51', false], ['9.58/10.02', false], ['9.58 – 10.02', false], ['9:58:10:02', false],
    // Empty cells and plain notes: fine.
    ['', false], ['  ', false], ['—', false], ['*', false], [undefined, false],
    ['отдаёт вагон 207 поезду', false], ['*забирает вагон у 205 поезда', false], ['обед', false],
    ['205', false], ['2 поезд', false], ['7.40 обед', false], ['ВГТЗ', false],
  ];
  for (const [text, refused] of cases) assert.equal(isMistypedTime(text), refused, `«${text}»`);
});

test('mistypedCells keeps grid order and only the refused cells', () => {
  const typed = [
    { row: 0, cell: 0, text: '5.40' },
    { row: 0, cell: 1, text: '7.2x' },
    { row: 1, cell: 0, text: 'обед' },
    { row: 1, cell: 3, text: '9.60' },
  ];
  assert.deepEqual(mistypedCells(typed).map(({ row, cell }) => [row, cell]), [[0, 1], [1, 3]]);
  assert.deepEqual(mistypedCells([]), []);
});

test('the message names the first text and counts the marked cells', () => {
  assert.equal(mistypedMessage(['7.2x']), 'Не похоже на время: «7.2x». Время пишется так: 7.25, стоянка 6.06:12 или 9.58/10.02. Не сохранено.');
  assert.match(mistypedMessage([' 7.2x ', '9.60', '30.00']), /^Не похоже на время: «7\.2x»\. Отмечено клеток: 3\. /);
});

test('no cell of a shipped sheet is refused', () => {
  const { schedules } = loadShipped();
  let cells = 0;
  for (const schedule of schedules) {
    for (const row of schedule.table?.rows || []) {
      for (const cell of row.cells || []) {
        cells += 1;
        assert.equal(isMistypedTime(cellText(cell)), false, `${schedule.id}: «${cellText(cell)}»`);
      }
    }
  }
  assert.ok(cells > 1000, `only ${cells} cells looked at`);
});
