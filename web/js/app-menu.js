// The picked sheet, the day tabs with the schedule menu, and the shift tabs typed into that menu.
import { route13SingleDay } from './schedule.js';
import { renderEmpty, renderTable } from './table.js';
import { TAB_DAY_COUNT, tabDayWindow, tabDayGroup, tabSlots, tabOf, cleanTabInput, replaceTabItem, tabPopupPosition } from './shift-tabs.js';
import { lineOf, menuTimes } from './viewer-status.js';
import { menuEntries, menuMarkup, plainEntryMarkup, tabEntryMarkup, menuPlacement } from './schedule-menu.js';
import { bringIntoView } from './phone-layout.js';
import { page } from './app-state.js';
import { el, guard } from './app-dom.js';
import { currentUser, isAdmin, namesFor, menuTabDay } from './app-user.js';

// ---- Selection

export function reindex() {
  page.byId = new Map(page.schedules.map((schedule) => [schedule.id, schedule]));
  page.oneTimetable = route13SingleDay(page.schedules);
  page.tramCache.key = '';
}

export function selected() {
  const schedule = page.byId.get(page.selectedId);
  return schedule && lineOf(schedule) === page.lineId ? schedule : null;
}

export function useSchedule(id) {
  const schedule = page.byId.get(id);
  if (!schedule) return false;
  const line = lineOf(schedule);
  if (line !== page.lineId) {
    const current = selected();
    if (current) page.remembered[page.lineId] = current.id;
    page.lineId = line;
    page.map?.setLine(line);
  }
  page.selectedId = id;
  page.dayGroup = schedule.group;
  page.remembered[line] = id;
  return true;
}

export function showSelection() {
  if (!page.started) return;
  renderPicker();
  paintSheet();
}

export function pickExit(id) {
  if (useSchedule(id)) showSelection();
}

export function swapLine() {
  closeMenu();
  const current = selected();
  if (current) {
    page.remembered[page.lineId] = current.id;
    page.dayGroup = current.group;
  }
  const next = page.lineId === '13' ? '2' : '13';
  const candidates = page.schedules.filter((schedule) => lineOf(schedule) === next && (page.oneTimetable || schedule.group === page.dayGroup));
  const pick = candidates.find((schedule) => schedule.id === page.remembered[next]) || candidates[0] || null;
  page.lineId = next;
  page.selectedId = pick ? pick.id : '';
  if (pick) {
    page.remembered[next] = pick.id;
    page.dayGroup = pick.group;
  }
  page.map?.setLine(next);
  renderPicker();
  paintSheet();
}

export function paintSheet() {
  const current = selected();
  if (!current) renderEmpty(el.sheet, page.lineId === '13' ? 'Нет расписаний маршрута 13' : 'Нет расписания');
  else renderTable(el.sheet, current);
}

// ---- Day tabs and the schedule menu

export function dayTabs() {
  return el.tabs ? [...el.tabs.querySelectorAll('[data-group]')] : [];
}

export function renderPicker() {
  const single = page.lineId === '13' && page.oneTimetable;
  for (const tab of dayTabs()) {
    const weekdays = tab.dataset.group === 'weekdays';
    const current = single ? weekdays : tab.dataset.group === page.dayGroup;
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
    el.lineSwap.classList.toggle('on', page.lineId === '13');
    el.lineSwap.setAttribute('aria-pressed', String(page.lineId === '13'));
  }
  if (el.lineName) el.lineName.textContent = page.lineId === '13' ? '13' : 'лм/лм2';
  if (page.openGroup) renderMenu(page.openGroup);
}

function markExpanded() {
  for (const tab of dayTabs()) tab.setAttribute('aria-expanded', String(page.openGroup === tab.dataset.group));
}

export function placeMenu() {
  if (!el.menu || !el.tabs) return;
  const { top, maxHeight } = menuPlacement(el.tabs.getBoundingClientRect().bottom, window.innerHeight, window.visualViewport?.height);
  el.menu.style.top = `${top}px`;
  el.menu.style.left = '';
  el.menu.style.maxHeight = `${maxHeight}px`;
}

export function openMenu(group) {
  if (!el.menu) return;
  page.openGroup = group;
  const single = page.lineId === '13' && page.oneTimetable;
  el.menu.setAttribute('aria-label', single ? 'Выходы маршрута 13' : group === 'weekends' ? 'Выходные' : 'Будни');
  renderMenu(group);
  el.menu.hidden = false;
  el.menu.classList.add('open');
  placeMenu();
  placeTabPopup();
  markExpanded();
}

