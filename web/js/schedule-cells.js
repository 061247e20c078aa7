// What an administrator types into a sheet cell, and back.

const MARK_BY_PREFIX = { '*': 'lunch', '!': 'change', '#': 'hidden' };
const PREFIX_BY_MARK = { lunch: '*', change: '!', hidden: '#' };
const NOTE_LIMIT = 80;

const STAND_ACROSS_HOUR = /^(\d{1,2})[.:](\d{2}):(\d{1,2})[.:](\d{2})$/;
const STAND_WITHIN_HOUR = /^(\d{1,2})[.:](\d{2}):(\d{2})$/;
const TIME_PAIR = /^(\d{1,2})[.:](\d{2})\s*[/\-–]\s*(\d{1,2})[.:](\d{2})$/;
const SINGLE_TIME = /^(\d{1,2})[.:](\d{2})$/;

// null when the hour or minute is out of range.
function clockText(hourText, minuteText) {
  const hour = Number(hourText);
  const minute = Number(minuteText);
  if (!Number.isInteger(hour) || !Number.isInteger(minute) || hour > 29 || minute > 59) return null;
  return `${String(hour).padStart(2, '0')}:${String(minute).padStart(2, '0')}`;
}

function standOf(arrive, leave) {
  return arrive && leave ? { arrive, leave } : null;
}

function parseTimes(text) {
  let m = STAND_ACROSS_HOUR.exec(text);
  if (m) {
    const cell = standOf(clockText(m[1], m[2]), clockText(m[3], m[4]));
    if (cell) return cell;
  }
  m = STAND_WITHIN_HOUR.exec(text);
  if (m) {
    const cell = standOf(clockText(m[1], m[2]), clockText(m[1], m[3]));
    if (cell) return cell;
  }
  m = TIME_PAIR.exec(text);
  if (m) {
    const cell = standOf(clockText(m[1], m[2]), clockText(m[3], m[4]));
    if (cell) return cell;
  }
  m = SINGLE_TIME.exec(text);
  if (m) {
    const time = clockText(m[1], m[2]);
    if (time) return { time };
  }
  return null;
}

export function parseCellText(raw) {
  let text = String(raw ?? '').trim();
  if (text === '' || text === '—' || text === '-' || text === '–') return { empty: true };
  const mark = MARK_BY_PREFIX[text[0]];
  if (mark) text = text.slice(1).trim();
  let cell = parseTimes(text);
  if (!cell) {
    if (text === '') return { empty: true };
    // Trimmed again after the cut so that the editor reads the same note back.
    cell = { note: text.slice(0, NOTE_LIMIT).trimEnd() };
  }
  if (mark) cell.mark = mark;
  return cell;
}

function editingForm(clock) {
  const [hour, minutes = ''] = String(clock).split(':');
  return `${Number(hour)}.${minutes}`;
}

export function cellText(cell) {
  if (!cell || cell.empty) return '';
  const prefix = PREFIX_BY_MARK[cell.mark] || '';
  if (cell.note !== undefined && cell.time === undefined && cell.arrive === undefined) return prefix + cell.note;
  if (cell.arrive && cell.leave) {
    const [arriveHour, arriveMinutes = ''] = String(cell.arrive).split(':');
    const [leaveHour, leaveMinutes = ''] = String(cell.leave).split(':');
    if (arriveHour === leaveHour) return `${prefix}${Number(arriveHour)}.${arriveMinutes}:${leaveMinutes}`;
    return `${prefix}${editingForm(cell.arrive)}/${editingForm(cell.leave)}`;
  }
  if (cell.time) return prefix + editingForm(cell.time);
  if (cell.arrive) return prefix + editingForm(cell.arrive);
  return '';
}

export function addMinutes(value, amount) {
  const [hour, minute] = String(value).split(':').map(Number);
  const total = hour * 60 + minute + amount;
  const h = ((Math.floor(total / 60) % 24) + 24) % 24;
  const m = ((total % 60) + 60) % 60;
  return `${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}`;
}
