import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installLocalStorage } from './fixtures/local-storage.mjs';
import {
  moscowDay, previousMoscowDay, moscowNowSec, readStoredUser, rememberUser, readStoredTabs, rememberTabs,
  clearStoredTabs, readStoredDrivers, rememberDrivers, namesForTab, searchStoredDrivers,
} from '../../web/js/account-store.js';

const storage = installLocalStorage();
beforeEach(() => {
  storage.broken = false;
  storage.clear();
});

const utc = (text) => new Date(`${text}Z`);

test('moscowDay follows Moscow time whatever the device zone', () => {
  for (const [at, day] of [
    ['2026-03-10T20:59:59', '2026-03-10'],
    ['2026-03-10T21:00:00', '2026-03-11'],
    ['2026-03-10T22:30:00', '2026-03-11'],
    ['2026-12-31T22:30:00', '2027-01-01'],
    ['2026-01-05T08:00:00', '2026-01-05'],
  ]) assert.equal(moscowDay(utc(at)), day, at);
});

test('previousMoscowDay rolls months and years over, leap days included', () => {
  for (const [at, day] of [
    ['2026-03-11T09:00:00', '2026-03-10'],
    ['2026-03-01T09:00:00', '2026-02-28'],
    ['2024-03-01T09:00:00', '2024-02-29'],
    ['2026-05-01T09:00:00', '2026-04-30'],
    ['2027-01-01T09:00:00', '2026-12-31'],
    ['2026-12-31T22:30:00', '2026-12-31'], // already 1 January in Moscow
  ]) assert.equal(previousMoscowDay(utc(at)), day, at);
});

test('moscowNowSec counts the Moscow wall clock from midnight', () => {
  for (const [at, sec] of [
    ['2026-03-10T21:00:00', 0],
    ['2026-03-10T22:30:15', 5415],
    ['2026-03-11T04:54:00', 28440],
    ['2026-03-11T20:59:59', 86399],
  ]) assert.equal(moscowNowSec(utc(at)), sec, at);
});

test('the stored user needs a non-zero id; anything else removes it', () => {
  rememberUser({ id: 7, name: 'Иванов', role: 'user', tab_code: '' });
  assert.deepEqual(readStoredUser(), { id: 7, name: 'Иванов', role: 'user', tab_code: '' });
  for (const bad of [null, { id: 0, name: 'x' }, { name: 'x' }, 'text']) {
    rememberUser({ id: 7, name: 'Иванов' });
    rememberUser(bad);
    assert.equal(readStoredUser(), null, JSON.stringify(bad));
    assert.deepEqual(storage.keys(), []);
  }
});

const NIGHT = 'weekdays-r13-904n';
const listOf = (day) => ({
  day,
  items: [
    { id: NIGHT, shift: 1, tab: '111', name: 'Ночной' },
    { id: 'weekdays-203', shift: 2, tab: '222', name: '', day: '2026-03-10' },
    { id: '', shift: 1, tab: '333' },
    { id: 'weekdays-205', shift: 1, tab: '' },
    'junk',
  ],
});

test('readStoredTabs: the night exit lives on from yesterday until 07:54 Moscow time', () => {
  storage.setItem('nivo-lm2-shift-tabs:5', JSON.stringify(listOf('2026-03-10')));
  const ids = (at) => readStoredTabs(5, utc(at)).map((item) => item.id);
  for (const [at, expected] of [
    ['2026-03-10T12:00:00', [NIGHT, 'weekdays-203']], // same Moscow day
    ['2026-03-10T21:00:00', [NIGHT]], // 00:00 the next day
    ['2026-03-10T22:30:00', [NIGHT]],
    ['2026-03-11T04:53:59', [NIGHT]],
    ['2026-03-11T04:54:00', []],
    ['2026-03-11T12:00:00', []],
    ['2026-03-11T22:00:00', []], // two days later
  ]) assert.deepEqual(ids(at), expected, at);
  // Items without their own day take the list's day.
  assert.deepEqual(readStoredTabs(5, utc('2026-03-10T12:00:00'))[0], { id: NIGHT, shift: 1, tab: '111', name: 'Ночной', day: '2026-03-10' });
  assert.deepEqual(readStoredTabs(6, utc('2026-03-10T12:00:00')), []);
  assert.deepEqual(readStoredTabs(null, utc('2026-03-10T12:00:00')), []);
});

