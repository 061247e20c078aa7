import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  assembleEntries, payloadMap, buildSchedules, route13SingleDay, loadCatalog, loadLiveCatalog, readStoredCatalog,
  loadJson, BUNDLE_KEY,
} from '../../web/js/schedule.js';
import { makeStops } from './fixtures/stops.mjs';

const item = (id, extra = {}) => ({ id, group: id.split('-')[0], exit: id.split('-').pop(), file: `${id.replace('-', '/')}.json`, label: id, ...extra });
const lineSheet = (id, extra = {}) => ({
  id, exit: id.split('-').pop(), route: 'ЛМ-2', dayType: 'Будни', table: { columns: [], rows: [] },
  events: [{ t: '05:40', stop: 'depot', mode: 'run' }, { t: '05:56', stop: 'monolit', mode: 'run' }, { t: '06:00', stop: 'depot', mode: 'off' }],
  ...extra,
});
const r13Sheet = (id, events, extra = {}) => ({ id, exit: id.split('-').pop(), route: '13', dayType: 'Единое', events, ...extra });
const noteSheet = (id) => ({ id, exit: 'Обеды', route: 'заметка', note: true, events: [], sections: [] });

test('assembleEntries in a normal load keeps stored sheets the catalog no longer lists', () => {
  const index = [item('weekdays-201'), item('weekdays-202'), item('weekdays-201'), { file: 'x.json' }, item('weekdays-203')];
  const fetched = new Map([['weekdays-201', { item: item('weekdays-201'), data: { fresh: 201 } }]]);
  const stored = new Map([
    ['weekdays-202', { item: item('weekdays-202', { label: 'old' }), data: { stored: 202 } }],
    ['weekdays-299', { item: item('weekdays-299'), data: { stored: 299 } }],
  ]);
  const merged = assembleEntries(index, fetched, stored, { live: false, missing: new Map([['weekdays-202', 500], ['weekdays-203', 0]]) });
  assert.deepEqual(merged.map((e) => [e.item.id, e.data]), [
    ['weekdays-201', { fresh: 201 }], ['weekdays-202', { stored: 202 }], ['weekdays-299', { stored: 299 }],
  ]);
  // The new catalog's item overlays the stored one.
  assert.equal(merged[1].item.label, 'weekdays-202');
});

test('assembleEntries in a live load drops 404 sheets and shows only what the server lists', () => {
  const index = [item('weekdays-201'), item('weekdays-202'), item('weekdays-203')];
  const stored = new Map([
    ['weekdays-201', { item: item('weekdays-201'), data: { stored: 201 } }],
    ['weekdays-202', { item: item('weekdays-202'), data: { stored: 202 } }],
    ['weekdays-299', { item: item('weekdays-299'), data: { stored: 299 } }],
  ]);
  const fetched = new Map([['weekdays-203', { item: item('weekdays-203'), data: { fresh: 203 } }]]);
  const merged = assembleEntries(index, fetched, stored, { live: true, missing: new Map([['weekdays-201', 404], ['weekdays-202', 0]]) });
  assert.deepEqual(merged.map((e) => [e.item.id, e.data]), [['weekdays-202', { stored: 202 }], ['weekdays-203', { fresh: 203 }]]);
});

test('payloadMap pairs entries with payloads by position', () => {
  const map = payloadMap({ schedules: [item('weekdays-201'), {}, item('weekdays-203'), item('weekdays-204')] }, [{ a: 1 }, { b: 2 }, { c: 3 }]);
  assert.deepEqual([...map.keys()], ['weekdays-201', 'weekdays-203']);
  assert.deepEqual(payloadMap({}, null).size, 0);
});

