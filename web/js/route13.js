// Route 13: the layout from the line facts as two polylines, the loop timeline and the night exit's rest.
import { hm, continuePastMidnight } from './time.js';
import { NIGHT_ROUTE_ID, NIGHT_REST_FROM, NIGHT_REST_UNTIL } from './shift-tabs.js';
import { ROUTE13 } from './line-facts.js';

const MAIN_TRACK = ROUTE13.main;
const DEPOT = ROUTE13.depot;

// The main track, and the spur from the Triumfalnaya node to the depot.
export const ROUTE13_TRACKS = [MAIN_TRACK, [MAIN_TRACK.find((node) => node.id === ROUTE13.junction), DEPOT]];

export const ROUTE13_STOPS = Object.fromEntries(
  [...MAIN_TRACK, DEPOT].filter((node) => node.id).map((node) => [node.id, node]),
);

// A layout is the two polylines: the main track and a spur whose last node is the depot.
export function layoutOf(tracks) {
  const [main, spur] = tracks;
  const stops = {};
  for (const node of [...main, ...spur]) if (node.id) stops[node.id] = node;
  return { main, stops, junction: spur[0].id, depot: spur[spur.length - 1].id };
}

const ROUTE13_LAYOUT = layoutOf(ROUTE13_TRACKS);

function mainTrackSpan(main, from, to) {
  const a = main.findIndex((node) => node.id === from);
  const b = main.findIndex((node) => node.id === to);
  if (a < 0 || b < 0) return null;
  return a <= b ? main.slice(a, b + 1) : main.slice(b, a + 1).reverse();
}

// The nodes driven through from one stop to another, bends included; null without a path.
export function pathNodes(from, to, layout = ROUTE13_LAYOUT) {
  const { main, stops, junction, depot } = layout;
  if (from === to) return stops[from] ? [stops[from]] : null;
  if ((from === depot && to === junction) || (from === junction && to === depot)) return [stops[from], stops[to]];
  if (from === depot) {
    const rest = mainTrackSpan(main, junction, to);
    return rest && [stops[depot], ...rest];
  }
  if (to === depot) {
    const rest = mainTrackSpan(main, from, junction);
    return rest && [...rest, stops[depot]];
  }
  return mainTrackSpan(main, from, to);
}

export function pathBetween(from, to) {
  const nodes = pathNodes(from, to);
  return nodes && nodes.filter((node) => node.id).map((node) => node.id);
}

function pointOf(raw, node) {
  return { t: hm(raw.t), x: node.x, y: node.y, stop: node.id, name: node.name, mode: raw.mode || 'run', loop: true };
}

function innerPoints(first, second, layout) {
  const nodes = pathNodes(first.stop, second.stop, layout);
  if (!nodes) throw new Error(`Нет пути ${first.stop} → ${second.stop}`);
  if (nodes.length < 3) return [];
  const lengths = [];
  for (let i = 1; i < nodes.length; i++) {
    const dx = Math.abs(nodes[i].x - nodes[i - 1].x);
    const dy = Math.abs(nodes[i].y - nodes[i - 1].y);
    if (dx > 0.001 && dy > 0.001) throw new Error(`Косой участок ${first.stop} → ${second.stop}`);
    lengths.push(Math.hypot(dx, dy));
  }
  const total = lengths.reduce((sum, length) => sum + length, 0);
  const points = [];
  let covered = 0;
  for (let i = 1; i < nodes.length - 1; i++) {
    covered += lengths[i - 1];
    const node = nodes[i];
    const share = total > 0 ? covered / total : 0;
    points.push({
      t: first.t + (second.t - first.t) * share,
      x: node.x,
      y: node.y,
      stop: node.id || second.stop,
      name: node.id ? node.name : second.name,
      mode: first.mode,
      loop: true,
      corner: !node.id,
    });
  }
  return points;
}

