import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { buildAll } from '../../../tools/timetable/build.mjs';
import { checkCatalog, checkSheet, minutes, timeList } from './sheet-check.mjs';

const DATA = new URL('../../../web/data/', import.meta.url);
const read = (path) => readFileSync(new URL(path, DATA), 'utf8');
const load = (path) => JSON.parse(read(path));

const BUNDLE = {
  weekdays: ['201', '202', '203', '204', '205-lm2', '205', '206', '207', '208', '209', '210', '704', '708', '709', '712',
    '902', '903', '906', '907', '910', '911', '916p', 'lunches', 'r13-201', 'r13-202', 'r13-203', 'r13-206', 'r13-207',
    'r13-208', 'r13-209', 'r13-904n', 'r13-905', 'r13-910'],
  weekends: ['201', '203', '205-lm2', '205', '207', '208', '209', '210', '709', '915p', '916p', '917p', 'lunches'],
};

const catalog = load('index.json');
const stops = load('stops.json');
const sheets = new Map(catalog.schedules.map((item) => [item.id, load(item.file)]));
const sheet = (id) => sheets.get(id);
const ordinary = (s) => !s.note && !s.relief && s.route !== '13';
const cellsOf = (s) => s.table.rows.flatMap((r) => r.cells ?? []);
const hasEvents = (s, list) => {
  const at = s.events.findIndex((e) => e.t === list[0].t && e.stop === list[0].stop && e.mode === list[0].mode);
  return at >= 0 && list.every((w, i) => JSON.stringify(s.events[at + i]) === JSON.stringify(w));
};
const ev = (t, stop, mode = 'run') => ({ t, stop, mode });

test('the files are exactly those of the bundle and the catalog lists each once', () => {
  for (const [group, names] of Object.entries(BUNDLE)) {
    const onDisk = readdirSync(new URL(`${group}/`, DATA)).sort();
    assert.deepEqual(onDisk, names.map((n) => `${n}.json`).sort(), group);
  }
  assert.deepEqual(readdirSync(DATA).filter((n) => n.endsWith('.json')).sort(), ['index.json', 'stops.json']);
  const files = Object.entries(BUNDLE).flatMap(([g, names]) => names.map((n) => `${g}/${n}.json`));
  assert.deepEqual(checkCatalog(catalog, files), []);
  assert.equal(catalog.schedules.length, 46);
  assert.equal(catalog.defaultId, 'weekdays-203');
  for (const id of ['weekdays-205-lm2', 'weekdays-r13-904n', 'weekdays-r13-208', 'weekdays-lunches', 'weekends-lunches']) {
    assert.ok(sheets.has(id), id);
  }
  assert.ok(catalog.schedules.filter((s) => s.id.includes('-r13-')).every((s) => s.group === 'weekdays'));
});

test('the stop list is the 21 stops of the line with the depot and Площадь Чекистов', () => {
  assert.deepEqual(stops.depot, { id: 'depot', name: 'Депо' });
  assert.deepEqual(stops.chekistov, { id: 'chekistov', name: 'Площадь Чекистов' });
  assert.equal(stops.line.length, 21);
  assert.deepEqual([stops.line[0], stops.line[6], stops.line[17], stops.line[20]], [
    { id: 'vgtz', name: 'ВГТЗ' }, { id: 'monolit', name: 'Стадион Монолит' },
    { id: 'pionerskaya', name: 'Пионерская' }, { id: 'elshanka', name: 'Ельшанка' },
  ]);
});

test('every shipped sheet keeps the invariants', () => {
  for (const item of catalog.schedules) {
    const problems = checkSheet(sheet(item.id), { stops: stops.line, catalogItem: item, group: item.group });
    assert.deepEqual(problems, [], item.id);
  }
});

test('the shipped files are what the generator writes, byte for byte, every time', () => {
  const first = buildAll();
  const second = buildAll();
  assert.deepEqual([...first.keys()], [...second.keys()]);
  for (const [path, text] of first) {
    assert.equal(text, second.get(path), `${path} differs between two runs`);
    assert.equal(read(path), text, `web/data/${path} is not the generator's output`);
  }
  assert.equal(first.size, 48);
});

