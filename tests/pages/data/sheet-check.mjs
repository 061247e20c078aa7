// Invariants of the shipped timetable documents. Each check returns a list
// of problems (empty when the document is sound), so a test can show all of
// them at once and prove that a damaged copy is caught.

import { readFileSync } from 'node:fs';

// The column sets, the stop of each column and the route-13 layout come from
// the line facts, as they do for the pages, the service and the generator.
const LINE = JSON.parse(readFileSync(new URL('../../../web/data/stops.json', import.meta.url), 'utf8'));

export const COLUMN_SETS = LINE.routes;

const COLUMN_STOP = Object.fromEntries(Object.entries(LINE.columns).map(([head, column]) => [head, column.stop]));

// Every node of the route-13 layout that has an id, and its depot.
export const ROUTE13_IDS = new Set([...LINE.route13.main, LINE.route13.depot].map((node) => node.id).filter(Boolean));

const SHEET_KEYS = ['id', 'exit', 'route', 'note', 'depot', 'dayType', 'validFrom', 'relief', 'startTime', 'endTime',
  'startPoint', 'sections', 'table', 'events'];
const MODES = new Set(['run', 'lunch', 'change', 'hidden', 'off']);
const GYM_NOTE = 'Через 14 гимназия';

const isTime = (t) => typeof t === 'string' && /^([01]\d|2[0-9]):[0-5]\d$/.test(t);
export const minutes = (t) => Number(t.slice(0, 2)) * 60 + Number(t.slice(3, 5));

export function timeList(value) {
  if (Array.isArray(value)) return value;
  return String(value).split(',').map((s) => s.trim()).filter(Boolean);
}

function checkCell(cell, where, problems) {
  const keys = Object.keys(cell);
  const known = new Set(['time', 'arrive', 'leave', 'empty', 'note', 'mark', 'span']);
  for (const k of keys) if (!known.has(k)) problems.push(`${where}: unknown key ${k}`);
  const shapes = ['time' in cell, 'arrive' in cell, cell.empty === true, 'note' in cell && !cell.empty].filter(Boolean).length;
  if (shapes !== 1) problems.push(`${where}: not exactly one cell shape`);
  if ('time' in cell && !isTime(cell.time)) problems.push(`${where}: bad time ${cell.time}`);
  if ('arrive' in cell) {
    if (!isTime(cell.arrive) || !isTime(cell.leave)) problems.push(`${where}: bad stand ${cell.arrive}-${cell.leave}`);
    else if (minutes(cell.leave) <= minutes(cell.arrive)) problems.push(`${where}: stand leaves before it arrives`);
  }
  if ('note' in cell && typeof cell.note !== 'string') problems.push(`${where}: note is not text`);
  if ('mark' in cell && !['lunch', 'change'].includes(cell.mark)) problems.push(`${where}: mark ${cell.mark}`);
  if ('span' in cell) {
    if (!Number.isInteger(cell.span) || cell.span < 2) problems.push(`${where}: span ${cell.span}`);
    if ('time' in cell || 'arrive' in cell) problems.push(`${where}: a time cell with a span`);
  }
}

// The printed times in table order, each with its column's stop.
function tableTimes(sheet, problems) {
  const columns = sheet.table.columns;
  const times = [];
  sheet.table.rows.forEach((row, r) => {
    const where = `row ${r}`;
    if (row.kind === 'banner') {
      if (typeof row.note !== 'string' || row.cells) problems.push(`${where}: bad banner`);
      if ('mark' in row && !['lunch', 'change'].includes(row.mark)) problems.push(`${where}: banner mark ${row.mark}`);
      return;
    }
    if (row.kind !== undefined && row.kind !== 'handover') problems.push(`${where}: kind ${row.kind}`);
    if (!Array.isArray(row.cells)) {
      problems.push(`${where}: no cells`);
      return;
    }
    let col = row.kind === 'handover' ? columns.length / 2 : 0;
    if (row.kind === 'handover' && (typeof row.note !== 'string' || typeof row.mark !== 'string')) problems.push(`${where}: bad handover`);
    row.cells.forEach((cell, c) => {
      checkCell(cell, `${where} cell ${c}`, problems);
      const stop = COLUMN_STOP[columns[col]];
      if ('time' in cell) times.push({ t: cell.time, stop, col, row: r });
      if ('arrive' in cell) {
        times.push({ t: cell.arrive, stop, col, row: r, mark: cell.mark, stand: 'arrive' });
        times.push({ t: cell.leave, stop, col, row: r, mark: cell.mark, stand: 'leave' });
      }
      col += cell.span ?? 1;
    });
    if (col !== columns.length) problems.push(`${where}: cells cover ${col} of ${columns.length} columns`);
  });
  return times;
}

