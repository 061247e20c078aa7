// The sheet editor's rules on a draft, without the page: column sets, route kinds,
// the two remark merges, filling empty cells and the header fields.
import { parseCellText } from '../js/schedule-cells.js';
import { COLUMNS, ROUTES } from '../js/line-facts.js';

export const LM2_COLUMNS = ROUTES['ЛМ-2'];
export const CHEK_COLUMNS = ROUTES['ЛМ'];
export const R13_COLUMNS = ROUTES['13'];

export const TERMINALS = ['ельш', 'вгтз', 'чекист', 'матросова', 'стадион'];

export const EMPTY_ROWS = 8;
export const SPLIT_KEY = 'nivo-r13-split';

export const FILL_DEFAULTS = { running: 8, standing: 6 };
export const RUNNING_ERROR = 'Минуты хода — число от 1 до 180';
export const STANDING_ERROR = 'Стоянка — число от 0 до 180';

// A head the line facts do not know is its own short form.
export function shortName(column) {
  return Object.hasOwn(COLUMNS, column) ? COLUMNS[column].short : column;
}

export function isTerminal(column) {
  const name = String(column ?? '').toLowerCase();
  return TERMINALS.some((part) => name.includes(part));
}

export function routeOf(route) {
  const text = String(route ?? '').trim();
  if (text === '13') return '13';
  if (text.includes('2')) return 'ЛМ-2';
  return 'ЛМ';
}

export function draftIsRoute13(draft) {
  if (String(draft?.route ?? '').trim() === '13') return true;
  const columns = draft?.table?.columns || [];
  return columns.some((column) => String(column).toLowerCase().includes('матросова'));
}

export function splitIsOn(storedValue) {
  return storedValue === '1';
}

// ---- the sheet list -------------------------------------------------------

const GROUP_LABELS = { weekdays: 'Будни', weekends: 'Выходные' };

// Sections of the list in display order. `alwaysShown` sections are painted even when empty;
// the split checkbox stands right before the first route-13 section.
export function listSections(schedules, split) {
  const items = Array.isArray(schedules) ? schedules : [];
  const taken = new Set();
  const pick = (test) => items.filter((item) => {
    if (taken.has(item) || !test(item)) return false;
    taken.add(item);
    return true;
  });
  const sections = [];
  for (const route of ['ЛМ-2', 'ЛМ']) {
    for (const group of ['weekdays', 'weekends']) {
      const found = pick((item) => routeOf(item.route) === route && item.group === group);
      if (found.length) sections.push({ title: `${route} · ${GROUP_LABELS[group]}`, items: found, route13: false });
    }
  }
  const isR13 = (item) => routeOf(item.route) === '13';
  if (split) {
    for (const group of ['weekdays', 'weekends']) {
      sections.push({ title: `13 · ${GROUP_LABELS[group]}`, items: pick((item) => isR13(item) && item.group === group), route13: true });
    }
  } else {
    sections.push({ title: '13 · Выходы', items: pick((item) => isR13(item) && item.group in GROUP_LABELS), route13: true });
  }
  const rest = items.filter((item) => !taken.has(item));
  if (rest.length) sections.push({ title: 'Остальные', items: rest, route13: false });
  return sections;
}

export function listLabel(item) {
  return String(item?.label || item?.exit || item?.id || '');
}

// ---- drafts -----------------------------------------------------------------

export function emptyRow(width) {
  return { cells: Array.from({ length: Math.max(0, width) }, () => ({ empty: true })) };
}

function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// A draft the editor can paint: a table with columns and rows, whatever the service sent.
export function normalizeDraft(source) {
  const draft = clone(source) || {};
  const table = draft.table && typeof draft.table === 'object' ? draft.table : {};
  draft.table = {
    ...table,
    columns: Array.isArray(table.columns) ? table.columns.map(String) : [],
    rows: Array.isArray(table.rows) ? table.rows.filter((row) => row && typeof row === 'object') : [],
  };
  for (const row of draft.table.rows) {
    if (row.cells !== undefined && !Array.isArray(row.cells)) row.cells = [];
  }
  return draft;
}

