import test from 'node:test';
import assert from 'node:assert/strict';
import {
  sheetMarkup, lunchMarkup, rowMarkup, cellMarkup, highlightKey, timedCells,
  russianLongDate, escapeHtml, shortColumn, columnCount,
} from '../../web/js/table.js';

const LM2_COLUMNS = ['Ельшанка', 'Пионерская', 'Двор. Спорт', 'стад. «Монолит»', 'ВГТЗ', 'стад. «Монолит»', 'Двор. Спорт', 'пл. Ленина'];

test('cells render by shape with their marks, keys and spans', () => {
  const cases = [
    [{ time: '05:40' }, '<td class="time" data-cell="2-1">5.40</td>'],
    [{ time: '24:02', mark: 'change' }, '<td class="time mark-change" data-cell="2-1">0.02</td>'],
    [{ arrive: '06:06', leave: '06:12' },
      '<td class="time split" data-cell="2-1"><span class="t-a">6.06</span><span class="t-sep">:</span><span class="t-b">12</span></td>'],
    [{ arrive: '09:58', leave: '10:02', mark: 'lunch' },
      '<td class="time split mark-lunch" data-cell="2-1"><span class="t-a">9.58</span><span class="t-sep">:</span><span class="t-b">10.02</span></td>'],
    [{ arrive: '09:19' }, '<td class="time" data-cell="2-1"></td>'],
    [{ empty: true }, '<td class="empty" data-cell="2-1">—</td>'],
    [{ empty: true, note: '---', span: 3, mark: 'lunch' }, '<td class="empty mark-lunch" data-cell="2-1" colspan="3">---</td>'],
    [{ note: 'отдаёт вагон 209п', span: 3, mark: 'lunch' }, '<td class="note mark-lunch" data-cell="2-1" colspan="3">отдаёт вагон 209п</td>'],
    [{ note: 'x', mark: 'hidden' }, '<td class="note mark-hidden" data-cell="2-1">x</td>'],
    // a span on a time cell is ignored, as is a span below 2 or not a whole number
    [{ time: '05:40', span: 3 }, '<td class="time" data-cell="2-1">5.40</td>'],
    [{ note: 'n', span: 1.5 }, '<td class="note" data-cell="2-1">n</td>'],
  ];
  for (const [cell, expected] of cases) {
    assert.equal(cellMarkup(cell, '2-1', cell.mark), expected, JSON.stringify(cell));
  }
});

test('bad cells render as harmless text', () => {
  const cases = [
    [null, '<td class="time" data-cell="0-0"></td>'],
    ['05:40', '<td class="time" data-cell="0-0"></td>'],
    [{ note: '<b onclick="x()">&</b>' }, '<td class="note" data-cell="0-0">&lt;b onclick=&quot;x()&quot;&gt;&amp;&lt;/b&gt;</td>'],
    [{ note: 'n', mark: 'x" onclick="y' }, '<td class="note" data-cell="0-0">n</td>'],
    [{ note: { nested: true } }, '<td class="note" data-cell="0-0"></td>'],
    [{ time: 5 }, '<td class="time" data-cell="0-0"></td>'],
  ];
  for (const [cell, expected] of cases) {
    assert.equal(cellMarkup(cell, '0-0', cell?.mark), expected, JSON.stringify(cell));
  }
});

test('banner and handover rows', () => {
  assert.equal(rowMarkup({ kind: 'banner', note: 'смена на остановке', mark: 'change' }, 4, 6),
    '<tr class="banner mark-change" data-row="4"><td class="note" colspan="6">смена на остановке</td></tr>');
  assert.equal(rowMarkup({ kind: 'banner', note: 'без отметки' }, 0, 8),
    '<tr class="banner mark-" data-row="0"><td class="note" colspan="8">без отметки</td></tr>');
  const handover = rowMarkup({
    kind: 'handover', mark: 'lunch', note: 'забирает вагон у 915 поезда',
    cells: [{ time: '16:16' }, { time: '16:20', mark: 'change' }, { arrive: '16:30', leave: '16:35' }, { empty: true }],
  }, 7, 8);
  assert.equal(handover, '<tr class="handover" data-row="7">'
    + '<td class="note mark-lunch" colspan="4">забирает вагон у 915 поезда</td>'
    + '<td class="time mark-lunch" data-cell="7-0">16.16</td>'
    + '<td class="time" data-cell="7-1">16.20</td>'
    + '<td class="time split" data-cell="7-2"><span class="t-a">16.30</span><span class="t-sep">:</span><span class="t-b">35</span></td>'
    + '<td class="empty" data-cell="7-3">—</td></tr>');
  // the first cell keeps its own mark over the row's
  assert.match(rowMarkup({ kind: 'handover', mark: 'lunch', note: '', cells: [{ time: '10:00', mark: 'change' }] }, 1, 8),
    /<td class="time mark-change" data-cell="1-0">10.00<\/td>/);
});

