import test from 'node:test';
import assert from 'node:assert/strict';
import { menuEntries, menuMarkup, plainEntryMarkup, tabEntryMarkup, shortName, menuPlacement } from '../../web/js/schedule-menu.js';
import { menuTimes } from '../../web/js/viewer-status.js';
import { tabSlots } from '../../web/js/shift-tabs.js';
import { route13SingleDay } from '../../web/js/schedule.js';
import { loadShipped } from './fixtures/real-sheets.mjs';

const { schedules, byId } = loadShipped();
const plain = (schedule) => plainEntryMarkup({ schedule, active: schedule.id === 'weekdays-203', labels: menuTimes(schedule) });
const ids = (html) => [...html.matchAll(/data-id="([^"]+)"/g)].map((m) => m[1]);
const columns = (html) => [...html.matchAll(/class="menu-label"[^>]*>([^<]*)</g)].map((m) => m[1]);

test('the weekday menu of the line routes: two columns, then the lunch summary', () => {
  const html = menuMarkup({ entries: menuEntries(schedules, 'weekdays', '2', true), line: '2', entryMarkup: plain });
  assert.deepEqual(columns(html), ['ЛМ-2', 'ЛМ']);
  const listed = ids(html);
  assert.ok(listed.includes('weekdays-205-lm2') && listed.includes('weekdays-205'), 'exit 205 on both routes');
  assert.ok(!listed.some((id) => id.includes('r13')), 'no route-13 exits');
  assert.equal(listed.at(-1), 'weekdays-lunches');
  assert.match(html, /<div class="menu-notes"[^>]*><button[^>]*data-id="weekdays-lunches"><span class="menu-exit">Обеды<\/span><\/button>/);
  assert.match(html, /class="menu-item active"[^>]*data-id="weekdays-203"><span class="menu-exit">203<\/span><span class="menu-times">5\.40 14\.46<\/span>/);
});

test('route 13 as one timetable lists its exits of both groups in one column', () => {
  assert.equal(route13SingleDay(schedules), true);
  const entries = menuEntries(schedules, 'weekends', '13', true);
  const html = menuMarkup({ entries, line: '13', entryMarkup: plain });
  assert.match(html, /menu-grid one/);
  assert.deepEqual(columns(html), ['13']);
  assert.deepEqual(ids(html), schedules.filter((s) => s.route === '13').map((s) => s.id));
});

test('a column without exits says "Нет"', () => {
  const html = menuMarkup({ entries: [byId('weekdays-203')], line: '2', entryMarkup: plain });
  assert.match(html, /aria-label="ЛМ"><span class="menu-label"[^>]*>ЛМ<\/span><span class="menu-empty">Нет<\/span>/);
});

test('outside a list box the plain entries are buttons marking the selection as current', () => {
  const html = plainEntryMarkup({ schedule: byId('weekdays-203'), active: true, labels: [], asOption: false });
  assert.equal(html, '<button type="button" class="menu-item active" aria-current="true" data-id="weekdays-203"><span class="menu-exit">203</span></button>');
});

test('texts from the data are escaped', () => {
  const schedule = { id: 'x"1', exit: '<b>7</b>', route: 'ЛМ', startTime: '05:00', endTime: '06:00' };
  const html = plain(schedule);
  assert.ok(html.includes('data-id="x&quot;1"'));
  assert.ok(html.includes('&lt;b&gt;7&lt;/b&gt;'));
});

const slotState = (extra = {}) => ({ editing: null, asking: null, peek: null, typed: '', ...extra });
const entry = (id, options) => {
  const schedule = byId(id);
  return tabEntryMarkup(schedule, { active: false, slots: tabSlots(schedule), labels: menuTimes(schedule), admin: false, tabFor: () => null, slotState: slotState(), ...options });
};

test('a signed-in driver sees the personnel numbers; the peek shows the name', () => {
  const item = { tab: '1234/567', name: 'Александр Сергеевич Пушкин-Иванов' };
  const html = entry('weekdays-203', { tabFor: (shift) => (shift === 2 ? item : null) });
  assert.match(html, /^<div class="menu-item menu-item-tabs" data-id="weekdays-203"><button type="button" class="menu-exit">203<\/button>/);
  assert.doesNotMatch(html, /role="option"/, 'an entry holding buttons is no option');
  assert.equal((html.match(/class="menu-time-slot" data-shift="\d"/g) || []).length, 2);
  assert.match(html, /data-shift="2"><span class="menu-time-clock">14\.46<\/span><span class="menu-tab-line"><button type="button" class="menu-time-tab" title="Александр Сергеевич Пушкин-Иванов"/);
  assert.ok(!html.includes('menu-tab-name'));
  const peeked = entry('weekdays-203', { tabFor: (shift) => (shift === 2 ? item : null), slotState: slotState({ peek: { id: 'weekdays-203', shift: 2 } }) });
  assert.match(peeked, /class="menu-time-tab is-open"/);
  assert.match(peeked, /<span class="menu-tab-name" title="Александр Сергеевич Пушкин-Иванов">Александр Сергеев…<\/span>/);
  const unknown = entry('weekdays-203', { tabFor: () => ({ tab: '99' }) });
  assert.match(unknown, /title="Нет в списках"/);
});

test('route 13: the slots, then the menu time that is not a slot word', () => {
  const html = entry('weekdays-r13-208');
  const clocks = [...html.matchAll(/menu-time-clock">([^<]*)</g)].map((m) => m[1]);
  assert.deepEqual(clocks, ['6.44', '14.57', '23.21']);
});

test('administrators get time buttons and the ask and edit pop-ups', () => {
  const slot = { id: 'weekdays-203', shift: 1 };
  const asking = entry('weekdays-203', { admin: true, tabFor: () => ({ tab: '5' }), slotState: slotState({ asking: slot }) });
  assert.match(asking, /<button type="button" class="menu-time is-asking"/);
  assert.match(asking, /data-tab-ask="edit">Изменить<\/button><button[^>]*data-tab-ask="delete">Удалить</);
  const editing = entry('weekdays-203', { admin: true, slotState: slotState({ editing: slot, typed: '12"/3' }) });
  assert.match(editing, /class="menu-time is-editing"/);
  assert.match(editing, /<input class="menu-tab-input" type="text" inputmode="numeric" autocomplete="off" maxlength="17" aria-label="Табельный" value="12&quot;\/3">/);
  assert.doesNotMatch(entry('weekdays-203'), /class="menu-time[ "]/, 'drivers get no time buttons');
});

test('names are cut to 17 characters and an ellipsis when longer than 18', () => {
  assert.equal(shortName('123456789012345678'), '123456789012345678');
  assert.equal(shortName('1234567890123456789'), '12345678901234567…');
});

test('the menu sits 8 below the tabs and fits the visible viewport', () => {
  assert.deepEqual(menuPlacement(70.4, 860, 860), { top: 78, maxHeight: 770 });
  assert.deepEqual(menuPlacement(100, 844, 500), { top: 108, maxHeight: 380 });
  assert.deepEqual(menuPlacement(100, 844, undefined), { top: 108, maxHeight: 724 });
});
