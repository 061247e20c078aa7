// The main page: starts the page modules, loads the timetables and drives the viewer on every frame.
import { loadCatalog, loadLiveCatalog, route13SingleDay, stateAt } from './schedule.js';
import { createMap } from './map.js?v=9';
import { renderEmpty, renderTable, highlightTable } from './table.js';
import { initOffline, isAppOffline, setLoadSource } from './offline.js';
import { fmt, nowSec } from './time.js';
import { holdNightRest } from './route13.js';
import {
  TAB_DAY_COUNT, tabDayWindow, tabDayGroup, tabSlots, tabOf, crewFor, cleanTabInput, replaceTabItem, tabPopupPosition,
} from './shift-tabs.js';
import { lineOf, menuTimes, statusLines, weekdayText } from './viewer-status.js';
import { menuEntries, menuMarkup, plainEntryMarkup, tabEntryMarkup, menuPlacement } from './schedule-menu.js';
import { initUpdateControls } from './update-controls.js';
import { initCompactTop, bringIntoView } from './phone-layout.js';

const FIRST_ROUTE13_ID = 'weekdays-r13-208';
const TAB_RELOAD_MS = 20000;
const LIVE_ATTEMPTS = 4;
const LIVE_RETRY_MS = 4000;

// Loaded without a static import: the viewer keeps working when one of them is missing or broken.
const optionalModule = (address) => import(address).catch((error) => {
  console.warn(`${address}: ${error.message}`);
  return null;
});
const authModule = optionalModule('./auth.js');
const storeModule = optionalModule('./account-store.js');
const chatModule = optionalModule('./chat.js?v=55');
// The planner is asked for early so that it is at hand by the time the catalog is in.
let calendarModule = null;

const $ = (id) => document.getElementById(id);
const root = document.documentElement;
const el = {
  clock: $('clock'),
  weekday: $('weekday'),
  status: $('status'),
  next: $('next'),
  live: $('live'),
  scrub: $('scrub'),
  tabs: document.querySelector('.picker-tabs') || $('schedule-btn'),
  menu: $('schedule-menu'),
  sheet: $('sheet'),
  miniCal: $('mini-cal'),
  map: $('map'),
  lineSwap: $('line-swap'),
  lineName: $('line-name'),
};

// Read once: the desktop program injects it before any page script runs.
const desktop = (() => {
  try {
    return window.nivoDesktop || undefined;
  } catch {
    return undefined;
  }
})();

// ---- Page state

let catalog = { defaultId: '', schedules: [] };
let stops = { line: [] };
const schedules = [];
let byId = new Map();
let payloadsText = '[]';
let oneTimetable = true;
let selectedId = '';
let lineId = '2';
let dayGroup = 'weekdays';
const remembered = { 2: '', 13: FIRST_ROUTE13_ID };
let openGroup = null;
let live = true;
let liveAttempts = 0;
let liveLoading = false;
let map = null;
let started = false;

let auth = null;
let store = null;
let apiFetch = null;
let authApiRoot = null;
let refreshDirectory = null;
let chat = null;
let planner = null;
let watchingUsers = false;
let lastUserKey = null;

let tabItems = [];
let adminTabDay = '';
let asking = null;
let editing = null;
let typed = '';
let peek = null;
let saving = false;
let revealedId = null;
let rendering = false;
let pointerInMenu = false;

// Refreshed once a second by the frame loop: Intl formatting is too dear for every frame.
let moscowToday = '';
let moscowYesterday = '';
let lastWholeSecond = -1;

function liftBootScreen() {
  root.classList.remove('booting');
}

// Benchmarks read this mark: the first sheet is on screen, laid out, no longer behind the boot screen.
const SHEET_PAINTED_MARK = 'nivo-sheet-painted';
let sheetPaintMarked = false;

function markSheetPainted() {
  if (sheetPaintMarked || !el.sheet || !selected() || root.classList.contains('booting')) return;
  // Reading the height forces the layout the mark promises.
  if (el.sheet.getBoundingClientRect().height <= 0) return;
  sheetPaintMarked = true;
  performance.mark(SHEET_PAINTED_MARK);
}