// What the events must show for the printed times: each printed time at its
// column's stop, except a lunch stand's departure at ВГТЗ (the lunch lasts
// until the next time) and a route-13 lunch stand, which is spent in the depot.
function mirroredEvents(sheet, times) {
  const r13 = sheet.route === '13';
  const out = [];
  for (const x of times) {
    if (x.mark === 'lunch' && !r13 && x.stop === 'vgtz') {
      if (x.stand === 'arrive') out.push({ t: x.t, stop: 'vgtz', mode: 'lunch' });
      continue;
    }
    if (x.mark === 'lunch' && r13 && x.stop === 'stmonolit') {
      out.push({ t: x.t, stop: 'depot', mode: x.stand === 'arrive' ? 'lunch' : 'run' });
      continue;
    }
    const mode = x.mark === 'change' && x.stand === 'arrive' ? 'change' : 'run';
    out.push({ t: x.t, stop: x.stop, mode });
  }
  return out;
}

function splitParts(events) {
  const parts = [];
  let current = [];
  for (const e of events) {
    current.push(e);
    if (e.mode === 'off' || e.mode === 'hidden') {
      parts.push(current);
      current = [];
    }
  }
  if (current.length) parts.push(current);
  return parts;
}

export function checkSheet(sheet, { stops, catalogItem, group } = {}) {
  const problems = [];
  const keys = Object.keys(sheet);
  const order = keys.map((k) => SHEET_KEYS.indexOf(k));
  if (order.includes(-1)) problems.push(`unknown keys ${keys.filter((k) => !SHEET_KEYS.includes(k))}`);
  if (order.some((v, i) => i > 0 && v < order[i - 1])) problems.push('keys out of order');
  if (catalogItem) {
    if (sheet.id !== catalogItem.id) problems.push(`id ${sheet.id} is not the catalog's ${catalogItem.id}`);
    if (sheet.exit !== catalogItem.exit) problems.push(`exit ${sheet.exit} is not the catalog's ${catalogItem.exit}`);
  }
  if (sheet.note) return problems.concat(checkNoteSheet(sheet, group));

  const route = sheet.route;
  const columns = COLUMN_SETS[route];
  if (!columns) return problems.concat(`route ${route}`);
  if (JSON.stringify(sheet.table?.columns) !== JSON.stringify(columns)) problems.push('columns are not the set of the route');
  const expectDay = route === '13' ? 'Единое' : group === 'weekends' ? (route === 'ЛМ-2' ? 'С–В дни' : 'Выходной') : 'Будни';
  if (group && sheet.dayType !== expectDay) problems.push(`dayType ${sheet.dayType}, expected ${expectDay}`);
  if (!/^\d{4}-\d\d-\d\d$/.test(sheet.validFrom)) problems.push(`validFrom ${sheet.validFrom}`);
  const reliefExit = route !== '13' && /^9\d\dп?$/.test(sheet.exit);
  if (Boolean(sheet.relief) !== reliefExit) problems.push(`relief flag ${sheet.relief} on exit ${sheet.exit}`);
  if ('relief' in sheet && sheet.relief !== true) problems.push('relief is present but not true');

  const events = Array.isArray(sheet.events) ? sheet.events : [];
  if (!events.length) return problems.concat('no events');
  events.forEach((e, i) => {
    if (Object.keys(e).join() !== 't,stop,mode') problems.push(`event ${i}: keys ${Object.keys(e)}`);
    if (!isTime(e.t)) problems.push(`event ${i}: time ${e.t}`);
    if (!MODES.has(e.mode)) problems.push(`event ${i}: mode ${e.mode}`);
    const okStop = route === '13'
      ? ROUTE13_IDS.has(e.stop)
      : e.stop === 'depot' || e.stop === 'chekistov' || (stops ?? []).some((s) => s.id === e.stop);
    if (!okStop) problems.push(`event ${i}: stop ${e.stop} is not on the layout of route ${route}`);
    if (i > 0) {
      const prev = events[i - 1];
      if (minutes(e.t) < minutes(prev.t)) problems.push(`event ${i}: ${e.t} is before ${prev.t}`);
      else if (e.stop !== prev.stop && minutes(e.t) === minutes(prev.t) && !['off', 'hidden'].includes(prev.mode)) {
        problems.push(`event ${i}: reaches ${e.stop} from ${prev.stop} in no time`);
      }
    }
  });
  const last = events[events.length - 1];
  if (!['off', 'hidden'].includes(last.mode)) problems.push(`last event is ${last.mode}`);
  if (problems.length) return problems;

  // Mirror: drop the events the table does not show (the depot at the start
  // and end of each part, the detour via 14 Гимназия), then compare in order.
  const times = tableTimes(sheet, problems);
  const parts = splitParts(events);
  const mirrored = [];
  for (const part of parts) {
    part.forEach((e, i) => {
      const boundary = i === 0 || i === part.length - 1;
      if (e.stop === 'gymnasium') return;
      if (e.stop === 'depot' && boundary) return;
      mirrored.push({ ...e, partEnd: i === part.length - 1 });
    });
  }
  const expected = mirroredEvents(sheet, times);
  const n = Math.max(expected.length, mirrored.length);
  for (let i = 0; i < n; i += 1) {
    const want = expected[i];
    const got = mirrored[i];
    if (!want || !got || want.t !== got.t || want.stop !== got.stop) {
      problems.push(`table and events part at ${want ? `${want.t} ${want.stop}` : 'the end of the table'}: event ${got ? `${got.t} ${got.stop}` : 'missing'}`);
      break;
    }
    const modeOk = got.mode === want.mode || (got.partEnd && want.mode === 'run' && ['off', 'hidden'].includes(got.mode));
    if (!modeOk) problems.push(`event ${got.t} ${got.stop} is ${got.mode}, the table says ${want.mode}`);
  }

  // Lunch and change happen where the drivers have them.
  for (const e of events) {
    if (e.mode === 'lunch' && e.stop !== (route === '13' ? 'depot' : 'vgtz')) problems.push(`lunch at ${e.stop}`);
    if (e.mode === 'change' && e.stop !== (route === '13' ? 'triumfalnaya' : 'vgtz')) problems.push(`change at ${e.stop}`);
  }

  // The detour behind "Через 14 гимназия": out of the depot, then the school.
  const gymNote = sheet.table.rows[0]?.cells?.some((c) => c.note === GYM_NOTE) ?? false;
  const gymAt = events.findIndex((e) => e.stop === 'gymnasium');
  if (gymNote !== gymAt >= 0) problems.push(`note "${GYM_NOTE}" and the gymnasium event disagree`);
  if (gymAt >= 0 && events[gymAt - 1]?.stop !== 'depot') problems.push('gymnasium is not reached from the depot');

  // Each part starts in the depot, or at ВГТЗ for a ЛМ-2 relief exit; ends likewise.
  const lm2Relief = reliefExit && route === 'ЛМ-2';
  const home = lm2Relief ? 'vgtz' : 'depot';
  parts.forEach((part, p) => {
    const first = part[0];
    const end = part[part.length - 1];
    if (first.stop !== home || first.mode !== 'run') problems.push(`part ${p + 1} starts at ${first.stop} (${first.mode})`);
    if (end.stop !== home) problems.push(`part ${p + 1} ends at ${end.stop}`);
    if (!['off', 'hidden'].includes(end.mode)) problems.push(`part ${p + 1} does not end`);
    const endMode = reliefExit ? 'hidden' : route === '13' && sheet.exit === '904н' && p === parts.length - 1 ? 'hidden' : 'off';
    if (end.mode !== endMode) problems.push(`part ${p + 1} ends ${end.mode}, expected ${endMode}`);
  });

  // Start and end of duty are the first and last event of each part.
  const starts = timeList(sheet.startTime);
  const ends = timeList(sheet.endTime);
  const wantStarts = parts.map((p) => p[0].t);
  const wantEnds = parts.map((p) => p[p.length - 1].t);
  if (starts.join() !== wantStarts.join()) problems.push(`startTime ${sheet.startTime}, events start ${wantStarts}`);
  if (ends.join() !== wantEnds.join()) problems.push(`endTime ${sheet.endTime}, events end ${wantEnds}`);
  if (parts.length > 1 && typeof sheet.startTime === 'string' && sheet.exit !== '904н') problems.push('a two-part duty gives its start times as text');
  if (parts.length > 1 && sheet.startPoint.split(',').length !== parts.length) problems.push(`startPoint ${sheet.startPoint} for ${parts.length} parts`);
  return problems;
}

