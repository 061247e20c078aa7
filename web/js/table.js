// The duty sheet as drivers know it from paper, and the outline of the cell the tram is at.
// Markup is built as text by pure functions; only the three exported renderers touch the DOM.

import { hm, paperTime, continuePastMidnight } from './time.js';
import { COLUMNS } from './line-facts.js';
import { escapeHtml } from './html.js';

export { escapeHtml };

// A head the line facts do not know is its own short form.
export const COLUMN_SHORT = Object.fromEntries(Object.entries(COLUMNS).map(([head, column]) => [head, column.short]));

// After a cell's last time the outline lingers this long, unless the next time is near.
export const LINGER_SECONDS = 12 * 60;
export const LONG_BREAK_SECONDS = 30 * 60;

const HANDOVER_NOTE_SPAN = 4;
const TIME_TEXT = /^\d{1,2}:\d{2}(:\d{2})?$/;
const DATE_TEXT = /^(\d{4})-(\d{2})-(\d{2})$/;
const LONG_DATE = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC' });

// Only strings and numbers are sheet texts; anything else shows as nothing.
export function textOf(value) {
  return typeof value === 'string' || typeof value === 'number' ? String(value) : '';
}

export function shortColumn(head) {
  const text = textOf(head);
  return Object.hasOwn(COLUMN_SHORT, text) ? COLUMN_SHORT[text] : text;
}

// A mark becomes part of a class name, so only plain words are taken from the file.
function markWord(mark) {
  return typeof mark === 'string' && /^[A-Za-z0-9_-]+$/.test(mark) ? mark : '';
}

function markClass(mark) {
  const word = markWord(mark);
  return word ? `mark-${word}` : '';
}

function classList(...names) {
  return names.filter(Boolean).join(' ');
}

function isTimeText(value) {
  return typeof value === 'string' && TIME_TEXT.test(value);
}