function guard(what, action, fallback) {
  try {
    return action();
  } catch (error) {
    console.warn(`${what}: ${error.message}`);
    return fallback;
  }
}

// ---- Signed-in user and days

function currentUser() {
  const user = guard('getUser', () => (auth ? auth.getUser() : null), null);
  return user && Number(user.id) ? user : null;
}

const isAdmin = () => currentUser()?.role === 'admin';

function localIsoDay(date = new Date()) {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
}

function refreshDays() {
  moscowToday = guard('moscowDay', () => store?.moscowDay?.(), '') || localIsoDay();
  moscowYesterday = guard('previousMoscowDay', () => store?.previousMoscowDay?.(), '')
    || localIsoDay(new Date(Date.now() - 86400000));
}

const namesFor = (tab) => guard('namesForTab', () => store?.namesForTab?.(tab) || '', '');

function menuTabDay() {
  return isAdmin() && adminTabDay ? adminTabDay : moscowToday;
}

// ---- Selection

function reindex() {
  byId = new Map(schedules.map((schedule) => [schedule.id, schedule]));
  oneTimetable = route13SingleDay(schedules);
  tramCache.key = '';
}

function selected() {
  const schedule = byId.get(selectedId);
  return schedule && lineOf(schedule) === lineId ? schedule : null;
}

function useSchedule(id) {
  const schedule = byId.get(id);
  if (!schedule) return false;
  const line = lineOf(schedule);
  if (line !== lineId) {
    const current = selected();
    if (current) remembered[lineId] = current.id;
    lineId = line;
    map?.setLine(line);
  }
  selectedId = id;
  dayGroup = schedule.group;
  remembered[line] = id;
  return true;
}

function showSelection() {
  if (!started) return;
  renderPicker();
  paintSheet();
}

function pickExit(id) {
  if (useSchedule(id)) showSelection();
}

function swapLine() {
  closeMenu();
  const current = selected();
  if (current) {
    remembered[lineId] = current.id;
    dayGroup = current.group;
  }
  const next = lineId === '13' ? '2' : '13';
  const candidates = schedules.filter((schedule) => lineOf(schedule) === next && (oneTimetable || schedule.group === dayGroup));
  const pick = candidates.find((schedule) => schedule.id === remembered[next]) || candidates[0] || null;
  lineId = next;
  selectedId = pick ? pick.id : '';
  if (pick) {
    remembered[next] = pick.id;
    dayGroup = pick.group;
  }
  map?.setLine(next);
  renderPicker();
  paintSheet();
}

function paintSheet() {
  const current = selected();
  if (!current) renderEmpty(el.sheet, lineId === '13' ? 'Нет расписаний маршрута 13' : 'Нет расписания');
  else renderTable(el.sheet, current);
}

// ---- Day tabs and the schedule menu

function dayTabs() {
  return el.tabs ? [...el.tabs.querySelectorAll('[data-group]')] : [];
}

function renderPicker() {
  const single = lineId === '13' && oneTimetable;
  for (const tab of dayTabs()) {
    const weekdays = tab.dataset.group === 'weekdays';
    const current = single ? weekdays : tab.dataset.group === dayGroup;
    if (weekdays) {
      tab.textContent = single ? 'Выходы' : 'Будни';
      tab.classList.toggle('in-weekend-slot', single);
    } else {
      tab.hidden = single;
    }
    tab.classList.toggle('current', current);
    tab.setAttribute('aria-selected', String(current));
  }
  if (el.lineSwap) {
    el.lineSwap.classList.toggle('on', lineId === '13');
    el.lineSwap.setAttribute('aria-pressed', String(lineId === '13'));
  }
  if (el.lineName) el.lineName.textContent = lineId === '13' ? '13' : 'лм/лм2';
  if (openGroup) renderMenu(openGroup);
}

function markExpanded() {
  for (const tab of dayTabs()) tab.setAttribute('aria-expanded', String(openGroup === tab.dataset.group));
}