test('rememberTabs keeps complete items in the stored shape, dated today in Moscow', () => {
  rememberTabs(5, listOf('ignored').items.concat([{ id: 'weekdays-207', shift: '2', tab: '44/55' }]));
  const stored = JSON.parse(storage.getItem('nivo-lm2-shift-tabs:5'));
  const today = moscowDay();
  assert.equal(stored.day, today);
  assert.deepEqual(stored.items, [
    { id: NIGHT, shift: 1, tab: '111', name: 'Ночной', day: today },
    { id: 'weekdays-203', shift: 2, tab: '222', name: '', day: '2026-03-10' },
    { id: 'weekdays-207', shift: 2, tab: '44/55', name: '', day: today },
  ]);
  assert.equal(readStoredTabs(5).length, 3);
  rememberTabs(null, listOf('x').items);
  assert.deepEqual(storage.keys(), ['nivo-lm2-shift-tabs:5']);
  clearStoredTabs(5);
  assert.deepEqual(storage.keys(), []);
});

const DIRECTORY = [
  { id: 1, tab_code: '1201', name: 'Петров' },
  { id: '2', tab_code: '3300/4412', name: 'Сидорова' },
  { id: 'x', tab_code: '5000', name: 'Ан12на' },
  { id: 4, tab_code: '', name: 'Без номера' },
  { id: 5, tab_code: '6000', name: '' },
  { id: 6, tab_code: '7712', name: 'Петров' },
  null,
];

test('rememberDrivers keeps complete rows with numeric ids; other values are ignored', () => {
  rememberDrivers(DIRECTORY);
  assert.deepEqual(readStoredDrivers(), [
    { id: 1, tab_code: '1201', name: 'Петров' },
    { id: 2, tab_code: '3300/4412', name: 'Сидорова' },
    { id: 0, tab_code: '5000', name: 'Ан12на' },
    { id: 6, tab_code: '7712', name: 'Петров' },
  ]);
  rememberDrivers({ drivers: [] });
  rememberDrivers(null);
  assert.equal(readStoredDrivers().length, 4);
});

test('namesForTab names every driver sharing a number, once each', () => {
  rememberDrivers(DIRECTORY);
  for (const [tab, names] of [
    ['1201', 'Петров'],
    ['4412', 'Сидорова'],
    ['1201/3300', 'Петров, Сидорова'],
    ['1201/7712', 'Петров'],
    ['120', ''], // whole numbers only
    ['абв/', ''],
    ['', ''],
    [null, ''],
  ]) assert.equal(namesForTab(tab), names, String(tab));
});

test('searchStoredDrivers shows the name in bold for number queries and the number for name queries', () => {
  rememberDrivers(DIRECTORY);
  const lines = (query) => searchStoredDrivers(query).map((hit) => `${hit.label}|${hit.hint}`);
  for (const [query, expected] of [
    ['12', ['Петров|1201', 'Сидорова|3300/4412', 'Ан12на|5000', 'Петров|7712']],
    [' петр ', ['1201|Петров', '7712|Петров']],
    ['/', ['Сидорова|3300/4412']], // a number text matched without digits
    ['ова', ['3300/4412|Сидорова']],
    ['  ', []],
    ['нет такого', []],
  ]) assert.deepEqual(lines(query), expected, query);
  assert.deepEqual(searchStoredDrivers('1201')[0], { id: 1, tab_code: '1201', name: 'Петров', label: 'Петров', hint: '1201' });
});

test('searchStoredDrivers returns at most 30 hits in stored order', () => {
  rememberDrivers(Array.from({ length: 45 }, (_, i) => ({ id: i + 1, tab_code: String(1000 + i), name: `Водитель ${i + 1}` })));
  const hits = searchStoredDrivers('водитель');
  assert.equal(hits.length, 30);
  assert.deepEqual([hits[0].id, hits[29].id], [1, 30]);
});

test('broken stored values read as absent and a failing storage never throws', () => {
  for (const key of ['nivo-lm2-user', 'nivo-lm2-shift-tabs:5', 'nivo-lm2-drivers']) storage.setItem(key, '{not json');
  assert.equal(readStoredUser(), null);
  assert.deepEqual(readStoredTabs(5), []);
  assert.deepEqual(readStoredDrivers(), []);
  storage.setItem('nivo-lm2-drivers', '{"id":1}');
  storage.setItem('nivo-lm2-shift-tabs:5', '{"day":"2026-03-10","items":"x"}');
  assert.deepEqual(readStoredDrivers(), []);
  assert.deepEqual(readStoredTabs(5), []);

  storage.broken = true;
  assert.doesNotThrow(() => {
    rememberUser({ id: 1, name: 'a' });
    rememberTabs(1, [{ id: 'a', tab: '1' }]);
    rememberDrivers(DIRECTORY);
    clearStoredTabs(1);
    rememberUser(null);
  });
  assert.equal(readStoredUser(), null);
  assert.deepEqual(searchStoredDrivers('12'), []);
  assert.equal(namesForTab('1201'), '');
});