test('sheet head, meta lines and column heads', () => {
  const html = sheetMarkup({
    exit: '904н', route: '13', depot: 'Депо № 5', dayType: 'Единое', validFrom: '2026-03-23',
    startTime: '04:42, 16:11', endTime: ['07:54', '24:04'], startPoint: 'Б, Б',
    table: { columns: ['ул. А. Матросова', 'ВГТЗ'], rows: [{ cells: [{ time: '04:50' }, { time: '05:00' }] }] },
  });
  for (const part of [
    '<div class="sheet-depot">Депо № 5</div>',
    '<div class="sheet-title"><div>Единое с 23 марта 2026 г.</div><div>Расписание</div></div>',
    '<div class="sheet-route">Маршрут 13</div>',
    '<div>Поезд № <b>904н</b></div>',
    '<div>Выход в <b>4.42, 16.11</b></div>',
    '<div>Время прибытия <b>7.54, 0.04</b></div>',
    '<div>Пункт начала движения <b>Б, Б</b></div>',
    '<th><span class="col-full">ул. А. Матросова</span><span class="col-short">Матрос.</span></th>',
    '<th><span class="col-full">ВГТЗ</span><span class="col-short">ВГТЗ</span></th>',
    '<tr data-row="0"><td class="time" data-cell="0-0">4.50</td><td class="time" data-cell="0-1">5.00</td></tr>',
  ]) assert.ok(html.includes(part), part);
});

test('a sheet with missing or hostile fields still renders every part as text', () => {
  const html = sheetMarkup({ depot: '<script>alert(1)</script>', table: { columns: 'oops', rows: [null, 5, { cells: 'x' }] } });
  assert.ok(html.includes('&lt;script&gt;alert(1)&lt;/script&gt;'));
  assert.ok(!html.includes('<script>'));
  assert.ok(html.includes('<tr data-row="0"></tr><tr data-row="1"></tr><tr data-row="2"></tr>'));
  assert.ok(html.includes('<div class="sheet-title"><div></div><div>Расписание</div></div>'));
  assert.equal(sheetMarkup(undefined).startsWith('<article class="sheet">'), true);
});

test('Russian long date', () => {
  assert.equal(russianLongDate('2026-03-23'), '23 марта 2026 г.');
  assert.equal(russianLongDate('2026-12-01'), '1 декабря 2026 г.');
  assert.equal(russianLongDate('2026-02-30'), '2026-02-30');
  assert.equal(russianLongDate(''), '');
  assert.equal(russianLongDate(undefined), '');
});

test('short heads, escaping and column count', () => {
  assert.deepEqual(LM2_COLUMNS.map(shortColumn), ['Ельш.', 'Пион.', 'Дв. сп.', 'Монол.', 'ВГТЗ', 'Монол.', 'Дв. сп.', 'Ленина']);
  assert.equal(shortColumn('toString'), 'toString');
  assert.equal(escapeHtml('a&b<c>"d\''), 'a&amp;b&lt;c&gt;&quot;d\'');
  assert.equal(columnCount({ table: { columns: LM2_COLUMNS.slice(0, 6) } }), 6);
  assert.equal(columnCount({}), 0);
});