function placeMenu() {
  if (!el.menu || !el.tabs) return;
  const { top, maxHeight } = menuPlacement(el.tabs.getBoundingClientRect().bottom, window.innerHeight, window.visualViewport?.height);
  el.menu.style.top = `${top}px`;
  el.menu.style.left = '';
  el.menu.style.maxHeight = `${maxHeight}px`;
}

function openMenu(group) {
  if (!el.menu) return;
  openGroup = group;
  const single = lineId === '13' && oneTimetable;
  el.menu.setAttribute('aria-label', single ? 'Выходы маршрута 13' : group === 'weekends' ? 'Выходные' : 'Будни');
  renderMenu(group);
  el.menu.hidden = false;
  el.menu.classList.add('open');
  placeMenu();
  placeTabPopup();
  markExpanded();
}

function closeMenu() {
  if (!el.menu) return;
  openGroup = null;
  peek = null;
  asking = null;
  el.menu.classList.remove('open');
  el.menu.hidden = true;
  markExpanded();
}

function entryMarkup(schedule, user, admin, day, asOption) {
  const labels = menuTimes(schedule);
  const active = schedule.id === selectedId && lineOf(schedule) === lineId;
  const slots = user ? tabSlots(schedule) : [];
  if (!slots.length) return plainEntryMarkup({ schedule, active, labels, asOption });
  return tabEntryMarkup(schedule, {
    active,
    slots,
    labels,
    admin,
    tabFor: (shift) => tabOf(tabItems, schedule.id, shift, day, moscowToday, namesFor),
    slotState: { editing, asking, peek, typed },
  });
}

function renderMenu(group) {
  if (!el.menu) return;
  const user = currentUser();
  const admin = user?.role === 'admin';
  const day = menuTabDay();
  const entries = menuEntries(schedules, group, lineId, oneTimetable);
  // Shift-tab controls inside entries make the menu a plain group of controls instead of a list box.
  const asOption = !user || !entries.some((schedule) => tabSlots(schedule).length > 0);
  el.menu.setAttribute('role', asOption ? 'listbox' : 'group');
  rendering = true;
  try {
    el.menu.innerHTML = menuMarkup({ entries, line: lineId, entryMarkup: (schedule) => entryMarkup(schedule, user, admin, day, asOption) });
    const field = el.menu.querySelector('.menu-tab-input');
    if (field) {
      field.focus();
      field.setSelectionRange(field.value.length, field.value.length);
    }
  } finally {
    rendering = false;
  }
  placeTabPopup();
  requestAnimationFrame(placeTabPopup);
}

function renderOpenMenu() {
  if (openGroup) renderMenu(openGroup);
}

function placeTabPopup() {
  const pop = el.menu?.querySelector('.menu-tab-pop');
  const button = pop?.closest('.menu-time-slot')?.querySelector('.menu-time');
  if (!pop || !button) return;
  const place = tabPopupPosition(button.getBoundingClientRect(), pop.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight });
  pop.style.left = `${place.left}px`;
  pop.style.top = `${place.top}px`;
}

function chooseFromMenu(id) {
  asking = null;
  editing = null;
  typed = '';
  if (!useSchedule(id)) return;
  closeMenu();
  renderPicker();
  paintSheet();
  bringIntoView(el.sheet);
}

function slotOf(target) {
  const entry = target.closest('[data-id]');
  const box = target.closest('[data-shift]');
  return entry && box ? { id: entry.dataset.id, shift: Number(box.dataset.shift) } : null;
}

const sameSlot = (a, b) => Boolean(a && b) && a.id === b.id && a.shift === b.shift;