function checkNoteSheet(sheet, group) {
  const problems = [];
  if (sheet.route !== 'заметка' || sheet.exit !== 'Обеды') problems.push('a note sheet is not the lunch summary');
  for (const k of ['validFrom', 'startTime', 'endTime', 'startPoint']) if (sheet[k] !== '') problems.push(`${k} is not empty`);
  if (!Array.isArray(sheet.events) || sheet.events.length) problems.push('a note sheet has events');
  if (group && sheet.dayType !== (group === 'weekdays' ? 'Будни' : 'Суббота–воскресенье')) problems.push(`dayType ${sheet.dayType}`);
  const t = sheet.table;
  if (JSON.stringify(t?.columns) !== '["Заметка"]' || t.rows.length !== 1 || t.rows[0].kind !== 'banner') problems.push('bad note table');
  if (!Array.isArray(sheet.sections) || !sheet.sections.length) return problems.concat('no sections');
  for (const s of sheet.sections) {
    if (typeof s.title !== 'string' || !Array.isArray(s.columns)) problems.push('bad section');
    for (const row of s.rows ?? []) {
      if (!Array.isArray(row) || row.length !== s.columns.length) problems.push(`section ${s.title}: row of ${row?.length} cells`);
      for (const c of row) {
        const ok = typeof c === 'string' || (c && typeof c.text === 'string' && c.mark === true && Object.keys(c).length === 2);
        if (!ok) problems.push(`section ${s.title}: bad cell ${JSON.stringify(c)}`);
      }
    }
  }
  return problems;
}

