// Clock texts, seconds of the day and the paper notation of the drivers' sheets.
// Hours 24..29 are the small hours of the same duty day.

export const DAY_SECONDS = 86400;

export function hm(text) {
  const [h, m, s] = String(text).split(':').map(Number);
  return h * 3600 + m * 60 + (s || 0);
}

function two(n) {
  return String(n).padStart(2, '0');
}

export function fmt(sec) {
  const wrapped = ((Math.floor(sec) % DAY_SECONDS) + DAY_SECONDS) % DAY_SECONDS;
  const h = Math.floor(wrapped / 3600);
  const m = Math.floor((wrapped % 3600) / 60);
  return `${two(h)}:${two(m)}:${two(wrapped % 60)}`;
}

function paperSingle(text) {
  const [hourText, minutes = ''] = String(text).split(':');
  let hour = Number(hourText);
  if (hour >= 24) hour -= 24;
  return `${hour}.${minutes}`;
}

export function paperTime(value) {
  if (value === undefined || value === null || value === '') return '';
  if (Array.isArray(value)) return value.map(paperSingle).join(', ');
  const text = String(value);
  if (text.includes(',')) return text.split(',').map((piece) => paperSingle(piece.trim())).join(', ');
  return paperSingle(text);
}

export function continuePastMidnight(sec, start, end) {
  if (sec < start && end > DAY_SECONDS && sec + DAY_SECONDS <= end) return sec + DAY_SECONDS;
  return sec;
}

export function paperRange(arrive, leave) {
  if (!leave) return paperTime(arrive);
  const [arriveHour] = String(arrive).split(':');
  const [leaveHour, leaveMinutes = ''] = String(leave).split(':');
  if (Number(arriveHour) === Number(leaveHour)) return `${paperTime(arrive)}:${leaveMinutes}`;
  return `${paperTime(arrive)}:${paperTime(leave)}`;
}

export function nowSec(date = new Date()) {
  return date.getHours() * 3600 + date.getMinutes() * 60 + date.getSeconds() + date.getMilliseconds() / 1000;
}
