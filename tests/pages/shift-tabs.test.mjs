import test from 'node:test';
import assert from 'node:assert/strict';
import {
  nightTabSource, offsetIsoDay, tabDayWindow, tabDayGroup, exitNumber, tabSlots, activeShift, tabOf, crewFor,
  cleanTabInput, replaceTabItem, tabPopupPosition, NIGHT_ROUTE_ID,
} from '../../web/js/shift-tabs.js';
import { hm } from '../../web/js/time.js';
import { loadShipped } from './fixtures/real-sheets.mjs';

const { byId } = loadShipped();

test('nightTabSource: previous day before 07:54, nobody until 16:11, today from then', () => {
  for (const [at, source] of [['00:00', 'previous'], ['02:00', 'previous'], ['07:53:59', 'previous'], ['07:54', ''],
    ['10:00', ''], ['16:10:59', ''], ['16:11', 'today'], ['17:00', 'today'], ['23:59', 'today']]) {
    assert.equal(nightTabSource(hm(at)), source, at);
  }
});

test('offsetIsoDay counts calendar days across months, years and daylight changes', () => {
  for (const [day, offset, want] of [
    ['2026-12-30', 2, '2027-01-01'], ['2026-03-01', -1, '2026-02-28'], ['2024-02-28', 1, '2024-02-29'],
    ['2026-03-29', 1, '2026-03-30'], ['2026-10-25', 1, '2026-10-26'], ['2026-05-10', 'x', '2026-05-10'],
    ['2026-05-10', undefined, '2026-05-10'], ['2026-05-10', '3', '2026-05-13'],
  ]) {
    assert.equal(offsetIsoDay(day, offset), want, `${day} ${offset}`);
  }
});

test('tabDayWindow runs over the new year; tabDayGroup knows the weekend', () => {
  assert.deepEqual(tabDayWindow('2026-12-30'), ['2026-12-30', '2026-12-31', '2027-01-01', '2027-01-02']);
  assert.equal(tabDayGroup('2026-12-26'), 'weekends');
  assert.equal(tabDayGroup('2026-12-27'), 'weekends');
  assert.equal(tabDayGroup('2026-12-28'), 'weekdays');
});

test('exitNumber takes the first run of digits', () => {
  for (const [exit, number] of [['203', 203], ['904н', 904], ['916п', 916], ['Обеды', 0], [undefined, 0]]) {
    assert.equal(exitNumber({ exit }), number, String(exit));
  }
});

test('tabSlots of the shipped sheets', () => {
  const cases = [
    ['weekdays-203', [{ shift: 1, label: '5.40', sec: 20400 }, { shift: 2, label: '14.46', sec: 53160 }]],
    ['weekdays-902', [{ shift: 1, label: '7.11 16.16', sec: 0 }]],
    ['weekdays-916p', [{ shift: 1, label: '8.40 17.01', sec: 0 }]],
    ['weekdays-r13-208', [{ shift: 1, label: '6.44', sec: hm('06:44') }, { shift: 2, label: '14.57', sec: hm('14:57') }]],
    ['weekdays-r13-904n', [{ shift: 1, label: '4.42 16.11', sec: 0 }]],
    ['weekdays-704', [{ shift: 1, label: '5.50 21.15', sec: 0 }]],
    ['weekdays-lunches', []],
  ];
  for (const [id, slots] of cases) assert.deepEqual(tabSlots(byId(id)), slots, id);
});

test('an exit 205 without a change cell has its start and its end; the end starts shift 2', () => {
  const sheet = byId('weekdays-205');
  assert.equal(sheet.route, 'ЛМ');
  assert.deepEqual(tabSlots(sheet).map((slot) => slot.label), ['6.15', '15.35']);
  assert.equal(activeShift(sheet, hm('15:34:59')), 1);
  assert.equal(activeShift(sheet, hm('15:35')), 2);
});

test('exits outside 200-299, 700-799 and 900-999 get no slots', () => {
  const sheet = { exit: '105', startTime: '05:00', endTime: '14:00', table: { rows: [] } };
  assert.deepEqual(tabSlots(sheet), []);
  assert.deepEqual(tabSlots(null), []);
  assert.deepEqual(tabSlots({ exit: '210', startTime: '', endTime: '' }), []);
});

test('activeShift switches at the change', () => {
  const sheet = byId('weekdays-203');
  assert.equal(activeShift(sheet, hm('14:45:59')), 1);
  assert.equal(activeShift(sheet, hm('14:46')), 2);
  assert.equal(activeShift(byId('weekdays-902'), hm('18:00')), 1);
});