// Ids and file names: group, hyphen, the file's base name; Cyrillic letters
// of exit numbers in Latin.
export function checkCatalog(catalog, fileNames) {
  const problems = [];
  if (Object.keys(catalog).join() !== 'defaultId,groups,schedules') problems.push(`catalog keys ${Object.keys(catalog)}`);
  if (JSON.stringify(catalog.groups) !== JSON.stringify([{ id: 'weekdays', label: 'Будни' }, { id: 'weekends', label: 'Выходные' }])) {
    problems.push('groups');
  }
  const ids = new Set();
  for (const item of catalog.schedules ?? []) {
    if (Object.keys(item).join() !== 'id,group,exit,file,label') problems.push(`${item.id}: keys ${Object.keys(item)}`);
    const m = /^(weekdays|weekends)\/([a-z0-9-]+)\.json$/.exec(item.file);
    if (!m || m[1] !== item.group) problems.push(`${item.id}: file ${item.file}`);
    else if (item.id !== `${m[1]}-${m[2]}`) problems.push(`${item.id}: does not match file ${item.file}`);
    if (m) {
      const latin = item.exit.replace(/н/g, 'n').replace(/п/g, 'p');
      const ok = item.exit === 'Обеды' ? m[2] === 'lunches' : [latin, `${latin}-lm2`, `r13-${latin}`].includes(m[2]);
      if (!ok) problems.push(`${item.id}: file name does not spell exit ${item.exit}`);
    }
    if (ids.has(item.id)) problems.push(`${item.id}: twice`);
    ids.add(item.id);
    if (fileNames && !fileNames.includes(item.file)) problems.push(`${item.id}: no file ${item.file}`);
  }
  if (!ids.has(catalog.defaultId)) problems.push(`defaultId ${catalog.defaultId} is not listed`);
  for (const f of fileNames ?? []) if (!(catalog.schedules ?? []).some((s) => s.file === f)) problems.push(`file ${f} is not listed`);
  return problems;
}