export function closeMenu() {
  if (!el.menu) return;
  page.openGroup = null;
  page.peek = null;
  page.asking = null;
  el.menu.classList.remove('open');
  el.menu.hidden = true;
  markExpanded();
}

function entryMarkup(schedule, user, admin, day, asOption) {
  const labels = menuTimes(schedule);
  const active = schedule.id === page.selectedId && lineOf(schedule) === page.lineId;
  const slots = user ? tabSlots(schedule) : [];
  if (!slots.length) return plainEntryMarkup({ schedule, active, labels, asOption });
  return tabEntryMarkup(schedule, {
    active,
    slots,
    labels,
    admin,
    tabFor: (shift) => tabOf(page.tabItems, schedule.id, shift, day, page.moscowToday, namesFor),
    slotState: { editing: page.editing, asking: page.asking, peek: page.peek, typed: page.typed },
  });
}

function renderMenu(group) {
  if (!el.menu) return;
  const user = currentUser();
  const admin = user?.role === 'admin';
  const day = menuTabDay();
  const entries = menuEntries(page.schedules, group, page.lineId, page.oneTimetable);
  // Shift-tab controls inside entries make the menu a plain group of controls instead of a list box.
  const asOption = !user || !entries.some((schedule) => tabSlots(schedule).length > 0);
  el.menu.setAttribute('role', asOption ? 'listbox' : 'group');
  page.rendering = true;
  try {
    el.menu.innerHTML = menuMarkup({ entries, line: page.lineId, entryMarkup: (schedule) => entryMarkup(schedule, user, admin, day, asOption) });
    const field = el.menu.querySelector('.menu-tab-input');
    if (field) {
      field.focus();
      field.setSelectionRange(field.value.length, field.value.length);
    }
  } finally {
    page.rendering = false;
  }
  placeTabPopup();
  requestAnimationFrame(placeTabPopup);
}

export function renderOpenMenu() {
  if (page.openGroup) renderMenu(page.openGroup);
}

export function placeTabPopup() {
  const pop = el.menu?.querySelector('.menu-tab-pop');
  const button = pop?.closest('.menu-time-slot')?.querySelector('.menu-time');
  if (!pop || !button) return;
  const place = tabPopupPosition(button.getBoundingClientRect(), pop.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight });
  pop.style.left = `${place.left}px`;
  pop.style.top = `${place.top}px`;
}