test('buildSchedules compiles every kind and drops a bad route-13 sheet', () => {
  const stops = makeStops();
  const catalog = {
    defaultId: 'weekdays-r13-bad',
    schedules: [item('weekdays-201'), item('weekdays-r13-bad'), item('weekdays-r13-208'), item('weekdays-lunches'), item('weekdays-202')],
  };
  const payloads = [
    lineSheet('weekdays-201'),
    r13Sheet('weekdays-r13-bad', [{ t: '06:00', stop: 'matrosova' }, { t: '06:10', stop: 'lenin' }]),
    r13Sheet('weekdays-r13-208', [{ t: '06:00', stop: 'depot' }, { t: '06:05', stop: 'triumfalnaya', mode: 'off' }]),
    noteSheet('weekdays-lunches'),
  ];
  const warnings = [];
  const warn = console.warn;
  console.warn = (message) => warnings.push(message);
  let schedules;
  try {
    schedules = buildSchedules(catalog, stops, payloads);
  } finally {
    console.warn = warn;
  }
  assert.deepEqual(schedules.map((s) => s.id), ['weekdays-201', 'weekdays-r13-208', 'weekdays-lunches']);
  assert.deepEqual(catalog.schedules.map((s) => s.id), ['weekdays-201', 'weekdays-r13-208', 'weekdays-lunches']);
  assert.equal(catalog.defaultId, 'weekdays-201');
  assert.equal(warnings.length, 1);
  assert.match(warnings[0], /weekdays-r13-bad.*Неизвестная остановка lenin/);
  const [line, loop, note] = schedules;
  assert.equal(line.events[0].b, 1);
  assert.equal(line.label, 'weekdays-201');
  assert.equal(line.route, 'ЛМ-2');
  assert.equal(loop.events[0].loop, true);
  assert.deepEqual(note.events, []);
});

test('route13SingleDay', () => {
  const r13 = (group, dayType) => ({ route: '13', group, dayType });
  const cases = [
    [[], true],
    [[{ route: 'ЛМ', group: 'weekends' }, r13('weekdays', 'Будни')], true],
    [[r13('weekdays', 'Будни'), r13('weekends', 'Выходные')], false],
    [[r13('weekdays', 'Единое'), r13('weekends', 'Единое')], true],
    [[r13('weekdays', 'Единое'), r13('weekends', 'Выходные'), { ...r13('weekends', 'x'), note: true }], false],
  ];
  for (const [schedules, single] of cases) assert.equal(route13SingleDay(schedules), single, JSON.stringify(schedules));
});

// ---- Loading against a fake network and a fake local storage

function fakeStorage(initial = {}) {
  const values = new Map(Object.entries(initial));
  return {
    full: false,
    getItem: (key) => (values.has(key) ? values.get(key) : null),
    setItem(key, value) {
      if (this.full) throw new Error('QuotaExceededError');
      values.set(key, String(value));
    },
    removeItem: (key) => values.delete(key),
  };
}

// routes: path → body, or {status, body, headers}, or 'down' for a failed connection.
function fakeNetwork(routes) {
  const asked = [];
  globalThis.fetch = async (path, init) => {
    asked.push({ path: String(path), cache: init && init.cache });
    const route = routes[String(path)];
    if (route === undefined || route === 'down') throw new TypeError('Failed to fetch');
    const { status = 200, body = route, headers = {} } = route && route.status ? route : {};
    return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, headers });
  };
  return asked;
}

const realFetch = globalThis.fetch;
let warn;
beforeEach(() => {
  warn = console.warn;
  console.warn = () => {};
  globalThis.localStorage = fakeStorage();
});
afterEach(() => {
  console.warn = warn;
  globalThis.fetch = realFetch;
  delete globalThis.localStorage;
});

const CATALOG = () => ({
  defaultId: 'weekdays-203',
  groups: [],
  schedules: [item('weekdays-201'), item('weekdays-202'), item('weekdays-203')],
});

function serve({ catalog = CATALOG(), stops = makeStops(), sheets = {}, query = '' } = {}) {
  const routes = { [`data/index.json${query}`]: catalog, [`data/stops.json${query}`]: stops };
  for (const id of ['weekdays-201', 'weekdays-202', 'weekdays-203']) {
    routes[`data/${id.replace('-', '/')}.json${query}`] = id in sheets ? sheets[id] : lineSheet(id);
  }
  return routes;
}

function storedBundle() {
  return JSON.parse(globalThis.localStorage.getItem(BUNDLE_KEY));
}

test('loadJson reports the offline header and fails with the path', async () => {
  fakeNetwork({ a: { status: 200, body: { x: 1 }, headers: { 'X-Nivo-Offline': '1' } }, b: { status: 500, body: {} }, c: { status: 200, body: 'not json' } });
  assert.deepEqual(await loadJson('a'), { data: { x: 1 }, offline: true });
  await assert.rejects(loadJson('b'), (error) => error.message === 'Не удалось загрузить b' && error.status === 500);
  await assert.rejects(loadJson('down'), (error) => error.message === 'Не удалось загрузить down' && error.offline === true && error.cause instanceof TypeError);
  await assert.rejects(loadJson('c'), SyntaxError);
});

