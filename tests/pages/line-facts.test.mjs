// Every reader of the line facts takes them from web/data/stops.json: the expectations here are
// read from that file, so a changed short name or column set that one reader misses fails.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { shortColumn } from '../../web/js/table.js';
import { LM2_COLUMNS, CHEK_COLUMNS, R13_COLUMNS, shortName } from '../../web/admin/sheet-rules.js';
import { ROUTE13_TRACKS, ROUTE13_STOPS } from '../../web/js/route13.js';
import { LINE_COLUMNS, R13_COLUMNS as GENERATOR_R13_COLUMNS } from '../../tools/timetable/network.mjs';
import { MODULE_FILE, lineFactsModule, readLineFacts } from '../../tools/timetable/line-facts.mjs';

const LINE = JSON.parse(readFileSync(new URL('../../web/data/stops.json', import.meta.url), 'utf8'));
const HEADS = Object.keys(LINE.columns);

const moduleOf = (text) => import(`data:text/javascript,${encodeURIComponent(text)}`);

test('the pages\' module is the generator\'s rendering of the file', () => {
  assert.equal(readFileSync(MODULE_FILE, 'utf8'), lineFactsModule(LINE), 'run node tools/timetable/generate.mjs');
});

test('the module follows a changed file', async () => {
  const changed = structuredClone(LINE);
  changed.columns['Пионерская'].short = 'П.';
  changed.routes['ЛМ-2'] = changed.routes['ЛМ-2'].slice(0, 6);
  changed.route13.depot.x = 0.5;
  const { COLUMNS, ROUTES, ROUTE13 } = await moduleOf(lineFactsModule(changed));
  assert.equal(COLUMNS['Пионерская'].short, 'П.');
  assert.equal(ROUTES['ЛМ-2'].length, 6);
  assert.equal(ROUTE13.depot.x, 0.5);
});

test('the sheet table and the editor show the file\'s short heads; an unknown head is its own', () => {
  assert.ok(HEADS.length >= 11);
  for (const head of HEADS) {
    assert.equal(shortColumn(head), LINE.columns[head].short, head);
    assert.equal(shortName(head), LINE.columns[head].short, head);
  }
  for (const head of ['Новая остановка', 'toString', '__proto__']) {
    assert.equal(shortColumn(head), head);
    assert.equal(shortName(head), head);
  }
});

test('the editor and the generator lay out each route with the file\'s columns', () => {
  assert.deepEqual({ 'ЛМ-2': LM2_COLUMNS, 'ЛМ': CHEK_COLUMNS, 13: R13_COLUMNS }, LINE.routes);
  assert.deepEqual({ ...LINE_COLUMNS, 13: GENERATOR_R13_COLUMNS }, LINE.routes);
});

test('the route-13 map and timeline use the file\'s layout', () => {
  const [main, spur] = ROUTE13_TRACKS;
  assert.deepEqual(main, LINE.route13.main);
  assert.deepEqual(spur, [LINE.route13.main.find((node) => node.id === LINE.route13.junction), LINE.route13.depot]);
  const ids = [...LINE.route13.main, LINE.route13.depot].filter((node) => node.id);
  assert.deepEqual(ROUTE13_STOPS, Object.fromEntries(ids.map((node) => [node.id, node])));
});

test('a file whose route names a column without a stop is refused', () => {
  const broken = structuredClone(LINE);
  broken.routes['ЛМ'] = [...broken.routes['ЛМ'], 'пл. Нигде'];
  assert.throws(() => readLineFacts(JSON.stringify(broken)), /route ЛМ has columns without a stop: пл. Нигде/);
  assert.throws(() => readLineFacts('{"line": []}'), /no "columns"/);
});