function onMenuClick(event) {
  event.stopPropagation();
  const target = event.target;
  const slot = slotOf(target);
  const ask = target.closest('[data-tab-ask]');
  if (ask && slot) {
    if (ask.dataset.tabAsk === 'delete') {
      asking = null;
      saveTab(slot, '');
    } else {
      startEditing(slot);
    }
    return;
  }
  if (target.closest('.menu-time-tab') && slot) {
    const item = tabOf(tabItems, slot.id, slot.shift, menuTabDay(), moscowToday, namesFor);
    if (item && item.name) {
      peek = sameSlot(peek, slot) ? null : slot;
      renderMenu(openGroup);
    }
    return;
  }
  if (target.closest('.menu-time') && slot && isAdmin()) {
    peek = null;
    const item = tabOf(tabItems, slot.id, slot.shift, menuTabDay(), moscowToday, namesFor);
    if (item && item.tab) {
      editing = null;
      asking = slot;
      renderMenu(openGroup);
    } else {
      startEditing(slot);
    }
    return;
  }
  if (target.closest('[data-tab-pop]')) return;
  const entry = target.closest('[data-id]');
  if (entry) chooseFromMenu(entry.dataset.id);
}

function onMenuKey(event) {
  const field = event.target.closest?.('.menu-tab-input');
  if (field) {
    if (event.key === 'Enter') {
      event.preventDefault();
      saveTab(editing, field.value);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      editing = null;
      typed = '';
      renderMenu(openGroup);
    }
    return;
  }
  if (event.key === 'Escape') {
    const group = openGroup;
    closeMenu();
    dayTabs().find((tab) => tab.dataset.group === group && !tab.hidden)?.focus();
  }
}

function onMenuInput(event) {
  const field = event.target.closest?.('.menu-tab-input');
  if (!field) return;
  const clean = cleanTabInput(field.value);
  if (field.value !== clean) field.value = clean;
  typed = clean;
}

// Leaving the field for anything outside the menu saves what was typed.
function onMenuFocusOut(event) {
  if (rendering || !editing || !event.target.closest?.('.menu-tab-input')) return;
  const to = event.relatedTarget;
  if (to ? el.menu.contains(to) : pointerInMenu) return;
  saveTab(editing, event.target.value);
}

// ---- Shift tabs

function startEditing(slot) {
  asking = null;
  const item = tabOf(tabItems, slot.id, slot.shift, menuTabDay(), moscowToday, namesFor);
  typed = item && item.tab ? cleanTabInput(item.tab) : '';
  editing = slot;
  renderMenu(openGroup);
}

async function saveTab(slot, text) {
  if (saving || !slot || !apiFetch) return;
  const user = currentUser();
  if (!user) return;
  saving = true;
  const tab = cleanTabInput(text);
  const day = menuTabDay();
  editing = null;
  typed = '';
  renderOpenMenu();
  try {
    const answer = await apiFetch('shift_tabs.php', {
      method: 'PUT',
      body: JSON.stringify({ id: slot.id, shift: slot.shift, tab, day }),
    });
    const stored = answer && answer.item && typeof answer.item === 'object' ? answer.item : null;
    tabItems = replaceTabItem(tabItems, { ...slot, day }, stored, moscowToday);
    guard('rememberTabs', () => store?.rememberTabs?.(user.id, tabItems));
  } catch (error) {
    console.warn(`shift_tabs.php: ${error.message}`);
  } finally {
    saving = false;
    if (!editing) renderOpenMenu();
  }
}

function endTabEditing() {
  asking = null;
  editing = null;
  typed = '';
  peek = null;
}

function forgetShiftTabs() {
  tabItems = [];
  revealedId = null;
  asking = null;
  editing = null;
  peek = null;
  typed = '';
}

async function loadShiftTabs() {
  const user = currentUser();
  map?.setInteractive(Boolean(user));
  if (!user) {
    forgetShiftTabs();
    return;
  }
  if (!tabItems.length) tabItems = guard('readStoredTabs', () => store?.readStoredTabs?.(user.id) || [], []);
  try {
    if (!apiFetch) throw new Error('no api');
    const answer = await apiFetch('shift_tabs.php');
    if (currentUser()?.id !== user.id) return;
    tabItems = Array.isArray(answer?.items) ? answer.items : [];
    guard('rememberTabs', () => store?.rememberTabs?.(user.id, tabItems));
  } catch {
    if (currentUser()?.id === user.id && !tabItems.length) {
      tabItems = guard('readStoredTabs', () => store?.readStoredTabs?.(user.id) || [], []);
    }
  }
  Promise.resolve(guard('refreshDriverDirectory', () => refreshDirectory?.())).catch(() => {});
  if (!editing) renderOpenMenu();
}