test('a normal load stores the bundle and shows a stored sheet the catalog lacks', async () => {
  const asked = fakeNetwork(serve());
  const first = await loadCatalog();
  assert.deepEqual(first.schedules.map((s) => s.id), ['weekdays-201', 'weekdays-202', 'weekdays-203']);
  assert.equal(first.fromBackup, false);
  assert.ok(asked.every((request) => request.cache === undefined));
  assert.equal(storedBundle().payloads.length, 3);

  const smaller = CATALOG();
  smaller.schedules.splice(1, 1);
  fakeNetwork(serve({ catalog: smaller, sheets: { 'weekdays-201': 'down' } }));
  const second = await loadCatalog();
  assert.deepEqual(second.schedules.map((s) => s.id), ['weekdays-201', 'weekdays-203', 'weekdays-202']);
  assert.deepEqual(second.payloads.map((p) => p.id), ['weekdays-201', 'weekdays-203', 'weekdays-202']);
  assert.equal(second.catalog.defaultId, 'weekdays-203');
});

test('a live load asks past every cache, drops 404 sheets and keeps unreachable ones', async () => {
  fakeNetwork(serve());
  await loadCatalog();
  const asked = fakeNetwork(serve({
    query: '?nivo-live=1',
    sheets: { 'weekdays-201': { status: 404, body: {} }, 'weekdays-202': 'down' },
  }));
  const live = await loadLiveCatalog();
  assert.deepEqual(live.schedules.map((s) => s.id), ['weekdays-202', 'weekdays-203']);
  assert.equal(live.fromBackup, false);
  assert.equal(live.offline, false);
  assert.ok(asked.every((request) => request.cache === 'no-store' && request.path.endsWith('?nivo-live=1')));
  assert.deepEqual(storedBundle().catalog.schedules.map((s) => s.id), ['weekdays-202', 'weekdays-203']);
});

test('the default id falls back to the stored one, then to the first sheet', async () => {
  // The default sheet fails and nothing is stored: the first sheet.
  fakeNetwork(serve({ sheets: { 'weekdays-203': 'down' } }));
  assert.equal((await loadCatalog()).catalog.defaultId, 'weekdays-201');
  fakeNetwork(serve({ catalog: { ...CATALOG(), defaultId: 'weekdays-202' } }));
  await loadCatalog();
  // Unknown default: the stored catalog's default.
  fakeNetwork(serve({ catalog: { ...CATALOG(), defaultId: 'weekdays-999' } }));
  assert.equal((await loadCatalog()).catalog.defaultId, 'weekdays-202');
});

test('one offline-copy answer marks a normal load as from backup, never a live one', async () => {
  const marked = { status: 200, body: lineSheet('weekdays-202'), headers: { 'X-Nivo-Offline': '1' } };
  fakeNetwork(serve({ sheets: { 'weekdays-202': marked } }));
  const normal = await loadCatalog();
  assert.equal(normal.offline, true);
  assert.equal(normal.fromBackup, true);
  fakeNetwork(serve({ query: '?nivo-live=1', sheets: { 'weekdays-202': marked } }));
  const live = await loadLiveCatalog();
  assert.equal(live.offline, false);
  assert.equal(live.fromBackup, false);
});

test('without the network the stored bundle is shown; without either the load fails', async () => {
  fakeNetwork({});
  await assert.rejects(loadCatalog(), { message: 'Не удалось загрузить data/index.json' });
  fakeNetwork(serve());
  await loadCatalog();
  fakeNetwork({});
  const offline = await loadCatalog();
  assert.equal(offline.fromBackup, true);
  assert.deepEqual(offline.schedules.map((s) => s.id), ['weekdays-201', 'weekdays-202', 'weekdays-203']);
  await assert.rejects(loadLiveCatalog(), { message: 'Не удалось загрузить data/index.json?nivo-live=1' });
});

