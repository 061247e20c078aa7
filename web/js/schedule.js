// Line-route timelines and the catalog loader with its offline copy.
import { hm } from './time.js';
import { compileLoopEvents, stateAtLoop, headingAt, stretchIndex } from './route13.js';
import { readJson, writeJson } from './storage.js';

export const BUNDLE_KEY = 'nivo-lm2-bundle';
export const LIVE_QUERY = '?nivo-live=1';

const JUNCTION_OFFSET = 0.22;
// The junction is reached after 72 % of a stretch into the branch, left after 28 % of one out of it.
const INTO_BRANCH = 0.72;
const OUT_OF_BRANCH = 0.28;
const CHEKISTOV_NAME = 'Площадь Чекистов';
const DEPOT_NAME = 'Депо';

// ---- Line-route timeline

export function stopIndex(stops, id) {
  const line = stops && Array.isArray(stops.line) ? stops.line : [];
  return line.findIndex((stop) => stop && stop.id === id);
}

export function chekistovJunction(stops) {
  return stopIndex(stops, 'pionerskaya') + JUNCTION_OFFSET;
}

// Every point is built with the same fields in the same order: the frame loop reads
// these objects constantly and stays fast only while they share one shape.
function point(t, s, b, c, mode) {
  return { t, s, b, c, mode };
}

function linePoint(stops, raw) {
  const t = hm(raw.t);
  if (raw.stop === 'depot') return point(t, stopIndex(stops, 'monolit'), 1, 0, raw.mode);
  if (raw.stop === 'chekistov') return point(t, chekistovJunction(stops), 0, 1, raw.mode);
  return point(t, stopIndex(stops, raw.stop), 0, 0, raw.mode);
}

function junctionPoint(stops, last, next, share, mode) {
  return point(last.t + (next.t - last.t) * share, chekistovJunction(stops), 0, 0, mode);
}

export function compileEvents(stops, rawEvents) {
  const events = [];
  for (const raw of Array.isArray(rawEvents) ? rawEvents : []) {
    const point = linePoint(stops, raw);
    const last = events[events.length - 1];
    if (last && last.c < 0.5 && point.c > 0.5) events.push(junctionPoint(stops, last, point, INTO_BRANCH, point.mode));
    else if (last && last.c > 0.5 && point.c < 0.5) events.push(junctionPoint(stops, last, point, OUT_OF_BRANCH, last.mode));
    events.push(point);
  }
  return events;
}

function depotName(stops) {
  return (stops && stops.depot && stops.depot.name) || DEPOT_NAME;
}

function pointName(stops, point) {
  if (point.b > 0.5) return depotName(stops);
  if ((point.c || 0) > 0.5) return (stops && stops.chekistov && stops.chekistov.name) || CHEKISTOV_NAME;
  const stop = stops && Array.isArray(stops.line) ? stops.line[Math.round(point.s)] : undefined;
  return (stop && stop.name) || '—';
}

const TURN = 0.02;

function lineHeading(p, q) {
  const db = q.b - p.b;
  if (Math.abs(db) > TURN) return db > 0 ? 'left' : 'right';
  const dc = (q.c || 0) - (p.c || 0);
  if (Math.abs(dc) > TURN) return dc > 0 ? 'left' : 'right';
  const ds = q.s - p.s;
  if (Math.abs(ds) > TURN) return ds > 0 ? 'down' : 'up';
  return null;
}

function lineOffState(stops) {
  const name = depotName(stops);
  return {
    s: stopIndex(stops, 'monolit'), b: 1, c: 0, mode: 'off',
    from: name, to: name, moving: false, heading: 'left', visible: false,
  };
}

const MOVED = 0.01;

export function stateAt(stops, events, sec) {
  if (!events || events.length === 0) return lineOffState(stops);
  if (events[0].loop) return stateAtLoop(events, sec);
  const start = events[0].t;
  const end = events[events.length - 1].t;
  if (sec < start || sec >= end) return lineOffState(stops);
  const i = stretchIndex(events, sec);
  const p = events[i];
  const q = events[i + 1];
  const u = q.t === p.t ? 1 : (sec - p.t) / (q.t - p.t);
  const pc = p.c || 0;
  const qc = q.c || 0;
  return {
    s: p.s + (q.s - p.s) * u,
    b: p.b + (q.b - p.b) * u,
    c: pc + (qc - pc) * u,
    mode: p.mode,
    from: pointName(stops, p),
    to: pointName(stops, q),
    moving: Math.abs(q.s - p.s) > MOVED || Math.abs(q.b - p.b) > MOVED || Math.abs(qc - pc) > MOVED,
    heading: headingAt(events, i, lineHeading, 'down'),
    visible: p.mode !== 'hidden' && p.mode !== 'off',
  };
}