// Damage a copy of a real sheet and see the check object.
const BREAKS = [
  ['an event moved off its printed time', 'weekdays-203', (s) => { s.events[2].t = '06:07'; }],
  ['an event earlier than the one before', 'weekdays-704', (s) => { s.events[5].t = '05:00'; }],
  ['the lunch event taken out', 'weekdays-203', (s) => { s.events = s.events.filter((e) => e.mode !== 'lunch'); }],
  ['an event for the lunch departure', 'weekdays-203', (s) => {
    const i = s.events.findIndex((e) => e.mode === 'lunch');
    s.events.splice(i + 1, 0, ev('09:29', 'vgtz'));
  }],
  ['the last event left running', 'weekdays-201', (s) => { s.events.at(-1).mode = 'run'; }],
  ['a stop id from the other layout', 'weekdays-r13-208', (s) => { s.events[1].stop = 'pionerskaya'; }],
  ['an unknown stop on a line route', 'weekdays-205', (s) => { s.events[3].stop = 'nowhere'; }],
  ['a printed time changed', 'weekdays-208', (s) => { s.table.rows[1].cells[2] = { time: '23:59' }; }],
  ['a row one column short', 'weekdays-209', (s) => { s.table.rows[1].cells.pop(); }],
  ['a relief part ending off', 'weekdays-902', (s) => { s.events.find((e) => e.mode === 'hidden').mode = 'off'; }],
  ['the detour without its note', 'weekdays-202', (s) => {
    s.table.rows[0].cells = s.table.rows[0].cells.map((c) => (c.note ? { empty: true } : c));
  }],
  ['a start time that is not the first event', 'weekdays-916p', (s) => { s.startTime = ['08:41', '17:01']; }],
  ['the night end moved', 'weekdays-r13-904n', (s) => { s.endTime = '07:54, 24:14'; }],
  ['a route-13 lunch spent at the stop', 'weekdays-r13-201', (s) => {
    for (const e of s.events) if (e.mode === 'lunch') e.stop = 'stmonolit';
  }],
  ['a change cell without its change event', 'weekdays-203', (s) => {
    s.events.find((e) => e.mode === 'change').mode = 'run';
  }],
  ['a jump between stops in no time', 'weekdays-210', (s) => { s.events[1].t = s.events[0].t; s.table.rows[0].cells[3].time = s.events[0].t; }],
  ['a sheet id that is not the catalog id', 'weekends-709', (s) => { s.id = 'weekends-710'; }],
];

test('a damaged copy of a sheet fails the check', () => {
  for (const [what, id, breakIt] of BREAKS) {
    const item = catalog.schedules.find((s) => s.id === id);
    const copy = structuredClone(sheet(id));
    assert.deepEqual(checkSheet(copy, { stops: stops.line, catalogItem: item, group: item.group }), [], `${id} intact`);
    breakIt(copy);
    const problems = checkSheet(copy, { stops: stops.line, catalogItem: item, group: item.group });
    assert.ok(problems.length > 0, `not caught: ${what}`);
  }
});

test('a damaged catalog fails the check', () => {
  const files = catalog.schedules.map((s) => s.file);
  const cases = [
    (c) => { c.defaultId = 'weekdays-299'; },
    (c) => { c.schedules[0].id = 'weekdays-2o1'; },
    (c) => { c.schedules[1] = { ...c.schedules[1], file: '../index.json' }; },
    (c) => { c.schedules.pop(); },
    (c) => { c.schedules.find((s) => s.id === 'weekdays-r13-904n').exit = '904'; },
  ];
  for (const damage of cases) {
    const copy = structuredClone(catalog);
    damage(copy);
    assert.notDeepEqual(checkCatalog(copy, files), [], damage.toString());
  }
});

test('exit 203 on weekdays: start, lunch stand and change cell', () => {
  const s = sheet('weekdays-203');
  assert.equal(s.startTime, '05:40');
  assert.deepEqual(s.events.slice(0, 4), [ev('05:40', 'depot'), ev('05:56', 'monolit'), ev('06:06', 'vgtz'), ev('06:12', 'vgtz')]);
  assert.ok(hasEvents(s, [ev('09:19', 'vgtz', 'lunch'), ev('10:03', 'vgtz')]));
  const cells = cellsOf(s);
  assert.ok(cells.some((c) => c.arrive === '09:19' && c.leave === '09:29' && c.mark === 'lunch'));
  const timed = cells.filter((c) => c.time || c.arrive);
  const lunchAt = timed.findIndex((c) => c.arrive === '09:19');
  assert.equal(timed[lunchAt + 1].time, '10:03', 'the next time of the duty');
  const change = cells.find((c) => c.mark === 'change');
  assert.deepEqual(change, { arrive: '14:46', leave: '14:51', mark: 'change' });
  assert.deepEqual(s.table.columns.slice(0, 1), ['Ельшанка']);
});