function reloadShiftTabsIfSignedIn() {
  if (document.visibilityState === 'visible' && currentUser()) loadShiftTabs();
}

function onAdminDay(offset) {
  const days = tabDayWindow(moscowToday);
  const index = Number(offset);
  adminTabDay = Number.isInteger(index) && index >= 0 && index < TAB_DAY_COUNT ? days[index] : days[0];
  endTabEditing();
  const single = lineId === '13' && oneTimetable;
  const group = tabDayGroup(adminTabDay);
  if (!single && group !== dayGroup) {
    dayGroup = group;
    const current = selected();
    const onLine = schedules.filter((schedule) => lineOf(schedule) === lineId && schedule.group === group);
    const pick = (current && (onLine.find((s) => s.exit === current.exit && s.route === current.route)
      || onLine.find((s) => s.exit === current.exit)))
      || onLine.find((s) => !s.note);
    if (pick) useSchedule(pick.id);
  }
  if (!started) return;
  renderPicker();
  paintSheet();
  if (openGroup) openMenu(single ? openGroup : group);
}

// ---- Sign-in, chat and planner

function userKey(user) {
  return user ? `${user.id}|${user.role}` : '';
}

function onAuthChange(user) {
  const signedIn = user && Number(user.id) ? user : null;
  guard('chat.onAuthChange', () => chat?.onAuthChange?.());
  guard('planner.setUser', () => planner?.setUser?.(signedIn));
  const key = userKey(signedIn);
  if (key === lastUserKey) return;
  lastUserKey = key;
  if (!watchingUsers) return;
  forgetShiftTabs();
  adminTabDay = moscowToday;
  renderOpenMenu();
  loadShiftTabs();
}

function startChat(module) {
  if (!module || typeof module.initChat !== 'function' || !apiFetch) return null;
  return guard('initChat', () => module.initChat({
    chatBtn: $('chat-btn'),
    chatModal: $('chat-modal'),
    getUser: currentUser,
    sessionLive: () => guard('sessionLive', () => (auth ? auth.sessionLive() !== false : true), true),
    apiFetch,
    ...(typeof authApiRoot === 'function' ? { apiRoot: authApiRoot } : {}),
  }), null);
}

function startAuth(module) {
  if (!module || typeof module.initAuthUi !== 'function') return null;
  return guard('initAuthUi', () => module.initAuthUi({
    loginBtn: $('login-btn'),
    searchBtn: $('search-btn'),
    profileBtn: $('profile-btn'),
    loginModal: $('login-modal'),
    searchModal: $('search-modal'),
    profileModal: $('profile-modal'),
    confirmModal: $('profile-confirm-modal'),
    onAuthChange,
    onLogout: () => guard('chat.clearLocal', () => chat?.clearLocal?.()),
  }), null);
}

function refreshAuth() {
  if (!auth) return Promise.resolve(null);
  return Promise.resolve()
    .then(() => auth.refresh())
    .catch((error) => {
      console.warn(`refresh: ${error.message}`);
      return currentUser();
    });
}

async function startPlanner(firstRefresh) {
  if (!el.miniCal) return;
  const module = await (calendarModule || optionalModule('./calendar.js?v=3'));
  if (!module || typeof module.createMiniCal !== 'function') return;
  planner = guard('createMiniCal', () => module.createMiniCal(el.miniCal, {
    schedules,
    onPick: pickExit,
    isAdmin,
    onAdminDay,
  }), null);
  if (planner) firstRefresh.then((user) => guard('planner.setUser', () => planner.setUser(user || null)));
}

// ---- Map hook, scrub and live time

