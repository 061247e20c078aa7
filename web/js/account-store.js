// The signed-in user, the user's shift tabs and the driver directory as kept on the device,
// and the Moscow calendar the shift tabs follow.
import { NIGHT_ROUTE_ID, NIGHT_DONE_AT } from './shift-tabs.js';
import { readJson, writeJson, removeKey } from './storage.js';

const USER_KEY = 'nivo-lm2-user';
const TABS_KEY_PREFIX = 'nivo-lm2-shift-tabs:';
const DRIVERS_KEY = 'nivo-lm2-drivers';
const SEARCH_LIMIT = 30;

const moscowDateFormat = new Intl.DateTimeFormat('en-US', {
  timeZone: 'Europe/Moscow', year: 'numeric', month: '2-digit', day: '2-digit',
});
const moscowTimeFormat = new Intl.DateTimeFormat('en-US', {
  timeZone: 'Europe/Moscow', hourCycle: 'h23', hour: '2-digit', minute: '2-digit', second: '2-digit',
});

function partsOf(format, date) {
  const parts = {};
  for (const { type, value } of format.formatToParts(date)) parts[type] = value;
  return parts;
}

const pad2 = (n) => String(n).padStart(2, '0');

export function moscowDay(date = new Date()) {
  const { year, month, day } = partsOf(moscowDateFormat, date);
  return `${year}-${month}-${day}`;
}

export function previousMoscowDay(date = new Date()) {
  const [year, month, day] = moscowDay(date).split('-').map(Number);
  const before = new Date(Date.UTC(year, month - 1, day - 1));
  return `${before.getUTCFullYear()}-${pad2(before.getUTCMonth() + 1)}-${pad2(before.getUTCDate())}`;
}

export function moscowNowSec(date = new Date()) {
  const { hour, minute, second } = partsOf(moscowTimeFormat, date);
  return (Number(hour) % 24) * 3600 + Number(minute) * 60 + Number(second);
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (value == null ? '' : String(value));

function validUser(user) {
  return isObject(user) && Number(user.id) ? user : null;
}

export function readStoredUser() {
  return validUser(readJson(USER_KEY));
}

export function rememberUser(user) {
  if (validUser(user)) writeJson(USER_KEY, user);
  else removeKey(USER_KEY);
}

const tabsKey = (userId) => TABS_KEY_PREFIX + userId;

export function rememberTabs(userId, items) {
  if (!userId) return;
  const day = moscowDay();
  const kept = (Array.isArray(items) ? items : [])
    .filter((item) => isObject(item) && text(item.id) && text(item.tab))
    .map((item) => ({
      id: text(item.id),
      shift: Number(item.shift),
      tab: text(item.tab),
      name: text(item.name),
      day: text(item.day) || day,
    }));
  writeJson(tabsKey(userId), { day, items: kept });
}

export function clearStoredTabs(userId) {
  if (userId) removeKey(tabsKey(userId));
}

export function readStoredTabs(userId, date = new Date()) {
  if (!userId) return [];
  const stored = readJson(tabsKey(userId));
  if (!isObject(stored) || !Array.isArray(stored.items)) return [];
  const listDay = text(stored.day);
  const items = stored.items
    .filter((item) => isObject(item) && text(item.id) && text(item.tab))
    .map((item) => ({ ...item, day: text(item.day) || listDay }));
  if (listDay === moscowDay(date)) return items;
  // The night exit's driver works on from yesterday's list until the morning.
  if (listDay === previousMoscowDay(date) && moscowNowSec(date) < NIGHT_DONE_AT) {
    return items.filter((item) => item.id === NIGHT_ROUTE_ID);
  }
  return [];
}

function driverRow(row) {
  if (!isObject(row)) return null;
  const id = Number(row.id);
  const entry = { id: Number.isFinite(id) ? id : 0, tab_code: text(row.tab_code), name: text(row.name) };
  return entry.tab_code && entry.name ? entry : null;
}

export function readStoredDrivers() {
  const stored = readJson(DRIVERS_KEY);
  return Array.isArray(stored) ? stored.map(driverRow).filter(Boolean) : [];
}

export function rememberDrivers(drivers) {
  if (!Array.isArray(drivers)) return;
  writeJson(DRIVERS_KEY, drivers.map(driverRow).filter(Boolean));
}

const digitRuns = (value) => text(value).match(/\d+/g) || [];

export function namesForTab(tab) {
  const wanted = new Set(digitRuns(tab));
  if (!wanted.size) return '';
  const names = [];
  for (const row of readStoredDrivers()) {
    if (digitRuns(row.tab_code).some((run) => wanted.has(run)) && !names.includes(row.name)) names.push(row.name);
  }
  return names.join(', ');
}

export function searchStoredDrivers(query) {
  const wanted = text(query).trim().toLowerCase();
  if (!wanted) return [];
  const numberQuery = /\d/.test(wanted);
  return readStoredDrivers()
    .filter((row) => row.name.toLowerCase().includes(wanted) || row.tab_code.toLowerCase().includes(wanted))
    .slice(0, SEARCH_LIMIT)
    .map((row) => {
      // The bold line shows the name when the number was searched, and the number otherwise.
      const byNumber = numberQuery || row.tab_code.toLowerCase().includes(wanted);
      return {
        id: row.id,
        tab_code: row.tab_code,
        name: row.name,
        label: byNumber ? row.name : row.tab_code,
        hint: byNumber ? row.tab_code : row.name,
      };
    });
}
