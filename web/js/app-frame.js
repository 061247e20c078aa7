// The frame loop: clock, status lines, the map's trams and the sheet highlight on every animation frame.
import { stateAt } from './schedule.js';
import { highlightTable } from './table.js';
import { fmt, nowSec } from './time.js';
import { holdNightRest } from './route13.js';
import { tabDayWindow, crewFor } from './shift-tabs.js';
import { lineOf, statusLines, weekdayText } from './viewer-status.js';
import { page } from './app-state.js';
import { el, guard } from './app-dom.js';
import { currentUser, isAdmin, refreshDays, namesFor } from './app-user.js';
import { selected, useSchedule, showSelection, renderOpenMenu, endTabEditing } from './app-menu.js';

const shown = new Map();

function show(element, text) {
  if (!element || shown.get(element) === text) return;
  shown.set(element, text);
  element.textContent = text;
}

function groupTrams(current) {
  const key = `${current.group}|${lineOf(current)}`;
  if (page.tramCache.key !== key) {
    page.tramCache.key = key;
    page.tramCache.list = page.schedules.filter((s) => !s.note && s.group === current.group && lineOf(s) === lineOf(current));
  }
  return page.tramCache.list;
}

function everySecond(now) {
  refreshDays();
  if (page.adminTabDay && !tabDayWindow(page.moscowToday).includes(page.adminTabDay)) {
    page.adminTabDay = page.moscowToday;
    // A number typed for the day that ended must not be saved for the new one.
    endTabEditing();
    if (isAdmin()) renderOpenMenu();
  }
  show(el.weekday, weekdayText(now));
}

function frame() {
  const now = new Date();
  const planned = guard('syncDay', () => page.planner?.syncDay?.(), null);
  if (planned && planned.id && useSchedule(planned.id)) showSelection();

  // Day and weekday follow the device clock, also while the scrub holds the shown time.
  const realSecond = Math.floor(now.getTime() / 1000);
  if (realSecond !== page.lastWholeSecond) {
    page.lastWholeSecond = realSecond;
    everySecond(now);
  }
  // Whole seconds while live: the picture changes at most once a second, with the clock.
  const second = page.live ? Math.floor(nowSec(now)) : Number(el.scrub?.value) || 0;
  if (page.live && el.scrub) {
    const whole = String(Math.floor(second));
    if (el.scrub.value !== whole) el.scrub.value = whole;
  }

  const current = selected();
  if (!current) {
    show(el.clock, fmt(second));
    show(el.status, 'Нет расписания');
    show(el.next, page.lineId === '13' ? 'Нет выходов маршрута 13' : '—');
    page.map?.draw([]);
    return;
  }
  const user = page.revealedId ? currentUser() : null;
  const crewContext = user ? { signedIn: true, items: page.tabItems, today: page.moscowToday, previousDay: page.moscowYesterday, namesFor } : null;
  let selectedState = null;
  const vehicles = groupTrams(current).map((schedule) => {
    const state = holdNightRest(schedule, stateAt(page.stops, schedule.events, second), second);
    if (schedule === current) selectedState = state;
    return {
      id: schedule.id,
      exit: schedule.exit,
      route: schedule.route,
      selected: schedule === current,
      crew: schedule.id === page.revealedId && user ? crewFor(schedule, second, crewContext) : null,
      state,
    };
  });
  show(el.clock, fmt(second));
  if (current.note) {
    show(el.status, 'Обеды');
    show(el.next, 'Сводка по ЛМ и ЛМ-2');
    page.map?.draw(vehicles);
    return;
  }
  const lines = statusLines(current, selectedState || holdNightRest(current, stateAt(page.stops, current.events, second), second), second, page.stops);
  show(el.status, lines.status);
  show(el.next, lines.next);
  page.map?.draw(vehicles);
  highlightTable(el.sheet, current, second);
}

// An odd sheet may throw in one frame; the loop goes on.
export function tick() {
  try {
    frame();
  } catch (error) {
    if (!page.frameFailed) console.error(error);
    page.frameFailed = true;
  }
  requestAnimationFrame(tick);
}