test('relief exits: two-part times, banners and where their trams appear', () => {
  assert.deepEqual(sheet('weekdays-902').startTime, ['07:11', '16:16']);
  assert.deepEqual(timeList(sheet('weekdays-916p').startTime).slice(0, 2), ['08:40', '17:01']);
  const lm2Relief = [...sheets.values()].filter((s) => s.relief && s.route === 'ЛМ-2');
  assert.deepEqual(lm2Relief.map((s) => s.id), ['weekdays-916p', 'weekends-915p', 'weekends-916p', 'weekends-917p']);
  for (const s of lm2Relief) {
    const banners = s.table.rows.filter((r) => r.kind === 'banner');
    assert.ok(banners.every((b) => b.mark === 'lunch'), s.id);
    assert.equal(banners.filter((b) => /^забирает вагон у \d+ поезда$/.test(b.note)).length, 2, s.id);
    assert.equal(banners.filter((b) => /^отдаёт вагон \d+ поезду$/.test(b.note)).length, 2, s.id);
    assert.equal(s.events[0].stop, 'vgtz');
    assert.equal(s.events.at(-1).stop, 'vgtz');
    assert.ok(!s.events.some((e) => e.stop === 'depot'), s.id);
  }
  const notes = sheet('weekdays-916p').table.rows.map((r) => r.note);
  assert.ok(notes.includes('забирает вагон у 209 поезда') && notes.includes('отдаёт вагон 205 поезду'));
  for (const id of ['weekdays-902', 'weekdays-903', 'weekdays-906', 'weekdays-907', 'weekdays-910', 'weekdays-911']) {
    const s = sheet(id);
    assert.equal(s.route, 'ЛМ');
    assert.deepEqual(s.events.filter((e) => e.mode === 'hidden').map((e) => e.stop), ['depot', 'depot'], id);
    assert.ok(Array.isArray(s.startTime) && Array.isArray(s.endTime), id);
  }
});

test('route 13: exit 208, lunch in the depot, stands at стадион Монолит, two-part exits', () => {
  const s = sheet('weekdays-r13-208');
  assert.equal(s.startTime, '06:44');
  assert.equal(s.events[0].t, '06:44');
  const change = cellsOf(s).find((c) => c.mark === 'change');
  assert.equal(change.arrive, '14:57');
  assert.ok(s.table.rows.some((r) => r.kind === 'banner' && r.note === 'смена на остановке' && r.mark === 'change'));
  for (const r13 of [...sheets.values()].filter((x) => x.route === '13')) {
    assert.equal(r13.dayType, 'Единое');
    assert.equal(r13.table.columns.length, 6);
  }
  for (const id of ['201', '202', '203', '206', '207', '208', '209'].map((n) => `weekdays-r13-${n}`)) {
    const x = sheet(id);
    assert.ok(cellsOf(x).some((c) => c.note === 'обед в депо'), id);
    assert.ok(x.events.filter((e) => e.mode === 'lunch').every((e) => e.stop === 'depot'), id);
    assert.ok(x.events.some((e) => e.mode === 'change' && e.stop === 'triumfalnaya'), id);
  }
  const stand = s.events.findIndex((e, i) => e.stop === 'stmonolit' && s.events[i + 1]?.stop === 'stmonolit');
  assert.ok(stand > 0);
  assert.equal(s.events[stand + 2].stop, 'metallurgov');
  for (const id of ['weekdays-r13-905', 'weekdays-r13-910']) {
    const ends = sheet(id).events.filter((e) => e.mode === 'off' || e.mode === 'hidden');
    assert.deepEqual(ends.map((e) => `${e.stop} ${e.mode}`), ['depot off', 'depot off'], id);
  }
});

test('the night exit runs past midnight and rests between its parts', () => {
  const s = sheet('weekdays-r13-904n');
  const item = catalog.schedules.find((x) => x.id === 'weekdays-r13-904n');
  assert.equal(item.exit, '904н');
  assert.equal(item.file, 'weekdays/r13-904n.json');
  assert.equal(s.exit, '904н');
  assert.equal(s.startTime, '04:42, 16:11');
  assert.equal(s.endTime, '07:54, 24:04');
  assert.ok(s.events.some((e) => e.t === '07:54' && e.stop === 'depot' && e.mode === 'off'));
  assert.ok(!s.events.some((e) => minutes(e.t) > minutes('07:54') && minutes(e.t) < minutes('16:11')));
  assert.deepEqual(s.events.slice(-2), [ev('24:02', 'triumfalnaya'), ev('24:04', 'depot', 'hidden')]);
  assert.ok(cellsOf(s).some((c) => c.time === '24:02'));
  assert.equal(s.events[0].t, '04:42');
});