function asObject(value) {
  return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

function asList(value) {
  return Array.isArray(value) ? value : [];
}

function paperOf(value) {
  if (Array.isArray(value)) return paperTime(value.filter((item) => typeof item === 'string'));
  return typeof value === 'string' ? paperTime(value) : '';
}

export function russianLongDate(text) {
  const match = DATE_TEXT.exec(textOf(text));
  if (!match) return textOf(text);
  const [year, month, day] = match.slice(1).map(Number);
  const date = new Date(Date.UTC(year, month - 1, day));
  if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return textOf(text);
  return LONG_DATE.format(date);
}

export function columnCount(schedule) {
  return asList(asObject(asObject(schedule).table).columns).length;
}

function spanAttr(span) {
  return Number.isInteger(span) && span >= 2 ? ` colspan="${span}"` : '';
}

function hourText(time) {
  return String(time).split(':')[0];
}

function minuteText(time) {
  return String(time).split(':')[1] ?? '';
}

function cellKind(cell) {
  if (cell.empty === true) return 'empty';
  if (cell.note !== undefined && cell.time === undefined && cell.arrive === undefined) return 'note';
  if (cell.arrive !== undefined && cell.leave !== undefined) return 'stand';
  return 'time';
}

function standMarkup(arrive, leave) {
  const first = paperOf(arrive);
  const second = typeof leave === 'string' && typeof arrive === 'string' && hourText(arrive) === hourText(leave)
    ? minuteText(leave)
    : paperOf(leave);
  return `<span class="t-a">${escapeHtml(first)}</span><span class="t-sep">:</span><span class="t-b">${escapeHtml(second)}</span>`;
}

// mark: the mark to draw, which a handover row may override or drop.
export function cellMarkup(rawCell, key, mark) {
  const cell = asObject(rawCell);
  const kind = cellKind(cell);
  const keyAttr = ` data-cell="${key}"`;
  const marked = markClass(mark);
  if (kind === 'empty') {
    const text = cell.note !== undefined ? textOf(cell.note) : '—';
    return `<td class="${classList('empty', marked)}"${keyAttr}${spanAttr(cell.span)}>${escapeHtml(text)}</td>`;
  }
  if (kind === 'note') {
    return `<td class="${classList('note', marked)}"${keyAttr}${spanAttr(cell.span)}>${escapeHtml(cell.note)}</td>`;
  }
  if (kind === 'stand') {
    return `<td class="${classList('time split', marked)}"${keyAttr}>${standMarkup(cell.arrive, cell.leave)}</td>`;
  }
  return `<td class="${classList('time', marked)}"${keyAttr}>${escapeHtml(paperOf(cell.time))}</td>`;
}

export function rowMarkup(rawRow, rowIndex, columns) {
  const row = asObject(rawRow);
  const cells = asList(row.cells);
  const rowAttr = ` data-row="${rowIndex}"`;
  if (row.kind === 'banner') {
    return `<tr class="banner mark-${markWord(row.mark)}"${rowAttr}><td class="note" colspan="${Math.max(1, columns)}">${escapeHtml(row.note)}</td></tr>`;
  }
  if (row.kind === 'handover') {
    const note = `<td class="${classList('note', markClass(row.mark))}" colspan="${HANDOVER_NOTE_SPAN}">${escapeHtml(row.note)}</td>`;
    const body = cells.map((cell, index) => {
      const own = asObject(cell).mark;
      const mark = index === 0 ? (own ?? row.mark) : undefined;
      return cellMarkup(cell, `${rowIndex}-${index}`, mark);
    });
    return `<tr class="handover"${rowAttr}>${note}${body.join('')}</tr>`;
  }
  const body = cells.map((cell, index) => cellMarkup(cell, `${rowIndex}-${index}`, asObject(cell).mark));
  return `<tr${rowAttr}>${body.join('')}</tr>`;
}

function headMarkup(depot, titleLine, secondLine, routeText) {
  return `<header class="sheet-head">`
    + `<div class="sheet-depot">${escapeHtml(depot)}</div>`
    + `<div class="sheet-title"><div>${escapeHtml(titleLine)}</div><div>${escapeHtml(secondLine)}</div></div>`
    + `<div class="sheet-route">${escapeHtml(routeText)}</div>`
    + `</header>`;
}

function metaLine(label, value) {
  return `<div>${escapeHtml(label)} <b>${escapeHtml(value)}</b></div>`;
}

export function sheetMarkup(rawSchedule) {
  const schedule = asObject(rawSchedule);
  const table = asObject(schedule.table);
  const columns = asList(table.columns);
  const date = russianLongDate(schedule.validFrom);
  const titleLine = date ? `${textOf(schedule.dayType)} с ${date}` : textOf(schedule.dayType);
  const heads = columns.map((head) =>
    `<th><span class="col-full">${escapeHtml(head)}</span><span class="col-short">${escapeHtml(shortColumn(head))}</span></th>`);
  const rows = asList(table.rows).map((row, index) => rowMarkup(row, index, columns.length));
  return `<article class="sheet">`
    + headMarkup(schedule.depot, titleLine, 'Расписание', `Маршрут ${textOf(schedule.route)}`)
    + `<div class="sheet-meta">`
    + metaLine('Поезд №', textOf(schedule.exit))
    + metaLine('Выход в', paperOf(schedule.startTime))
    + metaLine('Время прибытия', paperOf(schedule.endTime))
    + metaLine('Пункт начала движения', textOf(schedule.startPoint))
    + `</div>`
    // Reachable by keyboard: on the narrowest screens the table scrolls sideways.
    + `<div class="sheet-scroll" tabindex="0" role="region" aria-label="Таблица выхода">`
    + `<table class="sheet-table">`
    + `<thead><tr>${heads.join('')}</tr></thead>`
    + `<tbody>${rows.join('')}</tbody>`
    + `</table></div></article>`;
}

function lunchCellMarkup(cell) {
  const text = cell && typeof cell === 'object' ? textOf(cell.text) : textOf(cell);
  const marked = cell && typeof cell === 'object' && cell.mark === true;
  const names = classList(marked && 'mark-lunch', !text && 'empty');
  return `<td${names ? ` class="${names}"` : ''}>${escapeHtml(text)}</td>`;
}

function lunchSectionMarkup(rawSection) {
  const section = asObject(rawSection);
  const heads = asList(section.columns).map((head) => `<th>${escapeHtml(head)}</th>`);
  const rows = asList(section.rows).map((row) => `<tr>${asList(row).map(lunchCellMarkup).join('')}</tr>`);
  return `<section class="lunch-section"><h3>${escapeHtml(section.title)}</h3>`
    + `<table class="sheet-table lunch-table"><thead><tr>${heads.join('')}</tr></thead>`
    + `<tbody>${rows.join('')}</tbody></table></section>`;
}

export function lunchMarkup(rawSchedule) {
  const schedule = asObject(rawSchedule);
  return `<article class="sheet sheet-note">`
    + headMarkup(schedule.depot, textOf(schedule.dayType), 'Обеды', 'ЛМ и ЛМ-2')
    + `<div class="sheet-scroll sheet-lunches">${asList(schedule.sections).map(lunchSectionMarkup).join('')}</div>`
    + `</article>`;
}

// Every cell with times, as {key, start, end} in seconds, sorted by start; equal starts keep table order.
export function timedCells(rows) {
  const found = [];
  asList(rows).forEach((rawRow, rowIndex) => {
    asList(asObject(rawRow).cells).forEach((rawCell, cellIndex) => {
      const cell = asObject(rawCell);
      let start;
      let end;
      if (isTimeText(cell.arrive)) {
        start = hm(cell.arrive);
        end = isTimeText(cell.leave) ? hm(cell.leave) : start;
      } else if (isTimeText(cell.time)) {
        start = hm(cell.time);
        end = start;
      } else {
        return;
      }
      found.push({ key: `${rowIndex}-${cellIndex}`, start, end });
    });
  });
  return found.sort((a, b) => a.start - b.start);
}

function timelineBounds(events) {
  const list = asList(events);
  if (!list.length) return null;
  const start = list[0]?.t;
  const end = list[list.length - 1]?.t;
  return Number.isFinite(start) && Number.isFinite(end) ? { start, end } : null;
}

// Asked every frame: a loaded sheet's rows are never changed in place, so their cells are read once.
const cellsByRows = new WeakMap();

function timedCellsOnce(rows) {
  if (!cellsByRows.has(rows)) cellsByRows.set(rows, timedCells(rows));
  return cellsByRows.get(rows);
}

// The key of the cell to outline at second sec, or null for none.
export function highlightKey(rawSchedule, sec) {
  const schedule = asObject(rawSchedule);
  if (schedule.note === true) return null;
  const rows = asList(asObject(schedule.table).rows);
  if (!rows.length) return null;
  const bounds = timelineBounds(schedule.events);
  const at = bounds ? continuePastMidnight(sec, bounds.start, bounds.end) : sec;
  const cells = timedCellsOnce(rows);
  let index = -1;
  while (index + 1 < cells.length && cells[index + 1].start <= at) index += 1;
  if (index < 0) return null;
  const current = cells[index];
  const gap = index + 1 < cells.length ? cells[index + 1].start - current.end : Infinity;
  if (at - current.end > LINGER_SECONDS && gap > LONG_BREAK_SECONDS) return null;
  return current.key;
}

export function renderEmpty(root, title) {
  root.style.removeProperty('--sheet-cols');
  root.innerHTML = `<article class="sheet"><p class="sheet-empty">${escapeHtml(title)}</p></article>`;
}

export function renderTable(root, schedule) {
  if (asObject(schedule).note === true) {
    root.style.removeProperty('--sheet-cols');
    root.innerHTML = lunchMarkup(schedule);
    return;
  }
  const columns = columnCount(schedule);
  // Rewriting an unchanged custom property still restyles everything below it.
  if (columns > 0 && root.style.getPropertyValue('--sheet-cols') !== String(columns)) root.style.setProperty('--sheet-cols', String(columns));
  else if (columns <= 0) root.style.removeProperty('--sheet-cols');
  root.innerHTML = sheetMarkup(schedule);
}

// The cell each sheet outlines; a new rendering of the sheet disconnects it.
const outlined = new WeakMap();

export function highlightTable(root, schedule, sec) {
  const sheet = asObject(schedule);
  if (sheet.note === true || !asList(asObject(sheet.table).rows).length) return;
  const key = highlightKey(sheet, sec);
  const last = outlined.get(root);
  if (last && last.key === key && key !== null && last.cell.isConnected && last.cell.classList.contains('now')) return;
  const target = key === null ? null : root.querySelector(`[data-cell="${key}"]`);
  if (target) outlined.set(root, { key, cell: target });
  else outlined.delete(root);
  for (const cell of root.querySelectorAll('.now')) {
    if (cell !== target) cell.classList.remove('now');
  }
  if (target && !target.classList.contains('now')) target.classList.add('now');
}
