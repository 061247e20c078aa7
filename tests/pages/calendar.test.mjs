import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  isoDay, addDays, paperDay, groupForDate, routeTag, normalizeText, matchingSheets, uniqueMatch, prunePlan,
  cellLabel, plannerDays, noMatchNote,
} from '../../web/js/calendar.js';

// Local dates: the planner follows the device's own calendar.
const day = (y, m, d) => new Date(y, m - 1, d, 15, 30);

test('day helpers: local keys, offsets across months and years, paper labels, day groups', () => {
  assert.equal(isoDay(day(2026, 1, 5)), '2026-01-05');
  for (const [from, offset, key] of [
    [day(2026, 1, 31), 1, '2026-02-01'],
    [day(2026, 12, 30), 3, '2027-01-02'],
    [day(2026, 3, 1), -14, '2026-02-15'],
    [day(2026, 3, 1), 'x', '2026-03-01'],
  ]) {
    const moved = addDays(from, offset);
    assert.equal(isoDay(moved), key, `${isoDay(from)} ${offset}`);
    assert.deepEqual([moved.getHours(), moved.getMinutes()], [0, 0]);
  }
  assert.deepEqual([paperDay(day(2026, 1, 5)), paperDay(day(2026, 11, 23))], ['5.01', '23.11']);
  // 2026-03-07 is a Saturday.
  assert.deepEqual([6, 7, 8, 9].map((d) => groupForDate(day(2026, 3, d))), ['weekdays', 'weekends', 'weekends', 'weekdays']);
  assert.deepEqual(plannerDays(day(2026, 3, 6)).map((d) => [d.key, d.group, d.label, d.isToday, d.offset]), [
    ['2026-03-06', 'weekdays', '6.03', true, 0],
    ['2026-03-07', 'weekends', '7.03', false, 1],
    ['2026-03-08', 'weekends', '8.03', false, 2],
    ['2026-03-09', 'weekdays', '9.03', false, 3],
  ]);
});

test('normalising: trimmed, lower case, ё as е, Latin p as Cyrillic п, no white space', () => {
  for (const [typed, normal] of [
    ['915p', '915п'], [' 915 П ', '915п'], ['Ёлка', 'елка'], ['ЛМ - 2', 'лм-2'], ['', ''], [null, ''],
  ]) assert.equal(normalizeText(typed), normal, String(typed));
});

test('routeTag gives the short badge for each route text', () => {
  for (const [route, tag] of [
    ['13', { text: '13', kind: 'r13' }],
    [' 1 3 ', { text: '13', kind: 'r13' }],
    ['ЛМ-2', { text: 'лм2', kind: 'lm2' }],
    ['лм2', { text: 'лм2', kind: 'lm2' }],
    ['213', { text: 'лм2', kind: 'lm2' }],
    ['ЛМ', { text: 'лм', kind: 'lm' }],
    ['Л.М.', { text: 'лм', kind: 'lm' }],
    ['Обеды', null],
    ['', null],
    [undefined, null],
  ]) assert.deepEqual(routeTag(route), tag, String(route));
});

const SHEETS = [
  { id: 'weekdays-201', exit: '201', group: 'weekdays', route: 'ЛМ-2', dayType: 'Будни' },
  { id: 'weekdays-r13-201', exit: '201', group: 'weekdays', route: '13', dayType: 'Будни' },
  { id: 'weekdays-203', exit: '203', group: 'weekdays', route: 'ЛМ-2', dayType: 'Будни' },
  { id: 'weekdays-2071', exit: '2071', group: 'weekdays', route: 'ЛМ', dayType: 'Будни' },
  { id: 'weekdays-r13-208', exit: '208', group: 'weekdays', route: '13', dayType: 'Единое' },
  { id: 'weekends-203', exit: '203', group: 'weekends', route: 'ЛМ-2', dayType: 'Выходные' },
  { id: 'weekends-915п', exit: '915п', group: 'weekends', route: 'ЛМ', dayType: 'Выходные' },
  { id: 'weekdays-915', exit: '915', group: 'weekdays', route: 'ЛМ', dayType: 'Будни' },
];
const ids = (list) => list.map((sheet) => sheet.id);

test('suggestions match the start of the exit within the day group, route 13 "Единое" on weekends too', () => {
  for (const [typed, group, expected] of [
    ['20', 'weekdays', ['weekdays-201', 'weekdays-r13-201', 'weekdays-203', 'weekdays-2071', 'weekdays-r13-208']],
    ['20', 'weekends', ['weekdays-r13-208', 'weekends-203']],
    ['915p', 'weekends', ['weekends-915п']],
    ['915', 'weekdays', ['weekdays-915']],
    ['  ', 'weekdays', []],
    ['3', 'weekdays', []],
  ]) assert.deepEqual(ids(matchingSheets(SHEETS, typed, group)), expected, `${typed} ${group}`);
});

