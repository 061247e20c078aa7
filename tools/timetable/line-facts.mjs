// The line's facts (stops, column heads with their stops and short forms,
// the column set of each route, the route-13 layout) have one home:
// web/data/stops.json. The pages fetch it with the catalog, but the sheet
// table, the editor and the route-13 map need the facts before any fetch, so
// they import web/js/line-facts.js, written from the file here.

import { readFileSync } from 'node:fs';

export const LINE_FILE = new URL('../../web/data/stops.json', import.meta.url);
export const MODULE_FILE = new URL('../../web/js/line-facts.js', import.meta.url);

export function readLineFacts(text = readFileSync(LINE_FILE, 'utf8')) {
  const facts = JSON.parse(text);
  for (const key of ['line', 'columns', 'routes', 'route13']) {
    if (!facts || typeof facts[key] !== 'object') throw new Error(`stops.json: no "${key}"`);
  }
  for (const [route, heads] of Object.entries(facts.routes)) {
    const unknown = heads.filter((head) => !Object.hasOwn(facts.columns, head));
    if (unknown.length) throw new Error(`stops.json: route ${route} has columns without a stop: ${unknown.join(', ')}`);
  }
  return facts;
}

const json = (value) => JSON.stringify(value, null, 2);

export function lineFactsModule(facts) {
  return [
    '// Written by tools/timetable/generate.mjs from data/stops.json: edit that file and regenerate.',
    '',
    '// Column head → { stop, short }: the stop a column times and its head in compact layouts.',
    `export const COLUMNS = ${json(facts.columns)};`,
    '',
    '// The column heads of each route\'s sheets.',
    `export const ROUTES = ${json(facts.routes)};`,
    '',
    '// Route 13 in unit coordinates: the main track (nodes without an id are bends), the depot',
    '// and the main-track stop its spur leaves from.',
    `export const ROUTE13 = ${json(facts.route13)};`,
    '',
  ].join('\n');
}
