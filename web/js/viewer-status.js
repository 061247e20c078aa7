// The texts under the clock and the map, and the times an exit shows in the menu.
import { fmt } from './time.js';
import {
  NIGHT_ROUTE_ID, NIGHT_DONE_AT, NIGHT_SHOW_FROM, timeList, changeTime, exitNumber,
} from './shift-tabs.js';

export const WEEKDAY_NAMES = ['вс', 'пн', 'вт', 'ср', 'чт', 'пт', 'сб'];
const DEPOT_NAME = 'Депо';
const CHEKISTOV_NAME = 'Площадь Чекистов';
const MONOLIT_NAME = 'Стадион Монолит';
const BRANCH_LOW = 0.05;
const BRANCH_HIGH = 0.95;

export function lineOf(schedule) {
  return schedule && schedule.route === '13' ? '13' : '2';
}

export function weekdayText(date = new Date()) {
  return WEEKDAY_NAMES[date.getDay()];
}

function clock(sec) {
  return fmt(sec).slice(0, 5);
}

export function menuTimes(schedule) {
  if (!schedule || schedule.note) return [];
  const starts = timeList(schedule.startTime);
  const ends = timeList(schedule.endTime);
  const first = starts[0];
  const last = ends[ends.length - 1];
  let times;
  if (starts.length >= 2) times = starts.slice(0, 2);
  else if (schedule.route === '13') times = [first, changeTime(schedule), last];
  else if (exitNumber(schedule) >= 700 && exitNumber(schedule) <= 799) times = [first, last];
  else if (changeTime(schedule)) times = [first, changeTime(schedule)];
  else times = [first, last];
  return times.filter((time) => time && time.label).map((time) => time.label);
}

// The time at which the stretch holding sec ends, when that stretch has the given mode.
export function stretchEnd(events, sec, mode) {
  const list = Array.isArray(events) ? events : [];
  for (let i = 0; i + 1 < list.length; i++) {
    if (list[i].t <= sec && sec < list[i + 1].t) return list[i].mode === mode ? list[i + 1].t : null;
  }
  return null;
}

function nextDepotRun(events, sec) {
  const list = Array.isArray(events) ? events : [];
  const found = list.find((event) => event.t > sec && event.mode === 'run' && event.stop === 'depot');
  return found ? found.t : null;
}

function chekistovName(stops) {
  return (stops && stops.chekistov && stops.chekistov.name) || CHEKISTOV_NAME;
}

// The next line stop a moving tram passes on its way to `to`.
export function nextStopOnWay(stops, state) {
  const line = stops && Array.isArray(stops.line) ? stops.line : [];
  const target = line.findIndex((stop) => stop && stop.name === state.to);
  if (target < 0) {
    const monolit = line.find((stop) => stop && stop.id === 'monolit');
    return (monolit && monolit.name) || MONOLIT_NAME;
  }
  let index = target;
  if (state.s < target) index = Math.min(Math.floor(state.s) + 1, line.length - 1);
  else if (state.s > target) index = Math.max(Math.ceil(state.s) - 1, 0);
  return line[index].name;
}

function firstStartAsWritten(schedule) {
  const value = schedule.startTime;
  if (Array.isArray(value)) return String(value[0] ?? '');
  return String(value ?? '');
}

function offLine(schedule, state, sec) {
  const events = schedule.events;
  if (schedule.id === NIGHT_ROUTE_ID && sec >= NIGHT_DONE_AT && sec < NIGHT_SHOW_FROM) {
    return { status: 'Смена окончена · трамвай в депо', next: 'Выезд из депо в 16:11' };
  }
  if (schedule.route === '13' && !state.visible) {
    const at = nextDepotRun(events, sec);
    return { status: 'Нет на линии', next: at === null ? 'Смена окончена' : `Появление в депо в ${clock(at)}` };
  }
  if (schedule.relief) {
    let at = stretchEnd(events, sec, 'hidden');
    if (at === null && Array.isArray(events) && events.length && sec < events[0].t) at = events[0].t;
    return { status: 'Нет на линии', next: at === null ? 'Смена окончена' : `Появление на ВГТЗ в ${clock(at)}` };
  }
  return { status: 'Смена окончена · трамвай в депо', next: `Выезд из депо в ${firstStartAsWritten(schedule)}` };
}

// The status line and the next-step line for the selected tram at second sec.
export function statusLines(schedule, state, sec, stops) {
  const route13 = schedule.route === '13';
  if (state.mode === 'rest') return { status: 'Отдых · стоит в депо', next: 'Выезд из депо в 04:42' };
  if (!state.visible || state.mode === 'off' || state.mode === 'hidden') return offLine(schedule, state, sec);
  if (state.mode === 'lunch') {
    const at = stretchEnd(schedule.events, sec, 'lunch');
    return {
      status: route13 ? 'Обед · стоит в депо' : 'Обед · стоит на ВГТЗ',
      next: at === null ? 'Обед' : `Начало работы после обеда в ${clock(at)}`,
    };
  }
  if (state.mode === 'change') {
    const at = stretchEnd(schedule.events, sec, 'change');
    return {
      status: route13 ? `Пересменка · ${state.from}` : 'Пересменка · ВГТЗ',
      next: at === null ? 'Пересменка' : `Выезд другим водителем в ${clock(at)}`,
    };
  }
  if (!state.moving) return { status: `Стоянка · ${state.from}`, next: `Далее: ${state.to}` };
  if (route13) return { status: `В пути: ${state.from} → ${state.to}`, next: `Следующая: ${state.to}` };
  if (state.b > BRANCH_LOW && state.b < BRANCH_HIGH) {
    const depot = (stops && stops.depot && stops.depot.name) || DEPOT_NAME;
    return { status: `${depot} ↔ Стадион Монолит`, next: state.to };
  }
  if (state.c > BRANCH_LOW && state.c < BRANCH_HIGH) {
    return { status: `Пионерская ↔ ${chekistovName(stops)}`, next: state.to };
  }
  if (state.to === chekistovName(stops)) return { status: `В пути: ${state.from} → ${state.to}`, next: `Следующая: ${state.to}` };
  return { status: `В пути: ${state.from} → ${state.to}`, next: `Следующая: ${nextStopOnWay(stops, state)}` };
}