test('the unique match: one exact exit, else the only candidate, else none', () => {
  const pick = (typed, group) => uniqueMatch(matchingSheets(SHEETS, typed, group), typed)?.id ?? null;
  for (const [typed, group, expected] of [
    ['20', 'weekdays', null], // several candidates, none equal
    ['201', 'weekdays', null], // two sheets with exactly this exit
    ['203', 'weekdays', 'weekdays-203'],
    ['207', 'weekdays', 'weekdays-2071'], // the only candidate
    ['915', 'weekends', 'weekends-915п'],
    ['915p', 'weekends', 'weekends-915п'],
    ['915', 'weekdays', 'weekdays-915'],
    ['208', 'weekends', 'weekdays-r13-208'],
    ['9', 'weekdays', 'weekdays-915'],
    ['99', 'weekdays', null],
  ]) assert.equal(pick(typed, group), expected, `${typed} ${group}`);
  // An exact exit beats longer ones that start with it.
  const withLonger = [...SHEETS, { id: 'weekdays-2031', exit: '2031', group: 'weekdays', route: 'ЛМ' }];
  assert.equal(uniqueMatch(matchingSheets(withLonger, '203', 'weekdays'), '203').id, 'weekdays-203');
});

test('a confirmed text that assigns nothing gets a note: the routes to pick from, the exits, or none', () => {
  const note = (typed, group) => noMatchNote(matchingSheets(SHEETS, typed, group), typed, '6.03');
  for (const [typed, group, expected] of [
    ['201', 'weekdays', '201 есть на ЛМ-2 и 13 — выберите маршрут в подсказке'],
    ['20', 'weekdays', 'На «20» несколько выходов: 201, 203, 2071, 208 — введите полностью'],
    ['2', 'weekdays', 'На «2» несколько выходов: 201, 203, 2071, 208 — введите полностью'],
    [' 99 ', 'weekdays', 'Выхода 99 нет на 6.03'],
    ['203', 'weekdays', ''], // a unique match needs no note
  ]) assert.equal(note(typed, group), expected, `${typed} ${group}`);
  const many = ['1', '2', '3', '4', '5'].map((n) => ({ id: `w-10${n}`, exit: `10${n}`, group: 'weekdays', route: 'ЛМ' }));
  assert.equal(noMatchNote(many, '10', '6.03'), 'На «10» несколько выходов: 101, 102, 103, 104… — введите полностью');
  const threeRoutes = ['ЛМ-2', 'ЛМ', '13'].map((route) => ({ id: route, exit: '205', group: 'weekdays', route }));
  assert.equal(noMatchNote(threeRoutes, '205', '6.03'), '205 есть на ЛМ-2, ЛМ и 13 — выберите маршрут в подсказке');
});

test('pruning keeps exactly the last 14 days and drops broken entries', () => {
  const today = day(2026, 3, 15);
  const entry = { id: 'weekdays-203', exit: '203', route: 'ЛМ-2' };
  assert.deepEqual(prunePlan({
    '2026-02-28': entry,
    '2026-03-01': entry, // 14 days before: kept
    '2026-03-15': entry,
    '2026-03-18': { id: 'weekends-203', exit: 203 },
    '2026-03-16': null,
    '2026-03-17': { exit: '205' },
    'zzz': entry,
  }, today), {
    '2026-03-01': entry,
    '2026-03-15': entry,
    '2026-03-18': { id: 'weekends-203', exit: '203', route: '' },
  });
  for (const broken of [null, 'text', [entry], 42]) assert.deepEqual(prunePlan(broken, today), {});
});

test('the cell label names the exit, its badge and the day', () => {
  assert.equal(cellLabel({ id: 'a', exit: '203', route: 'ЛМ-2' }, '5.01'), 'Выход 203 лм2, 5.01');
  assert.equal(cellLabel({ id: 'a', exit: 'Обеды', route: 'Обеды' }, '5.01'), 'Выход Обеды, 5.01');
  assert.equal(cellLabel(null, '5.01'), 'Выход 5.01');
});

test('a day cell: the exit and its badge, the marked day, the edit field and the ask buttons, escaped texts', async () => {
  const { cellHtml } = await import('../../web/js/calendar-cells.js');
  const days = plannerDays(day(2026, 3, 6));
  const plan = { [days[1].key]: { id: 'a', exit: '<7>', route: '13' } };
  const base = { plan, adminView: false, adminOffset: 0, editKey: null, askKey: null, note: null };
  const cases = [
    [days[0], {}, ['class="cal-cell today"', 'role="button"', 'aria-current="date"', 'cal-exit empty', 'class="cal-ask" hidden'], ['<7>']],
    [days[1], {}, ['&lt;7&gt;', 'aria-label="Выход &lt;7&gt;'], ['aria-current', 'editing']],
    [days[1], { editKey: days[1].key }, ['cal-cell weekend editing', 'role="group"', 'class="cal-exit" hidden'], ['asking']],
    [days[1], { askKey: days[1].key }, ['asking', 'role="group"', '<div class="cal-ask">'], ['editing']],
    [days[1], { adminView: true, adminOffset: 1, editKey: days[1].key }, ['today', 'aria-current="date"', 'role="button"'], ['editing']],
    [days[2], { note: { key: days[2].key, text: 'Нет <выхода>' } }, ['<p class="cal-note" role="status">Нет &lt;выхода&gt;</p>'], []],
  ];
  for (const [shown, view, present, absent] of cases) {
    const html = cellHtml(shown, { ...base, ...view });
    for (const part of present) assert.ok(html.includes(part), `${shown.key} ${JSON.stringify(view)}: ${part}`);
    for (const part of absent) assert.ok(!html.includes(part), `${shown.key} ${JSON.stringify(view)}: no ${part}`);
  }
});