function onTram(id) {
  if (!currentUser()) return;
  if (id === null || id === undefined) {
    revealedId = null;
    return;
  }
  revealedId = id;
  pickExit(id);
}

function raiseScrubMax() {
  let latest = 0;
  for (const schedule of schedules) {
    for (const event of Array.isArray(schedule.events) ? schedule.events : []) {
      if (Number.isFinite(event?.t) && event.t > latest) latest = event.t;
    }
  }
  const top = Math.ceil(latest);
  if (el.scrub && top > Number(el.scrub.max)) el.scrub.max = String(top);
}

function wireControls() {
  el.tabs?.addEventListener('click', (event) => {
    const tab = event.target.closest('[data-group]');
    if (!tab) return;
    event.stopPropagation();
    if (openGroup === tab.dataset.group) closeMenu();
    else openMenu(tab.dataset.group);
  });
  if (el.menu) {
    el.menu.addEventListener('click', onMenuClick);
    el.menu.addEventListener('keydown', onMenuKey);
    el.menu.addEventListener('input', onMenuInput);
    el.menu.addEventListener('focusout', onMenuFocusOut);
    el.menu.addEventListener('pointerdown', () => {
      pointerInMenu = true;
      setTimeout(() => { pointerInMenu = false; }, 0);
    });
    el.menu.addEventListener('scroll', placeTabPopup);
  }
  document.addEventListener('click', (event) => {
    if (openGroup && !el.menu.contains(event.target)) closeMenu();
  });
  // Opened from a day tab, the focus stays on the tab, outside the menu: Escape is heard here.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !openGroup || event.defaultPrevented) return;
    const group = openGroup;
    const focus = document.activeElement;
    closeMenu();
    if (!focus || focus === document.body || el.menu.contains(focus)) {
      dayTabs().find((tab) => tab.dataset.group === group && !tab.hidden)?.focus();
    }
  });
  el.lineSwap?.addEventListener('click', (event) => {
    event.stopPropagation();
    swapLine();
  });
  el.scrub?.addEventListener('input', () => {
    live = false;
    if (el.live) el.live.checked = false;
  });
  el.live?.addEventListener('change', () => {
    live = el.live.checked;
    if (live && el.scrub) el.scrub.value = String(Math.floor(nowSec()));
  });
  window.addEventListener('resize', () => {
    if (openGroup) placeMenu();
    placeTabPopup();
  });
}

// ---- The frame

const shown = new Map();

function show(element, text) {
  if (!element || shown.get(element) === text) return;
  shown.set(element, text);
  element.textContent = text;
}

const tramCache = { key: '', list: [] };

function groupTrams(current) {
  const key = `${current.group}|${lineOf(current)}`;
  if (tramCache.key !== key) {
    tramCache.key = key;
    tramCache.list = schedules.filter((s) => !s.note && s.group === current.group && lineOf(s) === lineOf(current));
  }
  return tramCache.list;
}

function everySecond(now) {
  refreshDays();
  if (adminTabDay && !tabDayWindow(moscowToday).includes(adminTabDay)) {
    adminTabDay = moscowToday;
    // A number typed for the day that ended must not be saved for the new one.
    endTabEditing();
    if (isAdmin()) renderOpenMenu();
  }
  show(el.weekday, weekdayText(now));
}