test('ЛМ exits: the Chekistov terminal, 205 without a change, 7xx with two lunches', () => {
  const viaChekistov = [ev('08:14', 'lenin'), ev('08:21', 'chekistov'), ev('08:28', 'chekistov'), ev('08:30', 'pionerskaya')];
  assert.ok([...sheets.values()].some((s) => s.route === 'ЛМ' && hasEvents(s, viaChekistov)));
  const lm205 = sheet('weekdays-205');
  assert.equal(lm205.route, 'ЛМ');
  assert.equal(sheet('weekdays-205-lm2').route, 'ЛМ-2');
  assert.ok(!cellsOf(lm205).some((c) => c.mark === 'change'));
  for (const s of [...sheets.values()].filter((x) => /^7\d\d$/.test(x.exit))) {
    assert.equal(s.route, 'ЛМ', s.id);
    assert.equal(s.events.filter((e) => e.mode === 'lunch').length, 2, s.id);
    assert.ok(!s.events.some((e) => e.mode === 'change'), s.id);
  }
  for (const s of [...sheets.values()].filter((x) => x.route === 'ЛМ' && !x.relief)) {
    assert.ok(s.events.some((e) => e.stop === 'chekistov'), s.id);
  }
});

test('ordinary ЛМ-2 exits: depot to depot, lunch and change at ВГТЗ, the detour via 14 Гимназия', () => {
  const lm2 = [...sheets.values()].filter((s) => ordinary(s) && s.route === 'ЛМ-2');
  assert.equal(lm2.length, 16);
  for (const s of lm2) {
    assert.equal(s.events[0].stop, 'depot', s.id);
    assert.deepEqual(s.events.at(-1).stop + s.events.at(-1).mode, 'depotoff', s.id);
    assert.ok(s.events.some((e) => e.mode === 'lunch' && e.stop === 'vgtz'), s.id);
    assert.ok(s.events.some((e) => e.mode === 'change' && e.stop === 'vgtz'), s.id);
    const gym = s.startPoint === '14 гим';
    assert.equal(s.table.rows[0].cells.some((c) => c.note === 'Через 14 гимназия'), gym, s.id);
    assert.equal(s.events[1].stop === 'gymnasium', gym, s.id);
  }
  assert.ok(lm2.some((s) => s.startPoint === '14 гим'));
  assert.ok([...sheets.values()].some((s) => s.table.rows.some((r) => r.kind === 'handover')));
});

test('the lunch summaries are note sheets with both sections', () => {
  for (const [id, dayType] of [['weekdays-lunches', 'Будни'], ['weekends-lunches', 'Суббота–воскресенье']]) {
    const s = sheet(id);
    assert.equal(s.note, true);
    assert.equal(s.route, 'заметка');
    assert.equal(s.dayType, dayType);
    assert.deepEqual(s.events, []);
    assert.deepEqual(s.sections.map((x) => [x.title, x.columns]), [
      ['Обеды ЛМ-2', ['Выход', '1 смена', 'Выход', '2 смена']],
      ['Обеды ЛМ', ['Выход', 'Первый обед', 'Второй обед']],
    ]);
    assert.deepEqual(s.table.rows, [{ kind: 'banner', note: 'Обеды ЛМ и ЛМ-2. Лист только для чтения.' }]);
  }
  // The 203 lunch as the drivers write it: arrival/departure-return.
  const row = sheet('weekdays-lunches').sections[0].rows.find((r) => r[0] === '203');
  assert.equal(row[1], '09.19/9.29-10.03');
});

test('relief hand-overs agree with the lunches of the exits they serve', () => {
  const lm2 = (group, exit) => [...sheets.values()].find((s) => s.id.startsWith(group) && s.route === 'ЛМ-2' && s.exit === exit);
  for (const relief of [...sheets.values()].filter((s) => s.relief && s.route === 'ЛМ-2')) {
    const group = relief.id.split('-')[0];
    const partEvents = [];
    let part = [];
    for (const e of relief.events) {
      part.push(e);
      if (e.mode === 'hidden') { partEvents.push(part); part = []; }
    }
    const banners = relief.table.rows.filter((r) => r.kind === 'banner');
    partEvents.forEach((events, p) => {
      const takeFrom = /у (\d+) поезда/.exec(banners[2 * p].note)[1];
      const giveTo = /вагон (\d+) поезду/.exec(banners[2 * p + 1].note)[1];
      const taken = lm2(group, takeFrom).table.rows.filter((r) => r.cells?.some((c) => c.note === `отдаёт вагон ${relief.exit}`));
      assert.ok(taken.some((r) => r.cells.some((c) => c.mark === 'lunch' && c.leave === events[0].t)), `${relief.id} takes ${takeFrom} at ${events[0].t}`);
      const given = lm2(group, giveTo).table.rows.filter((r) => r.kind === 'handover' && r.note === `забирает вагон у ${relief.exit.replace('п', '')} поезда`);
      const back = minutes(events.at(-1).t);
      assert.ok(given.some((r) => minutes(r.cells[0].time) >= back && minutes(r.cells[0].time) <= back + 10), `${relief.id} gives ${giveTo} at ${events.at(-1).t}`);
    });
  }
});
