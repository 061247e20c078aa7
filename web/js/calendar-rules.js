// The exit planner's rules without the page: days, matching a typed exit to a sheet, the plan.
export const PLAN_KEY = 'nivo-lm2-plan';
const KEEP_DAYS = 14;
const DAY_COUNT = 4;
const DAY_KEY = /^\d{4}-\d{2}-\d{2}$/;

const pad2 = (n) => String(n).padStart(2, '0');

export function isoDay(date = new Date()) {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

export function addDays(date, offset) {
  const step = Number.isFinite(Number(offset)) ? Number(offset) : 0;
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + step);
}

export function paperDay(date) {
  return `${date.getDate()}.${pad2(date.getMonth() + 1)}`;
}

export function groupForDate(date) {
  const weekday = date.getDay();
  return weekday === 0 || weekday === 6 ? 'weekends' : 'weekdays';
}

export function normalizeText(value) {
  return String(value ?? '').trim().toLowerCase().replace(/ё/g, 'е').replace(/p/g, 'п').replace(/\s+/g, '');
}

export function routeTag(route) {
  const word = normalizeText(route).replace(/[^a-zа-я0-9]/g, '');
  if (word === '13') return { text: '13', kind: 'r13' };
  if (word.includes('2')) return { text: 'лм2', kind: 'lm2' };
  if (word.includes('лм')) return { text: 'лм', kind: 'lm' };
  return null;
}

// Route 13 sheets of the day type "Единое" run on every day, weekends included.
function servesDay(sheet, group) {
  if (sheet.group === group) return true;
  return group === 'weekends' && String(sheet.route ?? '').trim() === '13' && sheet.dayType === 'Единое';
}

export function matchingSheets(schedules, typed, group) {
  const wanted = normalizeText(typed);
  if (!wanted) return [];
  return schedules.filter((sheet) => normalizeText(sheet.exit).startsWith(wanted) && servesDay(sheet, group));
}

// An exit typed in full wins over longer ones; otherwise only a single candidate is taken.
export function uniqueMatch(matches, typed) {
  const wanted = normalizeText(typed);
  const exact = matches.filter((sheet) => normalizeText(sheet.exit) === wanted);
  if (exact.length === 1) return exact[0];
  return matches.length === 1 ? matches[0] : null;
}

// Why a confirmed text assigned nothing, for the note shown in the day's place: the routes
// that share the exit, the exits that begin with it, or that the day has no such exit.
export function noMatchNote(matches, typed, dayLabel) {
  const shown = String(typed ?? '').trim();
  const wanted = normalizeText(typed);
  const exact = matches.filter((sheet) => normalizeText(sheet.exit) === wanted);
  if (exact.length > 1) {
    const routes = [...new Set(exact.map((sheet) => String(sheet.route ?? '').trim() || '—'))];
    return `${exact[0].exit} есть на ${joinWords(routes)} — выберите маршрут в подсказке`;
  }
  if (matches.length > 1) {
    const exits = [...new Set(matches.map((sheet) => String(sheet.exit ?? '')))];
    const listed = exits.length > 4 ? `${exits.slice(0, 4).join(', ')}…` : exits.join(', ');
    return `На «${shown}» несколько выходов: ${listed} — введите полностью`;
  }
  return matches.length ? '' : `Выхода ${shown} нет на ${dayLabel}`;
}

function joinWords(words) {
  return words.length > 1 ? `${words.slice(0, -1).join(', ')} и ${words.at(-1)}` : words.join('');
}

export const VISITOR_NOTE = 'Войдите, чтобы план сохранился';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Days before the cutoff go; broken entries are dropped with them.
export function prunePlan(plan, today = new Date()) {
  const cutoff = isoDay(addDays(today, -KEEP_DAYS));
  const kept = {};
  if (!isObject(plan)) return kept;
  for (const [day, entry] of Object.entries(plan)) {
    if (!DAY_KEY.test(day) || day < cutoff || !isObject(entry) || !entry.id) continue;
    kept[day] = { id: String(entry.id), exit: String(entry.exit ?? ''), route: String(entry.route ?? '') };
  }
  return kept;
}

export const hasEntries = (plan) => Object.keys(plan).length > 0;

export function cellLabel(entry, dayLabel) {
  if (!entry) return `Выход ${dayLabel}`;
  const tag = routeTag(entry.route);
  return `Выход ${entry.exit}${tag ? ` ${tag.text}` : ''}, ${dayLabel}`;
}

export function plannerDays(now = new Date()) {
  return Array.from({ length: DAY_COUNT }, (_, offset) => {
    const date = addDays(now, offset);
    return { key: isoDay(date), group: groupForDate(date), label: paperDay(date), isToday: offset === 0, offset };
  });
}