export function compileLoopEvents(raw, tracks = ROUTE13_TRACKS) {
  const layout = tracks === ROUTE13_TRACKS ? ROUTE13_LAYOUT : layoutOf(tracks);
  const events = [];
  let last = null;
  for (const rawEvent of Array.isArray(raw) ? raw : []) {
    const node = layout.stops[rawEvent.stop];
    if (!node) throw new Error(`Неизвестная остановка ${rawEvent.stop}`);
    const point = pointOf(rawEvent, node);
    if (last && last.stop !== point.stop) events.push(...innerPoints(last, point, layout));
    events.push(point);
    last = point;
  }
  return events;
}

const STILL = 0.004;

function loopHeading(p, q) {
  const dx = q.x - p.x;
  const dy = q.y - p.y;
  if (Math.abs(dx) < STILL && Math.abs(dy) < STILL) return null;
  if (Math.abs(dx) > 1.15 * Math.abs(dy)) return dx > 0 ? 'right' : 'left';
  return dy > 0 ? 'down' : 'up';
}

// A standing tram already faces the way it will leave.
export function headingAt(events, i, stretchHeading, fallback) {
  for (let j = i; j + 1 < events.length; j++) {
    const heading = stretchHeading(events[j], events[j + 1]);
    if (heading) return heading;
  }
  for (let j = Math.min(i, events.length - 1) - 1; j >= 0; j--) {
    const heading = stretchHeading(events[j], events[j + 1]);
    if (heading) return heading;
  }
  return fallback;
}

// Index of the event that starts the stretch containing sec; of equal times the last.
export function stretchIndex(events, sec) {
  let i = 0;
  while (i + 2 < events.length && events[i + 1].t <= sec) i++;
  return i;
}

function depotState(mode, visible) {
  return {
    s: 0, b: 1, c: 0, x: DEPOT.x, y: DEPOT.y, loop: true,
    mode, from: DEPOT.name, to: DEPOT.name, moving: false, heading: 'right', visible,
  };
}

function nextStopName(events, q) {
  const here = events[q].stop;
  for (let j = q; j < events.length; j++) if (events[j].stop !== here) return events[j].name;
  return events.length ? events[events.length - 1].name : '';
}

export function stateAtLoop(events, rawSec) {
  if (!events || events.length === 0) return depotState('off', false);
  const start = events[0].t;
  const end = events[events.length - 1].t;
  const sec = continuePastMidnight(rawSec, start, end);
  if (sec < start || sec >= end) return depotState('off', false);
  const i = stretchIndex(events, sec);
  const p = events[i];
  const q = events[i + 1];
  const u = q.t === p.t ? 1 : (sec - p.t) / (q.t - p.t);
  const atLunch = p.mode === 'lunch';
  return {
    s: 0,
    // An exit between its two parts stands in the depot, like one at lunch.
    b: atLunch || p.mode === 'off' ? 1 : 0,
    c: 0,
    x: atLunch ? DEPOT.x : p.x + (q.x - p.x) * u,
    y: atLunch ? DEPOT.y : p.y + (q.y - p.y) * u,
    loop: true,
    mode: p.mode,
    from: p.name,
    to: p.stop === q.stop ? nextStopName(events, i + 1) : q.name,
    moving: !atLunch && (Math.abs(q.x - p.x) > STILL || Math.abs(q.y - p.y) > STILL),
    heading: headingAt(events, i, loopHeading, 'right'),
    visible: p.mode !== 'hidden' && p.mode !== 'off',
  };
}

export function holdNightRest(schedule, state, sec) {
  if (!schedule || schedule.id !== NIGHT_ROUTE_ID) return state;
  if (sec < NIGHT_REST_FROM || sec >= NIGHT_REST_UNTIL) return state;
  return {
    ...state,
    loop: true, x: DEPOT.x, y: DEPOT.y, mode: 'rest', from: DEPOT.name, to: DEPOT.name,
    moving: false, heading: 'right', visible: true, b: 1,
  };
}