function frame() {
  const now = new Date();
  const planned = guard('syncDay', () => planner?.syncDay?.(), null);
  if (planned && planned.id && useSchedule(planned.id)) showSelection();

  // Day and weekday follow the device clock, also while the scrub holds the shown time.
  const realSecond = Math.floor(now.getTime() / 1000);
  if (realSecond !== lastWholeSecond) {
    lastWholeSecond = realSecond;
    everySecond(now);
  }
  // Whole seconds while live: the picture changes at most once a second, with the clock.
  const second = live ? Math.floor(nowSec(now)) : Number(el.scrub?.value) || 0;
  if (live && el.scrub) {
    const whole = String(Math.floor(second));
    if (el.scrub.value !== whole) el.scrub.value = whole;
  }

  const current = selected();
  if (!current) {
    show(el.clock, fmt(second));
    show(el.status, 'Нет расписания');
    show(el.next, lineId === '13' ? 'Нет выходов маршрута 13' : '—');
    map?.draw([]);
    return;
  }
  const user = revealedId ? currentUser() : null;
  const crewContext = user ? { signedIn: true, items: tabItems, today: moscowToday, previousDay: moscowYesterday, namesFor } : null;
  let selectedState = null;
  const vehicles = groupTrams(current).map((schedule) => {
    const state = holdNightRest(schedule, stateAt(stops, schedule.events, second), second);
    if (schedule === current) selectedState = state;
    return {
      id: schedule.id,
      exit: schedule.exit,
      route: schedule.route,
      selected: schedule === current,
      crew: schedule.id === revealedId && user ? crewFor(schedule, second, crewContext) : null,
      state,
    };
  });
  show(el.clock, fmt(second));
  if (current.note) {
    show(el.status, 'Обеды');
    show(el.next, 'Сводка по ЛМ и ЛМ-2');
    map?.draw(vehicles);
    return;
  }
  const lines = statusLines(current, selectedState || holdNightRest(current, stateAt(stops, current.events, second), second), second, stops);
  show(el.status, lines.status);
  show(el.next, lines.next);
  map?.draw(vehicles);
  highlightTable(el.sheet, current, second);
}

let frameFailed = false;

// An odd sheet may throw in one frame; the loop goes on.
function tick() {
  try {
    frame();
  } catch (error) {
    if (!frameFailed) console.error(error);
    frameFailed = true;
  }
  requestAnimationFrame(tick);
}

// ---- Catalog refresh in the mobile shell

function applyLive(result) {
  const text = JSON.stringify(result.payloads);
  if (!result.schedules.length || text === payloadsText) {
    if (!result.fromBackup) setLoadSource('net');
    return;
  }
  payloadsText = text;
  stops.line = result.stops.line;
  stops.depot = result.stops.depot;
  if (result.stops.chekistov) stops.chekistov = result.stops.chekistov;
  catalog.defaultId = result.catalog.defaultId;
  catalog.schedules = result.catalog.schedules;
  schedules.splice(0, schedules.length, ...result.schedules);
  reindex();
  if (!selected()) {
    const fallback = byId.get(catalog.defaultId) || schedules[0];
    selectedId = fallback.id;
    dayGroup = fallback.group;
    lineId = lineOf(fallback);
    remembered[lineId] = fallback.id;
    map?.setLine(lineId);
  }
  keepingScroll(() => {
    raiseScrubMax();
    map?.relayout();
    renderPicker();
    paintSheet();
  });
  setLoadSource('net');
}

// The sheet's table is painted anew: the driver keeps the place he had scrolled to.
function keepingScroll(paint) {
  const before = el.sheet?.querySelector('.sheet-scroll');
  const sheetAt = before ? [before.scrollLeft, before.scrollTop] : [0, 0];
  const menuAt = el.menu ? el.menu.scrollTop : 0;
  const [pageX, pageY] = [window.scrollX, window.scrollY];
  paint();
  const after = el.sheet?.querySelector('.sheet-scroll');
  if (after) [after.scrollLeft, after.scrollTop] = sheetAt;
  if (el.menu) el.menu.scrollTop = menuAt;
  if (window.scrollX !== pageX || window.scrollY !== pageY) window.scrollTo(pageX, pageY);
}

// Newer timetables are in place (a timetable-only page update): the catalog and every sheet are
// fetched past the caches and shown without a reload, the pick kept when it still exists.
let catalogReloads = 0;
let reloadWhenStarted = false;
async function reloadCatalogInPlace() {
  if (!started) {
    // The first load may have read the sheets before they were replaced.
    reloadWhenStarted = true;
    return;
  }
  const seq = ++catalogReloads;
  try {
    const result = await loadLiveCatalog();
    if (seq === catalogReloads) applyLive(result);
  } catch (error) {
    console.warn(`catalog: ${error.message}`);
  }
}