test('lunch layout', () => {
  const html = lunchMarkup({
    note: true, depot: 'Депо № 5', dayType: 'Будни',
    table: { columns: ['Заметка'], rows: [{ kind: 'banner', note: 'Обеды ЛМ и ЛМ-2. Лист только для чтения.' }] },
    sections: [{
      title: 'Обеды ЛМ-2', columns: ['Выход', '1 смена'],
      rows: [['201', { text: '08.59/9.09-09.44', mark: true }], ['', { text: '<i>' }], [{ mark: true }, 'x']],
    }],
  });
  assert.ok(html.startsWith('<article class="sheet sheet-note">'));
  assert.ok(html.includes('<div class="sheet-title"><div>Будни</div><div>Обеды</div></div><div class="sheet-route">ЛМ и ЛМ-2</div>'));
  assert.ok(html.includes('<div class="sheet-scroll sheet-lunches"><section class="lunch-section"><h3>Обеды ЛМ-2</h3>'));
  assert.ok(html.includes('<thead><tr><th>Выход</th><th>1 смена</th></tr></thead>'));
  assert.ok(html.includes('<tr><td>201</td><td class="mark-lunch">08.59/9.09-09.44</td></tr>'));
  assert.ok(html.includes('<tr><td class="empty"></td><td>&lt;i&gt;</td></tr>'));
  assert.ok(html.includes('<tr><td class="mark-lunch empty"></td><td>x</td></tr>'));
  assert.ok(!html.includes('Лист только для чтения'), 'the note sheet’s own table is not shown');
});

const hms = (h, m, s = 0) => h * 3600 + m * 60 + s;

// 05:40 | 06:06–06:12 stand | 09:19–09:29 lunch stand | banner | 10:03 | handover 10:30, 10:20
const daySheet = {
  table: {
    columns: LM2_COLUMNS,
    rows: [
      { cells: [{ time: '05:40' }, { arrive: '06:06', leave: '06:12' }, { note: 'Через 14 гимназия' }] },
      { cells: [{ arrive: '09:19', leave: '09:29', mark: 'lunch' }, { empty: true }] },
      { kind: 'banner', note: 'смена', mark: 'change' },
      { cells: [{ time: '10:03' }] },
      { kind: 'handover', note: 'забирает', cells: [{ time: '10:30' }, { time: '10:20' }] },
    ],
  },
  events: [{ t: hms(5, 30) }, { t: hms(11, 30) }],
};

test('timed cells are sorted by start, stable on ties, bad times skipped', () => {
  const cells = timedCells([
    { cells: [{ time: '07:00' }, { arrive: '06:00', leave: '06:05' }, { time: 'x' }, { arrive: '06:00' }] },
    { kind: 'banner' },
  ]);
  assert.deepEqual(cells, [
    { key: '0-1', start: hms(6, 0), end: hms(6, 5) },
    { key: '0-3', start: hms(6, 0), end: hms(6, 0) },
    { key: '0-0', start: hms(7, 0), end: hms(7, 0) },
  ]);
});

test('highlight rules at chosen seconds', () => {
  const cases = [
    ['before the first time', hms(5, 39, 59), null],
    ['at the first time', hms(5, 40), '0-0'],
    ['between close times', hms(6, 0), '0-0'],
    ['during a stand', hms(6, 10), '0-1'],
    ['12 minutes after a stand', hms(6, 24), '0-1'],
    ['long gap after a stand', hms(6, 24, 1), null],
    ['lunch stand', hms(9, 25), '1-0'],
    ['12 minutes after the lunch stand', hms(9, 41), '1-0'],
    ['long lunch gap', hms(9, 41, 1), null],
    ['next time after the lunch', hms(10, 3), '3-0'],
    ['gap of 30 minutes or less keeps the outline', hms(10, 19, 59), '3-0'],
    ['handover cells keyed by their own position', hms(10, 20), '4-1'],
    ['last time', hms(10, 30), '4-0'],
    ['12 minutes after the last time', hms(10, 42), '4-0'],
    ['after the last time', hms(10, 42, 1), null],
  ];
  for (const [name, sec, key] of cases) assert.equal(highlightKey(daySheet, sec), key, name);
});

test('the night exit’s 24:02 cell is outlined at 00:02', () => {
  const night = {
    table: { columns: ['a', 'b'], rows: [{ cells: [{ time: '04:42' }, { time: '23:50' }] }, { cells: [{ time: '24:02' }] }] },
    events: [{ t: hms(4, 42) }, { t: hms(24, 4) }],
  };
  assert.equal(highlightKey(night, hms(0, 2)), '1-0');
  assert.equal(highlightKey(night, hms(23, 55)), '0-1');
  // without a timeline running past midnight nothing moves
  assert.equal(highlightKey({ ...night, events: [] }, hms(0, 2)), null);
});

test('note sheets and sheets without rows highlight nothing', () => {
  assert.equal(highlightKey({ note: true, table: daySheet.table }, hms(6, 0)), null);
  assert.equal(highlightKey({ table: { rows: [] } }, hms(6, 0)), null);
  assert.equal(highlightKey(null, hms(6, 0)), null);
});