// ---- Catalog loading

export async function loadJson(path, options = {}) {
  let response;
  try {
    response = await fetch(path, options.cache ? { cache: options.cache } : undefined);
  } catch (cause) {
    const error = new Error(`Не удалось загрузить ${path}`, { cause });
    error.offline = true;
    throw error;
  }
  if (!response.ok) {
    const error = new Error(`Не удалось загрузить ${path}`);
    error.status = response.status;
    throw error;
  }
  const data = await response.json();
  return { data, offline: response.headers.get('X-Nivo-Offline') === '1' };
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function readStoredBundle() {
  const bundle = readJson(BUNDLE_KEY);
  if (!isObject(bundle) || !isObject(bundle.catalog) || !isObject(bundle.stops)) return null;
  if (!Array.isArray(bundle.catalog.schedules) || !Array.isArray(bundle.payloads) || bundle.payloads.length === 0) {
    return null;
  }
  return bundle;
}

let storeTurn = 0;

// Storage full or unavailable: the next load starts without a copy. With `later` the write is
// handed over to run when the page has time (the text of every sheet is dear to build); a copy
// stored meanwhile is newer and wins. The copy is taken now, as the catalog is before compiling.
function storeBundle({ catalog, stops, payloads }, later) {
  const bundle = { catalog: { ...catalog, schedules: [...catalog.schedules] }, stops: { ...stops }, payloads: [...payloads] };
  const turn = ++storeTurn;
  const write = () => {
    if (turn === storeTurn) writeJson(BUNDLE_KEY, bundle);
  };
  if (typeof later === 'function') later(write);
  else write();
}

export function payloadMap(catalog, payloads) {
  const map = new Map();
  const items = catalog && Array.isArray(catalog.schedules) ? catalog.schedules : [];
  const sheets = Array.isArray(payloads) ? payloads : [];
  items.forEach((item, i) => {
    if (item && item.id && sheets[i]) map.set(item.id, { item, data: sheets[i] });
  });
  return map;
}

export function assembleEntries(indexItems, fetched, stored, { live = false, missing = new Map() } = {}) {
  const merged = [];
  const taken = new Set();
  for (const item of indexItems) {
    if (!item || !item.id || taken.has(item.id)) continue;
    // A sheet removed on the server is not revived from storage.
    if (live && missing.get(item.id) === 404) continue;
    const source = fetched.get(item.id) || stored.get(item.id);
    if (!source) continue;
    taken.add(item.id);
    merged.push({ item: { ...source.item, ...item }, data: source.data });
  }
  if (!live) {
    for (const [id, entry] of stored) {
      if (taken.has(id)) continue;
      taken.add(id);
      merged.push({ item: entry.item, data: entry.data });
    }
  }
  return merged;
}

function sheetEvents(sheet, stops) {
  if (sheet.note) return [];
  return sheet.route === '13' ? compileLoopEvents(sheet.events) : compileEvents(stops, sheet.events);
}

// Compiled as each sheet arrives, while the rest are still on the way; a failure is kept for
// buildSchedules to report in catalog order.
function compileEarly(compiled, sheet, stops) {
  try {
    compiled.set(sheet, { events: sheetEvents(sheet, stops) });
  } catch (error) {
    compiled.set(sheet, { error });
  }
}

function compileSchedule(item, sheet, stops, compiled) {
  const early = compiled.get(sheet);
  if (early?.error) throw early.error;
  return { ...item, ...sheet, events: early ? early.events : sheetEvents(sheet, stops) };
}

// `compiled` holds the events of sheets compiled before, by sheet, for these same stops.
export function buildSchedules(catalog, stops, payloads, compiled = new Map()) {
  const schedules = [];
  const kept = [];
  catalog.schedules.forEach((item, i) => {
    const sheet = payloads[i];
    if (!isObject(item) || !isObject(sheet)) return;
    try {
      schedules.push(compileSchedule(item, sheet, stops, compiled));
      kept.push(item);
    } catch (error) {
      console.warn(`График ${item && item.id} пропущен: ${error.message}`);
    }
  });
  catalog.schedules = kept;
  if (!kept.some((item) => item.id === catalog.defaultId)) catalog.defaultId = kept.length ? kept[0].id : '';
  return schedules;
}

async function fetchSheets(items, query, options, onSheet) {
  const fetched = new Map();
  const missing = new Map();
  let seenOffline = false;
  const wanted = [];
  const seen = new Set();
  for (const item of items) {
    if (!item || !item.id || seen.has(item.id)) continue;
    seen.add(item.id);
    wanted.push(item);
  }
  await Promise.all(
    wanted.map(async (item) => {
      try {
        if (typeof item.file !== 'string' || item.file === '') throw new Error(`Нет файла графика ${item.id}`);
        const answer = await loadJson(`data/${item.file}${query}`, options);
        if (!isObject(answer.data)) throw new Error(`Не удалось прочитать data/${item.file}`);
        fetched.set(item.id, { item, data: answer.data });
        onSheet(answer.data);
        seenOffline ||= answer.offline;
      } catch (error) {
        console.warn(error.message);
        missing.set(item.id, error.status || 0);
      }
    }),
  );
  return { fetched, missing, seenOffline };
}

function pickDefaultId(catalog, merged, stored) {
  const has = (id) => merged.some((entry) => entry.item.id === id);
  if (has(catalog.defaultId)) return catalog.defaultId;
  if (stored && has(stored.catalog.defaultId)) return stored.catalog.defaultId;
  return merged.length ? merged[0].item.id : '';
}

async function fetchCatalog(live, storeLater) {
  const query = live ? LIVE_QUERY : '';
  const options = live ? { cache: 'no-store' } : {};
  // Both asked for at once: on a slow link a round trip saved is worth more than the order.
  const stopsAnswer = loadJson(`data/stops.json${query}`, options).catch((error) => error);
  const index = await loadJson(`data/index.json${query}`, options);
  const catalog = index.data;
  let seenOffline = index.offline;
  if (!isObject(catalog) || !Array.isArray(catalog.schedules)) throw new Error('Нет списка графиков');
  // The stored copy is read only when it is needed: for a missing stop list before the sheets are
  // asked for, else while they are on the way.
  let stored;
  let stops = null;
  const answer = await stopsAnswer;
  if (answer instanceof Error) {
    console.warn(answer.message);
  } else {
    stops = answer.data;
    seenOffline ||= answer.offline;
  }
  if (!isObject(stops)) {
    stored = readStoredBundle();
    stops = stored ? stored.stops : null;
  }
  if (!stops) throw new Error('Нет списка графиков');

  const compiled = new Map();
  const sheetsAnswer = fetchSheets(catalog.schedules, query, options, (sheet) => compileEarly(compiled, sheet, stops));
  if (stored === undefined) stored = readStoredBundle();
  const storedEntries = stored ? payloadMap(stored.catalog, stored.payloads) : new Map();
  const sheets = await sheetsAnswer;
  seenOffline ||= sheets.seenOffline;
  const merged = assembleEntries(catalog.schedules, sheets.fetched, storedEntries, { live, missing: sheets.missing });
  catalog.schedules = merged.map((entry) => entry.item);
  catalog.defaultId = pickDefaultId(catalog, merged, stored);
  const payloads = merged.map((entry) => entry.data);
  // Stored before compiling, so the copy still holds a sheet that fails to compile.
  if (merged.length > 0) storeBundle({ catalog, stops, payloads }, storeLater);
  const offline = !live && (seenOffline || globalThis.navigator?.onLine === false);
  const schedules = buildSchedules(catalog, stops, payloads, compiled);
  return { catalog, stops, payloads, schedules, offline };
}

export function readStoredCatalog() {
  const stored = readStoredBundle();
  if (!stored) return null;
  const { catalog, stops, payloads } = stored;
  const schedules = buildSchedules(catalog, stops, payloads);
  return { catalog, stops, payloads, schedules, fromBackup: true };
}

// storeLater(write): runs the write of the stored copy at a time of the caller's choosing.
export async function loadCatalog({ storeLater } = {}) {
  try {
    const loaded = await fetchCatalog(false, storeLater);
    return { ...loaded, fromBackup: loaded.offline };
  } catch (error) {
    const stored = readStoredCatalog();
    if (stored) return stored;
    throw error;
  }
}

export async function loadLiveCatalog() {
  const loaded = await fetchCatalog(true);
  return { ...loaded, fromBackup: false };
}

export function route13SingleDay(schedules) {
  const sheets = schedules.filter((schedule) => schedule.route === '13' && !schedule.note);
  if (sheets.length === 0) return true;
  if (new Set(sheets.map((schedule) => schedule.group)).size === 1) return true;
  return sheets.every((schedule) => schedule.dayType === 'Единое');
}