// The "Новый выход" template: LM-2 columns when it has none, and room for 8 rows.
export function draftFromBlank(blank) {
  const draft = normalizeDraft(blank);
  if (!draft.table.columns.length) draft.table = { columns: [...LM2_COLUMNS], rows: [] };
  if (draft.id === undefined || draft.id === null || draft.id === '') {
    delete draft.id;
    while (draft.table.rows.length < EMPTY_ROWS) draft.table.rows.push(emptyRow(draft.table.columns.length));
  }
  return draft;
}

// What goes to the service: everything but the warning.
export function draftForSave(draft) {
  const body = clone(draft);
  delete body.warning;
  return body;
}

export function hasId(draft) {
  return draft?.id !== undefined && draft?.id !== null && draft?.id !== '';
}

function isEmptyCell(cell) {
  return !cell || cell.empty === true;
}

function hasTimes(cell) {
  return Boolean(cell && (cell.time || cell.arrive));
}

export function isNoteOnly(cell) {
  return Boolean(cell && !cell.empty && cell.note !== undefined && !hasTimes(cell));
}

export function gridHasContent(draft) {
  return (draft.table.rows || []).some((row) => {
    if (String(row.note ?? '').trim() !== '') return true;
    return (row.cells || []).some((cell) => !isEmptyCell(cell) && (hasTimes(cell) || (cell.note ?? '') !== ''));
  });
}

// ---- typed text ---------------------------------------------------------------

const PICKUP = /забирает\s+вагон/iu;
const GIVEAWAY = /отда[её]т\s+вагон/iu;

export function remarkKind(text) {
  const value = String(text ?? '');
  if (PICKUP.test(value)) return 'pickup';
  if (GIVEAWAY.test(value)) return 'giveaway';
  return null;
}

// Classes a cell shows while its text is being typed.
export function liveCellClasses(text) {
  const value = String(text ?? '').trim();
  const classes = [];
  if (value === '') classes.push('empty');
  if (value.startsWith('*')) classes.push('mark-lunch');
  if (value.startsWith('!')) classes.push('mark-change');
  return classes;
}

const MARK_CLASSES = { lunch: 'mark-lunch', change: 'mark-change' };

// Classes of a painted cell.
export function cellClasses(cell, text) {
  const classes = [];
  if (String(text ?? '').trim() === '') classes.push('empty');
  if (isNoteOnly(cell)) classes.push('note');
  if (Number(cell?.span) > 1) classes.push('note-merge');
  if (MARK_CLASSES[cell?.mark]) classes.push(MARK_CLASSES[cell.mark]);
  return classes;
}

// A typed cell replacing the one at rows[r].cells[c]. A cell whose text was not
// changed stays as it was, so painting and taking back a sheet loses nothing
// (empty cells with a note or a mark, merged empty cells). A merged cell keeps
// its width when a note or nothing is typed over it, so the row stays as wide as the sheet.
export function typedCell(previous, typed, shownText) {
  if (previous && typed === shownText) return previous;
  const cell = parseCellText(typed);
  const span = Number(previous?.span);
  if (span > 1 && (cell.empty || isNoteOnly(cell))) cell.span = span;
  return cell;
}

// Takes typed cells ({ row, cell, text, shown }) and row notes ({ row, text }) into the draft.
export function captureCells(draft, typedCells, rowNotes) {
  const rows = draft.table.rows;
  for (const { row, cell, text, shown } of typedCells) {
    const cells = rows[row]?.cells;
    if (!cells || cell >= cells.length) continue;
    cells[cell] = typedCell(cells[cell], text, shown);
  }
  for (const { row, text } of rowNotes) {
    if (rows[row]) rows[row].note = String(text ?? '').trim();
  }
}

// ---- the two remark merges -----------------------------------------------------------

// "отдаёт вагон…": the typed cell covers the rest of the row.
export function mergeGiveaway(row, index, text, columnCount) {
  const parsed = parseCellText(text);
  const note = isNoteOnly(parsed) ? parsed.note : String(text ?? '').trim();
  const cell = { note, span: Math.max(1, columnCount - index), mark: parsed.mark || 'lunch' };
  const cells = (row.cells || []).slice(0, index);
  cells.push(cell);
  const merged = { ...row, cells };
  delete merged.kind;
  delete merged.note;
  delete merged.mark;
  return merged;
}