test('a missing stop list uses the stored one, else fails with the catalog error', async () => {
  fakeNetwork({ ...serve(), 'data/stops.json': 'down' });
  await assert.rejects(loadCatalog(), { message: 'Нет списка графиков' });
  fakeNetwork(serve());
  await loadCatalog();
  fakeNetwork({ ...serve(), 'data/stops.json': { status: 500, body: {} } });
  const loaded = await loadCatalog();
  assert.equal(loaded.stops.line.length, 21);
  fakeNetwork({ ...serve(), 'data/index.json': { defaultId: 'x' } });
  assert.equal((await loadCatalog()).fromBackup, true);
});

test('broken or unwritable storage reads as absent and never throws', async () => {
  // A stored bundle whose entries are damaged still yields the sheets that are whole.
  globalThis.localStorage = fakeStorage({ [BUNDLE_KEY]: JSON.stringify({
    catalog: { defaultId: 'x', schedules: [null, item('weekdays-201'), 7] },
    stops: makeStops(),
    payloads: [lineSheet('weekdays-200'), lineSheet('weekdays-201'), lineSheet('weekdays-202')],
  }) });
  assert.deepEqual(readStoredCatalog().schedules.map((s) => s.id), ['weekdays-201']);
  for (const text of ['{not json', 'null', '42', '"text"', '{"catalog":{},"stops":{},"payloads":[{}]}', '{"catalog":{"schedules":[]},"stops":{},"payloads":[]}']) {
    globalThis.localStorage = fakeStorage({ [BUNDLE_KEY]: text });
    assert.equal(readStoredCatalog(), null, text);
    fakeNetwork(serve());
    assert.equal((await loadCatalog()).schedules.length, 3, text);
  }
  globalThis.localStorage = { getItem() { throw new Error('SecurityError'); }, setItem() { throw new Error('SecurityError'); } };
  assert.equal(readStoredCatalog(), null);
  fakeNetwork(serve());
  assert.equal((await loadCatalog()).schedules.length, 3);
  globalThis.localStorage = fakeStorage();
  globalThis.localStorage.full = true;
  assert.equal((await loadCatalog()).schedules.length, 3);
});

test('the bundle is stored before compiling, so a sheet that fails to compile is kept', async () => {
  const bad = r13Sheet('weekdays-202', [{ t: '06:00', stop: 'nowhere' }, { t: '06:10', stop: 'depot' }]);
  fakeNetwork(serve({ sheets: { 'weekdays-202': bad } }));
  const loaded = await loadCatalog();
  assert.deepEqual(loaded.schedules.map((s) => s.id), ['weekdays-201', 'weekdays-203']);
  assert.equal(loaded.payloads.length, 3);
  assert.deepEqual(storedBundle().payloads.map((p) => p.id), ['weekdays-201', 'weekdays-202', 'weekdays-203']);
  const stored = readStoredCatalog();
  assert.equal(stored.fromBackup, true);
  assert.deepEqual(stored.schedules.map((s) => s.id), ['weekdays-201', 'weekdays-203']);
});

test('a later store writes the copy a store at once would, unless a newer copy came first', async () => {
  const bad = r13Sheet('weekdays-202', [{ t: '06:00', stop: 'nowhere' }, { t: '06:10', stop: 'depot' }]);
  fakeNetwork(serve({ sheets: { 'weekdays-202': bad } }));
  await loadCatalog();
  const atOnce = storedBundle();

  globalThis.localStorage = fakeStorage();
  const writes = [];
  const loaded = await loadCatalog({ storeLater: (write) => writes.push(write) });
  assert.equal(globalThis.localStorage.getItem(BUNDLE_KEY), null, 'nothing is written before the caller asks');
  assert.deepEqual(loaded.schedules.map((s) => s.id), ['weekdays-201', 'weekdays-203']);
  writes.forEach((write) => write());
  assert.deepEqual(storedBundle(), atOnce);
  // The sheets compiled as they arrived equal the ones compiled from the stored copy.
  assert.deepEqual(loaded.schedules, readStoredCatalog().schedules);

  // A live load stores a newer copy meanwhile: the older write, run late, keeps it.
  globalThis.localStorage = fakeStorage();
  writes.length = 0;
  await loadCatalog({ storeLater: (write) => writes.push(write) });
  fakeNetwork(serve({ query: '?nivo-live=1', sheets: { 'weekdays-201': { status: 404, body: {} } } }));
  await loadLiveCatalog();
  writes.forEach((write) => write());
  assert.deepEqual(storedBundle().catalog.schedules.map((s) => s.id), ['weekdays-202', 'weekdays-203']);
});
