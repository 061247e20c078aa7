// The fixed facts of the network: stops, sheet columns and running times.

import { readLineFacts } from './line-facts.mjs';

export const DEPOT_LINE = 'Депо № 5';
export const DEPOT_R13 = 'Депо № 2';

// The stops, the sheet columns and the route-13 layout live in
// web/data/stops.json, which the pages, the service and the tests read too.
export const LINE = readLineFacts();

// One row of a line-route sheet is a return journey: up from the bottom
// terminal to ВГТЗ and back down to пл. Ленина.
export const LINE_COLUMNS = { 'ЛМ-2': LINE.routes['ЛМ-2'], 'ЛМ': LINE.routes['ЛМ'] };

// Route 13: out from ул. А. Матросова to стадион Монолит and back.
export const R13_COLUMNS = LINE.routes['13'];

// Running minutes between consecutive timed points, off-peak.
const LINE_RUN = {
  'elshanka>pionerskaya': 9,
  'chekistov>pionerskaya': 2,
  'pionerskaya>dvorec': 15,
  'dvorec>monolit': 9,
  'monolit>vgtz': 10,
  'vgtz>monolit': 10,
  'monolit>dvorec': 9,
  'dvorec>lenin': 11,
  'lenin>elshanka': 14,
  'lenin>chekistov': 7,
  'depot>monolit': 16,
  'monolit>depot': 16,
  'depot>gymnasium': 13,
  'gymnasium>vgtz': 8,
};

const R13_RUN = {
  'matrosova>triumfalnaya': 5,
  'triumfalnaya>metallurgov': 13,
  'metallurgov>stmonolit': 9,
  'stmonolit>metallurgov': 9,
  'metallurgov>triumfalnaya': 13,
  'triumfalnaya>matrosova': 5,
  'depot>triumfalnaya': 2,
  'triumfalnaya>depot': 2,
};

// On working days the centre is slower in the rush hours: one more minute
// on these stretches for departures inside the peaks.
const PEAK_STRETCHES = new Set([
  'pionerskaya>dvorec', 'dvorec>lenin', 'triumfalnaya>metallurgov', 'metallurgov>triumfalnaya',
]);
const PEAKS = [[7 * 60, 9 * 60], [16 * 60 + 30, 18 * 60 + 30]];

export function runMinutes(route, from, to, departMin, group = 'weekdays') {
  const key = `${from}>${to}`;
  const table = route === '13' ? R13_RUN : LINE_RUN;
  const base = table[key];
  if (base === undefined) throw new Error(`no running time for ${key} on route ${route}`);
  const peak = group === 'weekdays' && PEAK_STRETCHES.has(key) && PEAKS.some(([a, b]) => departMin >= a && departMin < b);
  return base + (peak ? 1 : 0);
}