function chooseFromMenu(id) {
  page.asking = null;
  page.editing = null;
  page.typed = '';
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

export function onMenuClick(event) {
  event.stopPropagation();
  const target = event.target;
  const slot = slotOf(target);
  const ask = target.closest('[data-tab-ask]');
  if (ask && slot) {
    if (ask.dataset.tabAsk === 'delete') {
      page.asking = null;
      saveTab(slot, '');
    } else {
      startEditing(slot);
    }
    return;
  }
  if (target.closest('.menu-time-tab') && slot) {
    const item = tabOf(page.tabItems, slot.id, slot.shift, menuTabDay(), page.moscowToday, namesFor);
    if (item && item.name) {
      page.peek = sameSlot(page.peek, slot) ? null : slot;
      renderMenu(page.openGroup);
    }
    return;
  }
  if (target.closest('.menu-time') && slot && isAdmin()) {
    page.peek = null;
    const item = tabOf(page.tabItems, slot.id, slot.shift, menuTabDay(), page.moscowToday, namesFor);
    if (item && item.tab) {
      page.editing = null;
      page.asking = slot;
      renderMenu(page.openGroup);
    } else {
      startEditing(slot);
    }
    return;
  }
  if (target.closest('[data-tab-pop]')) return;
  const entry = target.closest('[data-id]');
  if (entry) chooseFromMenu(entry.dataset.id);
}

export function onMenuKey(event) {
  const field = event.target.closest?.('.menu-tab-input');
  if (field) {
    if (event.key === 'Enter') {
      event.preventDefault();
      saveTab(page.editing, field.value);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      page.editing = null;
      page.typed = '';
      renderMenu(page.openGroup);
    }
    return;
  }
  if (event.key === 'Escape') {
    const group = page.openGroup;
    closeMenu();
    dayTabs().find((tab) => tab.dataset.group === group && !tab.hidden)?.focus();
  }
}

export function onMenuInput(event) {
  const field = event.target.closest?.('.menu-tab-input');
  if (!field) return;
  const clean = cleanTabInput(field.value);
  if (field.value !== clean) field.value = clean;
  page.typed = clean;
}

// Leaving the field for anything outside the menu saves what was typed.
export function onMenuFocusOut(event) {
  if (page.rendering || !page.editing || !event.target.closest?.('.menu-tab-input')) return;
  const to = event.relatedTarget;
  if (to ? el.menu.contains(to) : page.pointerInMenu) return;
  saveTab(page.editing, event.target.value);
}

// ---- Shift tabs

function startEditing(slot) {
  page.asking = null;
  const item = tabOf(page.tabItems, slot.id, slot.shift, menuTabDay(), page.moscowToday, namesFor);
  page.typed = item && item.tab ? cleanTabInput(item.tab) : '';
  page.editing = slot;
  renderMenu(page.openGroup);
}

async function saveTab(slot, text) {
  if (page.saving || !slot || !page.apiFetch) return;
  const user = currentUser();
  if (!user) return;
  page.saving = true;
  const tab = cleanTabInput(text);
  const day = menuTabDay();
  page.editing = null;
  page.typed = '';
  renderOpenMenu();
  try {
    const answer = await page.apiFetch('shift_tabs.php', {
      method: 'PUT',
      body: JSON.stringify({ id: slot.id, shift: slot.shift, tab, day }),
    });
    const stored = answer && answer.item && typeof answer.item === 'object' ? answer.item : null;
    page.tabItems = replaceTabItem(page.tabItems, { ...slot, day }, stored, page.moscowToday);
    guard('rememberTabs', () => page.store?.rememberTabs?.(user.id, page.tabItems));
  } catch (error) {
    console.warn(`shift_tabs.php: ${error.message}`);
  } finally {
    page.saving = false;
    if (!page.editing) renderOpenMenu();
  }
}

export function endTabEditing() {
  page.asking = null;
  page.editing = null;
  page.typed = '';
  page.peek = null;
}

export function forgetShiftTabs() {
  page.tabItems = [];
  page.revealedId = null;
  page.asking = null;
  page.editing = null;
  page.peek = null;
  page.typed = '';
}

export async function loadShiftTabs() {
  const user = currentUser();
  page.map?.setInteractive(Boolean(user));
  if (!user) {
    forgetShiftTabs();
    return;
  }
  if (!page.tabItems.length) page.tabItems = guard('readStoredTabs', () => page.store?.readStoredTabs?.(user.id) || [], []);
  try {
    if (!page.apiFetch) throw new Error('no api');
    const answer = await page.apiFetch('shift_tabs.php');
    if (currentUser()?.id !== user.id) return;
    page.tabItems = Array.isArray(answer?.items) ? answer.items : [];
    guard('rememberTabs', () => page.store?.rememberTabs?.(user.id, page.tabItems));
  } catch {
    if (currentUser()?.id === user.id && !page.tabItems.length) {
      page.tabItems = guard('readStoredTabs', () => page.store?.readStoredTabs?.(user.id) || [], []);
    }
  }
  Promise.resolve(guard('refreshDriverDirectory', () => page.refreshDirectory?.())).catch(() => {});
  if (!page.editing) renderOpenMenu();
}

export function reloadShiftTabsIfSignedIn() {
  if (document.visibilityState === 'visible' && currentUser()) loadShiftTabs();
}

export function onAdminDay(offset) {
  const days = tabDayWindow(page.moscowToday);
  const index = Number(offset);
  page.adminTabDay = Number.isInteger(index) && index >= 0 && index < TAB_DAY_COUNT ? days[index] : days[0];
  endTabEditing();
  const single = page.lineId === '13' && page.oneTimetable;
  const group = tabDayGroup(page.adminTabDay);
  if (!single && group !== page.dayGroup) {
    page.dayGroup = group;
    const current = selected();
    const onLine = page.schedules.filter((schedule) => lineOf(schedule) === page.lineId && schedule.group === group);
    const pick = (current && (onLine.find((s) => s.exit === current.exit && s.route === current.route)
      || onLine.find((s) => s.exit === current.exit)))
      || onLine.find((s) => !s.note);
    if (pick) useSchedule(pick.id);
  }
  if (!page.started) return;
  renderPicker();
  paintSheet();
  if (page.openGroup) openMenu(single ? page.openGroup : group);
}
