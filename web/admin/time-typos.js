// Cell texts that read as a note although they were meant as a time ("7.2x", "9.60", "7..40").
// A note cell puts no time on the map, so the editor refuses these before saving.
import { parseCellText } from '../js/schedule-cells.js';

const MARK_PREFIXES = ['*', '!', '#'];

function withoutMark(text) {
  const trimmed = String(text ?? '').trim();
  return MARK_PREFIXES.includes(trimmed[0]) ? trimmed.slice(1).trim() : trimmed;
}

// True for a text that starts with a digit, holds a time separator and no word, yet is no time.
export function isMistypedTime(raw) {
  const cell = parseCellText(raw);
  if (cell.empty || cell.time || cell.arrive) return false;
  const text = withoutMark(raw);
  return /^\d/.test(text) && /[.:,;]/.test(text) && !/\p{L}{2}/u.test(text);
}

// The typed cells ({ row, cell, text }) that look like a time but are none, in grid order.
export function mistypedCells(typedCells) {
  return typedCells.filter((typed) => isMistypedTime(typed.text));
}

// What the editor says under the grid: the first such text and how many cells are marked.
export function mistypedMessage(texts) {
  const first = `Не похоже на время: «${String(texts[0] ?? '').trim()}».`;
  const more = texts.length > 1 ? ` Отмечено клеток: ${texts.length}.` : '';
  return `${first}${more} Время пишется так: 7.25, стоянка 6.06:12 или 9.58/10.02. Не сохранено.`;
}