// "забирает вагон…": the remark fills the left half, the cells of the right half stay.
export function mergePickup(row, index, text, columnCount) {
  const parsed = parseCellText(text);
  const note = isNoteOnly(parsed) ? parsed.note : String(text ?? '').trim();
  const half = Math.floor(columnCount / 2);
  const width = columnCount - half;
  const cells = row.cells || [];
  const right = (index < half ? cells.slice(half) : cells.slice(index + 1)).slice(0, width);
  while (right.length < width) right.push({ empty: true });
  return { ...row, kind: 'handover', mark: parsed.mark || 'lunch', note, cells: right };
}

// Columns a handover row's note covers.
export function handoverNoteSpan(columnCount) {
  return Math.floor(columnCount / 2);
}

// ---- filling empty cells -------------------------------------------------------------------

// A whole number of minutes from a field, or NaN.
function minutesFrom(value) {
  const text = String(value ?? '').trim();
  if (text === '') return NaN;
  const number = Number(text);
  return Number.isInteger(number) ? number : NaN;
}

export function fillTimesError(running, standing) {
  const run = minutesFrom(running);
  if (Number.isNaN(run) || run <= 0 || run > 180) return RUNNING_ERROR;
  const stand = minutesFrom(standing);
  if (Number.isNaN(stand) || stand < 0 || stand > 180) return STANDING_ERROR;
  return '';
}

// Clock arithmetic on the duty day: past midnight the hours go on (24:06), as every time
// of a sheet does, so that a filled night row never runs backwards; past 29:59 it wraps.
export function addDutyMinutes(clock, amount) {
  const [hour, minute] = String(clock).split(':').map(Number);
  let total = hour * 60 + minute + amount;
  if (total >= 30 * 60) total %= 24 * 60;
  const h = Math.floor(total / 60);
  const m = total % 60;
  return `${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}`;
}

// Fills the empty cells of ordinary rows from the time before them. Returns an error text
// (the draft untouched) or "".
export function fillEmptyCells(draft, running, standing) {
  const error = fillTimesError(running, standing);
  if (error) return error;
  const run = minutesFrom(running);
  const stand = minutesFrom(standing);
  const columns = draft.table.columns;
  for (const row of draft.table.rows) {
    if (row.kind || !Array.isArray(row.cells)) continue;
    let clock = null;
    let column = 0;
    row.cells.forEach((cell, index) => {
      const at = column;
      column += Math.max(1, Number(cell?.span) || 1);
      if (isNoteOnly(cell)) return;
      if (cell && (cell.arrive || cell.time)) {
        clock = cell.leave || cell.time || cell.arrive;
        return;
      }
      // A merged empty cell closes a handed-over row: there is no stop to time.
      if (!isEmptyCell(cell) || clock === null || Number(cell?.span) > 1) return;
      const arrive = addDutyMinutes(clock, run);
      const mark = cell?.mark ? { mark: cell.mark } : {};
      if (isTerminal(columns[at])) {
        const leave = addDutyMinutes(arrive, stand);
        row.cells[index] = { arrive, leave, ...mark };
        clock = leave;
      } else {
        row.cells[index] = { time: arrive, ...mark };
        clock = arrive;
      }
    });
  }
  return '';
}

// ---- header fields --------------------------------------------------------------------------

// The text a header field shows for a time that may be a list.
export function timeFieldText(value) {
  return Array.isArray(value) ? value.join(', ') : String(value ?? '');
}

// Takes the header fields into the draft. `fields.group` is undefined when the day selector is not shown.
export function readMeta(draft, fields, split) {
  for (const key of ['exit', 'route', 'depot', 'startPoint']) draft[key] = String(fields[key] ?? '').trim();
  for (const key of ['startTime', 'endTime']) {
    const text = String(fields[key] ?? '').trim();
    // A two-part list that was not changed stays a list.
    if (!(Array.isArray(draft[key]) && timeFieldText(draft[key]) === text)) draft[key] = text;
  }
  draft.validFrom = fields.validFrom ?? '';
  if (!hasId(draft) && fields.group !== undefined) draft.group = fields.group;
  if (draftIsRoute13(draft) && !split) {
    draft.dayType = 'Единое';
    if (!hasId(draft)) draft.group = 'weekdays';
  } else if (draft.group === 'weekends') {
    draft.dayType = 'Выходные';
  } else if (draft.group === 'weekdays') {
    draft.dayType = 'Будни';
  }
  return draft;
}