function refreshLive() {
  if (!root.classList.contains('app-shell') || isAppOffline() || liveLoading || liveAttempts >= LIVE_ATTEMPTS) return;
  liveAttempts += 1;
  liveLoading = true;
  loadLiveCatalog()
    .then((result) => {
      liveLoading = false;
      applyLive(result);
    })
    .catch((error) => {
      liveLoading = false;
      console.warn(`live catalog: ${error.message}`);
      if (!isAppOffline() && liveAttempts < LIVE_ATTEMPTS) setTimeout(refreshLive, LIVE_RETRY_MS);
    });
}

// ---- Start

async function loadTimetables() {
  try {
    return await loadCatalog();
  } catch (error) {
    // Nothing stored either: the page runs on with its controls and says there is no sheet.
    console.error(error);
    return { catalog: { defaultId: '', schedules: [] }, stops: { line: [] }, payloads: [], schedules: [], fromBackup: false };
  }
}

async function start() {
  window.addEventListener('error', liftBootScreen);
  window.addEventListener('unhandledrejection', liftBootScreen);

  const updates = initUpdateControls({ desktop, onDataUpdate: reloadCatalogInPlace });
  updates.startWatch();

  initOffline();
  // Asked for now, awaited after the sign-in start: the sheets arrive while the other modules start.
  const timetables = loadTimetables();

  if (el.miniCal) calendarModule = optionalModule('./calendar.js?v=3');
  const [authApi, storeApi, chatApi] = await Promise.all([authModule, storeModule, chatModule]);
  store = storeApi;
  apiFetch = typeof authApi?.apiFetch === 'function' ? authApi.apiFetch : null;
  authApiRoot = typeof authApi?.apiRoot === 'function' ? authApi.apiRoot : null;
  refreshDirectory = typeof authApi?.refreshDriverDirectory === 'function' ? authApi.refreshDriverDirectory : null;
  refreshDays();
  adminTabDay = moscowToday;

  chat = startChat(chatApi);
  updates.installBackHook();

  auth = startAuth(authApi);
  const firstRefresh = refreshAuth();
  window.addEventListener('nivo-online', () => { refreshAuth(); });

  const loaded = await timetables;
  if (loaded.fromBackup) setLoadSource('cache');
  catalog = loaded.catalog;
  stops = loaded.stops;
  payloadsText = JSON.stringify(loaded.payloads);
  schedules.push(...loaded.schedules);
  reindex();

  raiseScrubMax();
  map = createMap(el.map, stops, { onTram });

  selectedId = catalog.defaultId;
  lineId = '2';
  dayGroup = 'weekdays';
  remembered[2] = catalog.defaultId;
  remembered[13] = FIRST_ROUTE13_ID;

  await guard('planner', () => startPlanner(firstRefresh), Promise.resolve()).catch(() => {});
  const planned = guard('todayAssignment', () => planner?.todayAssignment?.(), null);
  if (planned && byId.has(planned.id)) selectedId = planned.id;

  wireControls();
  initCompactTop(document.querySelector('.panel.top'));

  const first = byId.get(selectedId);
  if (first) {
    lineId = lineOf(first);
    dayGroup = first.group;
    remembered[lineId] = first.id;
  }
  map.setLine(lineId);

  watchingUsers = true;
  lastUserKey = userKey(currentUser());

  started = true;
  renderPicker();
  paintSheet();
  if (el.scrub) el.scrub.value = String(Math.floor(nowSec()));
  tick();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    liftBootScreen();
    markSheetPainted();
  }));

  refreshLive();
  if (reloadWhenStarted) reloadCatalogInPlace();
  window.addEventListener('nivo-online', () => {
    liveAttempts = 0;
    refreshLive();
  });
  firstRefresh.then(() => loadShiftTabs());
  setInterval(reloadShiftTabsIfSignedIn, TAB_RELOAD_MS);
  document.addEventListener('visibilitychange', reloadShiftTabsIfSignedIn);
}

start().catch((error) => {
  console.error(error);
  liftBootScreen();
});