const items = [
  { id: 'weekdays-203', shift: 1, tab: '111', name: 'Иванов', day: '2026-05-12' },
  { id: 'weekdays-203', shift: 2, tab: '222' },
  { id: 'weekdays-203', shift: '2', tab: '333', name: 'Петров', day: '2026-05-13' },
  { id: NIGHT_ROUTE_ID, shift: 1, tab: '904', name: 'Ночной', day: '2026-05-11' },
  { id: NIGHT_ROUTE_ID, shift: 1, tab: '905', day: '2026-05-12' },
];
const names = (tab) => (tab === '905' ? 'Из справочника' : '');

test('tabOf: the given day, or an item without a day for today only; names from the directory', () => {
  assert.equal(tabOf(items, 'weekdays-203', 1, '2026-05-12', '2026-05-12').tab, '111');
  assert.equal(tabOf(items, 'weekdays-203', 2, '2026-05-12', '2026-05-12').tab, '222');
  assert.equal(tabOf(items, 'weekdays-203', 2, '2026-05-13', '2026-05-12').tab, '333');
  assert.equal(tabOf(items, 'weekdays-203', 1, '2026-05-13', '2026-05-12'), null);
  assert.equal(tabOf(items, 'weekdays-203', 2, '2026-05-14', '2026-05-12'), null, 'no day counts for today only');
  assert.equal(tabOf(items, NIGHT_ROUTE_ID, 1, '2026-05-12', '2026-05-12', names).name, 'Из справочника');
});

test('crewFor: the night exit at 02:00, 10:00 and 17:00; nobody signed in sees nothing', () => {
  const night = byId(NIGHT_ROUTE_ID);
  const context = { signedIn: true, items, today: '2026-05-12', previousDay: '2026-05-11', namesFor: names };
  assert.deepEqual(crewFor(night, hm('02:00'), context), { tab: '904', name: 'Ночной' });
  assert.equal(crewFor(night, hm('10:00'), context), null);
  assert.deepEqual(crewFor(night, hm('17:00'), context), { tab: '905', name: 'Из справочника' });
  assert.equal(crewFor(night, hm('17:00'), { ...context, signedIn: false }), null);
  const day = byId('weekdays-203');
  assert.deepEqual(crewFor(day, hm('09:00'), context), { tab: '111', name: 'Иванов' });
  assert.deepEqual(crewFor(day, hm('15:00'), context), { tab: '222', name: '' });
});

test('typing keeps digits and slashes, at most 17', () => {
  assert.equal(cleanTabInput('12a/34-5'), '12/345');
  assert.equal(cleanTabInput('12345678901234567890'), '12345678901234567');
  assert.equal(cleanTabInput(null), '');
});

test('replaceTabItem swaps the slot of that day, and counts a dayless item as today', () => {
  const slot = { id: 'weekdays-203', shift: 2, day: '2026-05-12' };
  const stored = { id: 'weekdays-203', shift: 2, tab: '444', day: '2026-05-12' };
  const after = replaceTabItem(items, slot, stored, '2026-05-12');
  assert.equal(after.filter((item) => item.id === 'weekdays-203' && Number(item.shift) === 2).length, 2);
  assert.equal(tabOf(after, 'weekdays-203', 2, '2026-05-12', '2026-05-12').tab, '444');
  assert.equal(tabOf(after, 'weekdays-203', 2, '2026-05-13', '2026-05-12').tab, '333', 'other days untouched');
  const cleared = replaceTabItem(items, { ...slot, day: '2026-05-13' }, null, '2026-05-12');
  assert.equal(tabOf(cleared, 'weekdays-203', 2, '2026-05-13', '2026-05-12'), null);
  assert.equal(cleared.length, items.length - 1);
});

test('the pop-up sits below its button, above it near the bottom, and 8 from the edges', () => {
  const viewport = { width: 390, height: 844 };
  const button = (left, top) => ({ left, top, bottom: top + 24 });
  assert.deepEqual(tabPopupPosition(button(100, 200), { width: 50, height: 20 }, viewport), { left: 100, top: 228, width: 96, height: 36 });
  assert.equal(tabPopupPosition(button(380, 200), { width: 200, height: 40 }, viewport).left, 182);
  assert.equal(tabPopupPosition(button(2, 200), { width: 200, height: 40 }, viewport).left, 8);
  assert.equal(tabPopupPosition(button(100, 800), { width: 200, height: 40 }, viewport).top, 756);
  assert.equal(tabPopupPosition(button(100, 30), { width: 200, height: 900 }, viewport).top, 8);
});
