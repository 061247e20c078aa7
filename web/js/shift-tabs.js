// Shift tabs: which driver has which shift of an exit.
import { hm, paperTime } from './time.js';

// The night exit rests in the depot between its evening and morning parts.
export const NIGHT_ROUTE_ID = 'weekdays-r13-904n';
export const NIGHT_REST_FROM = hm('00:04');
export const NIGHT_REST_UNTIL = hm('04:42');
export const NIGHT_DONE_AT = hm('07:54');
export const NIGHT_SHOW_FROM = hm('16:11');

// Administrators fill today and the next three days.
export const TAB_DAY_COUNT = 4;

export const TAB_MAX_LENGTH = 17;
const POP_MIN_WIDTH = 96;
const POP_MIN_HEIGHT = 36;
const POP_EDGE = 8;
const POP_GAP = 4;

const ISO_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;
const CLOCK_TEXT = /^\d{1,2}:\d{2}$/;

// In the small hours the night driver is still the one of the previous day.
export function nightTabSource(sec) {
  if (sec >= NIGHT_SHOW_FROM) return 'today';
  if (sec < NIGHT_DONE_AT) return 'previous';
  return '';
}

function two(n) {
  return String(n).padStart(2, '0');
}

// Counted on the UTC calendar, so no zone or daylight change can shift the day.
export function offsetIsoDay(day, offset) {
  const match = ISO_DAY.exec(String(day ?? ''));
  if (!match) return String(day ?? '');
  const steps = Number(offset);
  const shift = Number.isFinite(steps) ? Math.trunc(steps) : 0;
  const date = new Date(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]) + shift));
  return `${date.getUTCFullYear()}-${two(date.getUTCMonth() + 1)}-${two(date.getUTCDate())}`;
}

export function tabDayWindow(today) {
  return Array.from({ length: TAB_DAY_COUNT }, (_, offset) => offsetIsoDay(today, offset));
}

export function tabDayGroup(day) {
  const match = ISO_DAY.exec(String(day ?? ''));
  if (!match) return 'weekdays';
  const weekday = new Date(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]))).getUTCDay();
  return weekday === 0 || weekday === 6 ? 'weekends' : 'weekdays';
}

export function exitNumber(schedule) {
  const match = /\d+/.exec(String(schedule?.exit ?? ''));
  return match ? Number(match[0]) : 0;
}

// A time field as a list: "04:42, 16:11", ["07:11", "16:16"] and "05:40" all read alike.
export function timeList(value) {
  const pieces = Array.isArray(value) ? value : String(value ?? '').split(/[,;]/);
  return pieces
    .map((piece) => String(piece ?? '').trim())
    .filter((raw) => raw !== '')
    .map((raw) => ({ raw, label: CLOCK_TEXT.test(raw) ? paperTime(raw) : '', sec: CLOCK_TEXT.test(raw) ? hm(raw) : NaN }));
}

// The first cell marked as the driver change, rows and cells in order.
export function changeCell(schedule) {
  const rows = Array.isArray(schedule?.table?.rows) ? schedule.table.rows : [];
  for (const row of rows) {
    const cells = Array.isArray(row?.cells) ? row.cells : [];
    for (const cell of cells) if (cell && cell.mark === 'change') return cell;
  }
  return null;
}

export function changeTime(schedule) {
  const cell = changeCell(schedule);
  if (!cell) return null;
  const [time] = timeList(cell.arrive || cell.time);
  return time || null;
}

function isRelief700(schedule) {
  const number = exitNumber(schedule);
  return number >= 700 && number <= 799;
}

// The times that mark the shifts of an exit: starts of two parts, or start and change, or start and end.
export function exitTimes(schedule) {
  const starts = timeList(schedule?.startTime);
  const ends = timeList(schedule?.endTime);
  let times;
  if (starts.length >= 2) times = starts.slice(0, 2);
  else if (isRelief700(schedule)) times = [starts[0], ends[ends.length - 1]];
  else if (changeCell(schedule)) times = [starts[0], changeTime(schedule)];
  else times = [starts[0], ends[ends.length - 1]];
  return times.filter(Boolean);
}

function shiftCount(schedule) {
  const number = exitNumber(schedule);
  if (number >= 200 && number <= 299) return 2;
  if ((number >= 700 && number <= 799) || (number >= 900 && number <= 999)) return 1;
  return 0;
}

export function tabSlots(schedule) {
  if (!schedule || schedule.note) return [];
  const shifts = shiftCount(schedule);
  if (shifts === 0) return [];
  const times = exitTimes(schedule).filter((time) => time.label);
  if (times.length === 0) return [];
  if (shifts === 1) return [{ shift: 1, label: times.map((time) => time.label).join(' '), sec: 0 }];
  return times.slice(0, 2).map((time, i) => ({ shift: i + 1, label: time.label, sec: time.sec }));
}

export function activeShift(schedule, sec) {
  const slots = tabSlots(schedule);
  if (slots.length < 2) return 1;
  return sec >= slots[1].sec ? 2 : 1;
}

// The assignment of one shift on one day; an item without a day counts for today only.
// namesFor(tab) fills a missing name from the stored driver directory.
export function tabOf(items, id, shift, day, today, namesFor) {
  const list = Array.isArray(items) ? items : [];
  const matching = list.filter((item) => item && item.id === id && Number(item.shift) === Number(shift));
  let item = matching.find((candidate) => candidate.day === day);
  if (!item && day === today) item = matching.find((candidate) => !candidate.day);
  if (!item) return null;
  if (item.tab && !item.name && typeof namesFor === 'function') {
    const names = namesFor(item.tab);
    if (names) return { ...item, name: names };
  }
  return item;
}

// The crew drawn beside the revealed tram: { signedIn, items, today, previousDay, namesFor }.
export function crewFor(schedule, sec, context) {
  if (!schedule || !context || !context.signedIn) return null;
  let day = context.today;
  if (schedule.id === NIGHT_ROUTE_ID) {
    const source = nightTabSource(sec);
    if (!source) return null;
    day = source === 'previous' ? context.previousDay : context.today;
  }
  const item = tabOf(context.items, schedule.id, activeShift(schedule, sec), day, context.today, context.namesFor);
  if (!item || !item.tab) return null;
  return { tab: String(item.tab), name: item.name ? String(item.name) : '' };
}

// What the number field keeps of what was typed.
export function cleanTabInput(text) {
  return String(text ?? '').replace(/[^\d/]/g, '').slice(0, TAB_MAX_LENGTH);
}

// The list after a save: the slot's old assignment for that day gone, the stored one (if any) in.
export function replaceTabItem(items, slot, stored, today) {
  const list = Array.isArray(items) ? items : [];
  const kept = list.filter((item) => !(
    item && item.id === slot.id && Number(item.shift) === Number(slot.shift) && (item.day || today) === slot.day
  ));
  if (stored && stored.id) kept.push(stored);
  return kept;
}

// Where the ask/edit pop-up goes: below its button, or above it when it would leave the window.
export function tabPopupPosition(button, pop, viewport) {
  const width = Math.max(POP_MIN_WIDTH, pop.width || 0);
  const height = Math.max(POP_MIN_HEIGHT, pop.height || 0);
  const left = Math.max(POP_EDGE, Math.min(button.left, viewport.width - POP_EDGE - width));
  let top = button.bottom + POP_GAP;
  if (top + height > viewport.height - POP_EDGE) top = Math.max(POP_EDGE, button.top - POP_GAP - height);
  return { left, top, width, height };
}
