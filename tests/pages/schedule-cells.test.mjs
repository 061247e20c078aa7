import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseCellText, cellText, addMinutes } from '../../web/js/schedule-cells.js';

const PARSED = [
  // typed text, cell, text the editor shows for it
  ['5.40', { time: '05:40' }, '5.40'],
  ['05:40', { time: '05:40' }, '5.40'],
  ['24.02', { time: '24:02' }, '24.02'],
  ['6.06:12', { arrive: '06:06', leave: '06:12' }, '6.06:12'],
  ['6:06:12', { arrive: '06:06', leave: '06:12' }, '6.06:12'],
  ['6.50:10', { arrive: '06:50', leave: '06:10' }, '6.50:10'],
  ['9.58:10.02', { arrive: '09:58', leave: '10:02' }, '9.58/10.02'],
  ['9:58:10:02', { arrive: '09:58', leave: '10:02' }, '9.58/10.02'],
  ['9.58/10.02', { arrive: '09:58', leave: '10:02' }, '9.58/10.02'],
  ['9.58 – 10.02', { arrive: '09:58', leave: '10:02' }, '9.58/10.02'],
  ['9.58-9.59', { arrive: '09:58', leave: '09:59' }, '9.58:59'],
  ['*9.19:29', { arrive: '09:19', leave: '09:29', mark: 'lunch' }, '*9.19:29'],
  ['!14.46:51', { arrive: '14:46', leave: '14:51', mark: 'change' }, '!14.46:51'],
  ['# 7.05', { time: '07:05', mark: 'hidden' }, '#7.05'],
  ['', { empty: true }, ''],
  ['   ', { empty: true }, ''],
  ['—', { empty: true }, ''],
  ['-', { empty: true }, ''],
  ['–', { empty: true }, ''],
  ['*', { empty: true }, ''],
  ['*—', { note: '—', mark: 'lunch' }, '*—'],
  ['30.00', { note: '30.00' }, '30.00'],
  ['9.60', { note: '9.60' }, '9.60'],
  ['9.58:30.02', { note: '9.58:30.02' }, '9.58:30.02'],
  ['Через 14 гимназия', { note: 'Через 14 гимназия' }, 'Через 14 гимназия'],
  ['*отдаёт вагон 209п', { note: 'отдаёт вагон 209п', mark: 'lunch' }, '*отдаёт вагон 209п'],
];

test('parseCellText reads every shape and cellText writes it back', () => {
  for (const [raw, cell, text] of PARSED) {
    assert.deepEqual(parseCellText(raw), cell, `parse ${JSON.stringify(raw)}`);
    assert.equal(cellText(cell), text, `text of ${JSON.stringify(cell)}`);
  }
});

test('every parsed cell survives cellText and parseCellText unchanged', () => {
  const long = 'а'.repeat(79) + ' ' + 'б'.repeat(20);
  const typed = [...PARSED.map(([raw]) => raw), long, '*' + 'x'.repeat(100), '!!x', 'текст  ', null, undefined, '29.59/0.00'];
  for (const raw of typed) {
    const cell = parseCellText(raw);
    assert.deepEqual(parseCellText(cellText(cell)), cell, `round trip of ${JSON.stringify(raw)}`);
  }
});

test('a long note keeps its first 80 characters', () => {
  const text = 'x'.repeat(100);
  assert.deepEqual(parseCellText(text), { note: 'x'.repeat(80) });
});

test('cellText of missing, empty and odd cells', () => {
  for (const [cell, text] of [
    [null, ''], [undefined, ''], [{ empty: true, note: '—' }, ''], [{ empty: true, span: 3, mark: 'lunch' }, ''],
    [{ arrive: '06:06' }, '6.06'], [{ mark: 'change' }, ''], [{ note: 'отдаёт вагон 209п', span: 3, mark: 'lunch' }, '*отдаёт вагон 209п'],
  ]) assert.equal(cellText(cell), text, JSON.stringify(cell));
});

test('addMinutes wraps at 24 hours', () => {
  for (const [value, amount, result] of [
    ['05:40', 0, '05:40'], ['05:40', 25, '06:05'], ['23:58', 8, '00:06'], ['24:02', 0, '00:02'], ['09:00', 24 * 60 + 1, '09:01'],
  ]) assert.equal(addMinutes(value, amount), result, `${value} + ${amount}`);
});
