// The live diagram: the line routes' vertical stop line, or route 13's own drawing, with a marker per tram.
// Layout, placement and hit testing are pure functions; createMap owns the canvas.

import { stopIndex, chekistovJunction } from './schedule.js';
import { ROUTE13_TRACKS } from './route13.js';
import { frameKey, snapToDevice } from './frame-key.js';
import { spreadLabels } from './label-spread.js';

const FONT_FAMILY = 'Segoe UI, sans-serif';
export const font = (size, weight = 400) => `${weight} ${size}px ${FONT_FAMILY}`;

export const COLORS = {
  bandEven: '#121c26',
  bandOdd: '#1a2733',
  background: '#121c26',
  plate: '#121c26',
  track: '#3d5a73',
  stopDot: '#8ec5ff',
  stopName: '#e8eef4',
  plateText: '#e8eef4',
  depot: '#f0c36a',
  tab: '#f0c36a',
  selected: '#ff7a1a',
  other: '#4ea3e6',
  grey: '#8b939c',
  outlineSelected: '#ffd8b0',
  outlineOther: '#0e141b',
  glow: 'rgba(255, 122, 26, 0.65)',
  arrow: '#fff',
  exitLm: '#4ade80',
  exit: '#ffd8b0',
  bayFill: 'rgba(139, 147, 156, 0.16)',
  bayOutline: '#6d7780',
  bayLabel: '#93a4b5',
};

export const LINE = {
  x: 132, sideX: 40, spacing: 36, top: 116, bottom: 28, minWidth: 320,
  baySlot: 30, bayMinWidth: 72, bayHeight: 36, bayRadius: 10,
};

export const R13 = {
  minWidth: 320, maxWidth: 840, minHeight: 300, maxHeight: 390, aspect: 0.86,
  left: 20, right: 20, top: 28, bottom: 30,
  slot: 32, bayX: 0.48, bayY: 0.58, bayMinX: 0.34, bayMaxX: 0.64,
};

const MARKER_RADIUS = 11;
const LABEL_ROOM = 1;
const HIT_RADIUS = 22;
const GREY_MODES = new Set(['lunch', 'rest', 'off']);
const PARKED_R13_MODES = new Set(['lunch', 'rest']);
const EXIT_SAMPLE = '916п';
const TAB_SAMPLE = '000/000';
const PLATE_MAX = 18;
const EXIT_COLLATOR = new Intl.Collator('ru', { numeric: true });

// ---- Line diagram layout

// measure(text, font) gives a text width in CSS pixels.
export function lineLayout(width, stops, measure) {
  const line = Array.isArray(stops?.line) ? stops.line : [];
  const w = Math.max(LINE.minWidth, width || 0);
  const height = LINE.top + LINE.bottom + LINE.spacing * Math.max(0, line.length - 1);
  const nameSize = w < 410 ? 13 : 15;
  const exitWidth = Math.ceil(measure(EXIT_SAMPLE, font(13, 700)));
  const tabWidth = Math.ceil(measure(TAB_SAMPLE, font(12, 600)));
  const longest = Math.max(0, ...line.map((stop) => measure(String(stop?.name ?? ''), font(nameSize))));
  const crewEnd = LINE.x + 16 + exitWidth + 8 + tabWidth + 14;
  const latestNames = w - Math.ceil(longest) - 8;
  const nameX = Math.max(LINE.x + 16 + exitWidth + 36, Math.min(crewEnd, latestNames));
  const monolit = stopIndex(stops, 'monolit');
  const junction = chekistovJunction(stops);
  return {
    kind: 'line', width: w, height, nameSize, nameX,
    stopCount: line.length, monolitY: lineY(monolit), junctionY: lineY(junction),
  };
}

export function lineY(position) {
  return LINE.top + position * LINE.spacing;
}

function toward(from, to, share) {
  return { x: from.x + (to.x - from.x) * share, y: from.y + (to.y - from.y) * share };
}

export function linePosition(layout, state) {
  const onLine = { x: LINE.x, y: lineY(state.s) };
  const inDepot = toward(onLine, { x: LINE.sideX, y: layout.monolitY }, state.b || 0);
  return toward(inDepot, { x: LINE.sideX, y: layout.junctionY }, state.c || 0);
}

export function bayWidth(count) {
  return Math.max(LINE.bayMinWidth, Math.max(1, count) * LINE.baySlot + 24);
}

export function baySlots(count, firstStopY = lineY(0)) {
  const y = firstStopY - LINE.spacing;
  return Array.from({ length: count }, (_, i) => ({ x: LINE.x - ((count - 1) * LINE.baySlot) / 2 + i * LINE.baySlot, y }));
}

// ---- Route 13 layout

export function route13Size({ parentWidth, innerWidth, innerHeight, dockHeight, controlsHeight }) {
  const width = Math.min(R13.maxWidth, Math.max(R13.minWidth, parentWidth || innerWidth || 0));
  const available = innerHeight - dockHeight - controlsHeight - 12;
  const height = Math.max(R13.minHeight, Math.min(available, R13.maxHeight, Math.round(width * R13.aspect)));
  return { width, height };
}

export function route13Layout(size) {
  return { kind: '13', width: size.width, height: size.height };
}

export function route13Point(layout, x, y) {
  return {
    x: R13.left + x * (layout.width - R13.left - R13.right),
    y: R13.top + y * (layout.height - R13.top - R13.bottom),
  };
}

export function sortByExit(vehicles) {
  return [...vehicles].sort((a, b) => EXIT_COLLATOR.compare(String(a.exit ?? ''), String(b.exit ?? '')));
}

// Slot centres of the route-13 depot bay, kept between its two edges.
export function route13BaySlots(layout, count) {
  const centre = route13Point(layout, R13.bayX, R13.bayY);
  const minX = route13Point(layout, R13.bayMinX, 0).x;
  const maxX = route13Point(layout, R13.bayMaxX, 0).x;
  const row = (count - 1) * R13.slot;
  let start = centre.x - row / 2;
  if (start < minX) start = minX;
  if (start + row > maxX) start = Math.max(minX, maxX - row);
  return Array.from({ length: count }, (_, i) => ({ x: start + i * R13.slot, y: centre.y }));
}

// ---- Markers

export function markerColor(vehicle) {
  if (GREY_MODES.has(vehicle.state?.mode)) return COLORS.grey;
  return vehicle.selected ? COLORS.selected : COLORS.other;
}

// Arrow triangle around a marker centre: tip 6.5 ahead, back edge 4 behind, half-width 4.2.
export function arrowPoints(x, y, heading) {
  const dir = { up: [0, -1], left: [-1, 0], right: [1, 0] }[heading] || [0, 1];
  const [dx, dy] = dir;
  const [nx, ny] = [-dy, dx];
  return [
    { x: x + dx * 6.5, y: y + dy * 6.5 },
    { x: x - dx * 4 + nx * 4.2, y: y - dy * 4 + ny * 4.2 },
    { x: x - dx * 4 - nx * 4.2, y: y - dy * 4 - ny * 4.2 },
  ];
}

const at = (x, y, align, baseline) => ({ x, y, align, baseline });

// Where the exit number, personnel number and name plate go on the line diagram.
// kind is "parked" or the heading; W is the drawn width of the exit number.
export function lineLabels(kind, X, Y, W, L = LINE.x) {
  switch (kind) {
    case 'parked':
      return { exit: at(X, Y - 16, 'center', 'bottom'), tab: at(X, Y - 34, 'center', 'bottom'), plate: at(X, Y - 50, 'center', 'bottom') };
    case 'up':
      return { exit: at(L + 16, Y, 'left', 'middle'), tab: at(L + 16 + W + 6, Y, 'left', 'middle'), plate: at(L + 16, Y - 12, 'left', 'bottom') };
    case 'down':
      return { exit: at(L - 16, Y, 'right', 'middle'), tab: at(L - 16 - W - 6, Y, 'right', 'middle'), plate: at(L - 16, Y - 12, 'right', 'bottom') };
    case 'right':
      return { exit: at(X, Y + 14, 'center', 'top'), tab: at(X, Y + 30, 'center', 'top'), plate: at(X, Y - 14, 'center', 'bottom') };
    default:
      return { exit: at(X, Y - 14, 'center', 'bottom'), tab: at(X, Y - 16, 'center', 'bottom'), plate: at(X, Y - 32, 'center', 'bottom') };
  }
}

export function route13Labels(kind, X, Y, W) {
  switch (kind) {
    case 'up':
      return { exit: at(X - 16, Y, 'right', 'middle'), tab: at(X - 16 - W - 6, Y, 'right', 'middle'), plate: at(X - 16, Y - 12, 'right', 'bottom') };
    case 'down':
      return { exit: at(X + 16, Y, 'left', 'middle'), tab: at(X + 16 + W + 6, Y, 'left', 'middle'), plate: at(X + 16, Y - 12, 'left', 'bottom') };
    case 'right':
      return { exit: at(X, Y - 14, 'center', 'bottom'), tab: at(X, Y - 32, 'center', 'bottom'), plate: at(X, Y - 48, 'center', 'bottom') };
    default:
      return { exit: at(X, Y + 14, 'center', 'top'), tab: at(X, Y - 20, 'center', 'bottom'), plate: at(X, Y - 36, 'center', 'bottom') };
  }
}

export function plateName(name) {
  const text = typeof name === 'string' ? name.trim() : '';
  return text.length > PLATE_MAX ? `${text.slice(0, PLATE_MAX - 1)}…` : text;
}

// The id of the nearest hit point within reach of (x, y); the later point wins a tie.
export function hitTest(points, x, y) {
  let best = null;
  let bestDistance = HIT_RADIUS * HIT_RADIUS;
  for (const point of points) {
    const distance = (point.x - x) ** 2 + (point.y - y) ** 2;
    if (distance <= bestDistance) {
      best = point;
      bestDistance = distance;
    }
  }
  return best ? best.id : null;
}

function isShown(vehicle) {
  return Boolean(vehicle && vehicle.state && vehicle.state.visible);
}

function finitePoint(point) {
  return Number.isFinite(point.x) && Number.isFinite(point.y);
}

// ---- Canvas

function roundRect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function dot(ctx, x, y, r, color) {
  ctx.beginPath();
  ctx.arc(x, y, r, 0, Math.PI * 2);
  ctx.fillStyle = color;
  ctx.fill();
}

function text(ctx, value, place, fontText, color) {
  ctx.font = fontText;
  ctx.fillStyle = color;
  ctx.textAlign = place.align;
  ctx.textBaseline = place.baseline;
  ctx.fillText(value, place.x, place.y);
}

// The name plate's box: 4 px either side of the text, 16 high, its bottom 2 below the text's.
export function plateBox(place, width) {
  const left = place.align === 'center' ? place.x - width / 2 : place.align === 'right' ? place.x - width : place.x;
  return { left: left - 4, top: place.y + 2 - 16, right: left + width + 4, bottom: place.y + 2 };
}

function drawPlate(ctx, name, place, widthOf) {
  const box = plateBox(place, widthOf(name, font(12, 600)));
  roundRect(ctx, box.left, box.top, box.right - box.left, 16, 4);
  ctx.fillStyle = COLORS.plate;
  ctx.fill();
  text(ctx, name, place, font(12, 600), COLORS.plateText);
}

const moved = (place, offset) => ({ ...place, x: place.x + offset.dx, y: place.y + offset.dy });

const GLOW_BLUR = 16;
const GLOW_HALF = MARKER_RADIUS + 2 * GLOW_BLUR;

// The selected marker's glow, blurred once per pixel ratio: a live shadow blur costs milliseconds a frame.
export function makeGlowSprite(ratio) {
  const sprite = document.createElement('canvas');
  sprite.width = Math.ceil(2 * GLOW_HALF * ratio);
  sprite.height = sprite.width;
  const spriteCtx = sprite.getContext('2d');
  spriteCtx.setTransform(ratio, 0, 0, ratio, 0, 0);
  spriteCtx.shadowColor = COLORS.glow;
  spriteCtx.shadowBlur = GLOW_BLUR * ratio;
  dot(spriteCtx, GLOW_HALF, GLOW_HALF, MARKER_RADIUS, COLORS.selected);
  return sprite;
}

// Everything a drawn marker shows, at its place on the device-pixel grid.
function markOf(vehicle, x, y, parked, exitColor, ratio) {
  const crew = vehicle.crew;
  const tab = crew && typeof crew.tab === 'string' ? crew.tab : '';
  return {
    id: vehicle.id,
    x: snapToDevice(x, ratio),
    y: snapToDevice(y, ratio),
    parked,
    heading: vehicle.state.heading,
    color: markerColor(vehicle),
    selected: Boolean(vehicle.selected),
    exit: String(vehicle.exit ?? ''),
    exitColor,
    tab,
    plate: tab ? plateName(crew.name) : '',
  };
}

// The texts a marker carries, placed by its table: the exit number, then the crew when revealed.
function markerLabels(mark, labelsFor, look) {
  const exitWidth = look.widthOf(mark.exit, font(13, 700));
  const places = labelsFor(mark.parked ? 'parked' : mark.heading, mark.x, mark.y, exitWidth);
  const labels = [{ value: mark.exit, place: places.exit, font: font(13, 700), color: mark.exitColor }];
  if (mark.tab) {
    labels.push({ value: mark.tab, place: places.tab, font: font(12, 600), color: COLORS.tab });
    if (mark.plate) labels.push({ value: mark.plate, place: places.plate, plate: true });
  }
  return labels;
}

function labelBox(label, look) {
  if (label.plate) return plateBox(label.place, look.widthOf(label.value, font(12, 600)));
  return look.boxOf(label.value, label.font, label.place);
}

function discBox(mark) {
  return { left: mark.x - MARKER_RADIUS, top: mark.y - MARKER_RADIUS, right: mark.x + MARKER_RADIUS, bottom: mark.y + MARKER_RADIUS };
}

// Each marker's labels, moved apart where the placement rules made them collide with the fixed
// labels of the drawing or with those of a marker that comes first (the selected one, then in order).
// Scenery labels that collide on a small drawing move apart once per layout, keeping off the dots.
// A label drawn twice at one place (the shared node) moves as one.
function spreadSceneryLabels(labels, dots, look, layout) {
  const keyOf = (label) => `${label.value}|${label.place.x}|${label.place.y}`;
  const firstIndex = new Map();
  labels.forEach((label, i) => { if (!firstIndex.has(keyOf(label))) firstIndex.set(keyOf(label), i); });
  const unique = [...firstIndex.values()];
  const offsets = spreadLabels(unique.map((i) => ({ boxes: [labelBox(labels[i], look)] })), {
    obstacles: dots.map(({ x, y, r }) => ({ left: x - r, top: y - r, right: x + r, bottom: y + r })),
    bounds: { width: layout.width, height: layout.height },
  });
  const offsetOf = new Map(unique.map((i, k) => [keyOf(labels[i]), offsets[k]]));
  return labels.map((label) => ({ ...label, place: moved(label.place, offsetOf.get(keyOf(label))) }));
}

function spreadMarkerLabels(marks, fixedLabels, labelsFor, look, layout) {
  const labelSets = marks.map((mark) => markerLabels(mark, labelsFor, look));
  const order = marks.map((_, i) => i).sort((a, b) => Number(marks[b].selected) - Number(marks[a].selected) || a - b);
  const groups = [
    { fixed: true, boxes: fixedLabels.map((label) => labelBox(label, look)) },
    ...order.map((i) => ({ boxes: labelSets[i].map((label) => labelBox(label, look)) })),
  ];
  const offsets = spreadLabels(groups, { obstacles: marks.map(discBox), bounds: { width: layout.width, height: layout.height } });
  const placedSets = [];
  order.forEach((markIndex, k) => {
    placedSets[markIndex] = labelSets[markIndex].map((label) => ({ ...label, place: moved(label.place, offsets[k + 1]) }));
  });
  return placedSets;
}

function drawLabel(ctx, label, look) {
  if (label.plate) drawPlate(ctx, label.value, label.place, look.widthOf);
  else text(ctx, label.value, label.place, label.font, label.color);
}

// look: { glow, the selection glow sprite; widthOf(text, font), measured text widths; boxOf, their ink boxes }.
function drawMarker(ctx, mark, labels, look) {
  const { x, y, parked } = mark;
  if (mark.selected && mark.color !== COLORS.grey) {
    ctx.drawImage(look.glow, x - GLOW_HALF, y - GLOW_HALF, 2 * GLOW_HALF, 2 * GLOW_HALF);
  }
  dot(ctx, x, y, MARKER_RADIUS, mark.color);
  ctx.beginPath();
  ctx.arc(x, y, MARKER_RADIUS, 0, Math.PI * 2);
  ctx.lineWidth = 2;
  ctx.strokeStyle = mark.selected ? COLORS.outlineSelected : COLORS.outlineOther;
  ctx.stroke();
  if (!parked) {
    const [tip, left, right] = arrowPoints(x, y, mark.heading);
    ctx.beginPath();
    ctx.moveTo(tip.x, tip.y);
    ctx.lineTo(left.x, left.y);
    ctx.lineTo(right.x, right.y);
    ctx.closePath();
    ctx.fillStyle = COLORS.arrow;
    ctx.fill();
  }
  for (const label of labels) drawLabel(ctx, label, look);
}

// What does not move: bands, track, stops and their names, the depot and the Chekistov terminal.
function drawLineScenery(ctx, layout, stops, labels) {
  const line = stops.line;
  const n = line.length;
  for (let i = 0; i < n; i += 1) {
    const top = i === 0 ? 0 : (lineY(i - 1) + lineY(i)) / 2;
    const bottom = i === n - 1 ? layout.height : (lineY(i) + lineY(i + 1)) / 2;
    ctx.fillStyle = i % 2 === 0 ? COLORS.bandEven : COLORS.bandOdd;
    ctx.fillRect(0, top, layout.width, bottom - top);
  }

  ctx.strokeStyle = COLORS.track;
  ctx.lineWidth = 6;
  ctx.lineCap = 'round';
  ctx.beginPath();
  if (n) {
    ctx.moveTo(LINE.x, lineY(0));
    ctx.lineTo(LINE.x, lineY(n - 1));
  }
  ctx.moveTo(LINE.sideX, layout.monolitY);
  ctx.lineTo(LINE.x, layout.monolitY);
  if (stops.chekistov) {
    ctx.moveTo(LINE.x, layout.junctionY);
    ctx.lineTo(LINE.sideX, layout.junctionY);
  }
  ctx.stroke();

  line.forEach((_, i) => dot(ctx, LINE.x, lineY(i), 7, COLORS.stopDot));
  dot(ctx, LINE.sideX, layout.monolitY, 8, COLORS.depot);
  if (stops.chekistov) dot(ctx, LINE.sideX, layout.junctionY, 7, COLORS.stopDot);
  for (const label of labels) text(ctx, label.value, label.place, label.font, label.color);
}

// The labels that never move: stop names, the depot's, the Chekistov terminal's and the lunch bay's.
function lineSceneryLabels(layout, stops) {
  const nameFont = font(layout.nameSize);
  const labels = stops.line.map((stop, i) => ({
    value: String(stop?.name ?? ''), place: at(layout.nameX, lineY(i), 'left', 'middle'), font: nameFont, color: COLORS.stopName,
  }));
  labels.push({ value: String(stops.depot?.name ?? 'Депо'), place: at(LINE.sideX, layout.monolitY - 14, 'center', 'bottom'), font: font(13), color: COLORS.depot });
  if (stops.chekistov) {
    labels.push({ value: 'Пл. Чекистов', place: at(LINE.sideX + 12, layout.junctionY - 8, 'left', 'bottom'), font: font(12), color: COLORS.stopName });
  }
  return labels;
}

function lunchBayLabel(layout) {
  return { value: 'Обед', place: at(layout.nameX, lineY(0) - LINE.spacing, 'left', 'middle'), font: font(11), color: COLORS.bayLabel };
}

const lineExitColor = (vehicle) => (vehicle.route === 'ЛМ' ? COLORS.exitLm : COLORS.exit);

// The markers of a line-diagram frame in drawing order: the lunch bay's, then those on the line.
function lineMarks(layout, vehicles, ratio) {
  const atLunch = vehicles.filter((v) => isShown(v) && v.state.mode === 'lunch');
  const marks = baySlots(atLunch.length).map((slot, i) => markOf(atLunch[i], slot.x, slot.y, true, lineExitColor(atLunch[i]), ratio));
  for (const vehicle of vehicles) {
    if (!isShown(vehicle) || vehicle.state.mode === 'lunch') continue;
    const point = linePosition(layout, vehicle.state);
    if (!finitePoint(point)) continue;
    marks.push(markOf(vehicle, point.x, point.y, false, lineExitColor(vehicle), ratio));
  }
  return { bay: atLunch.length, marks };
}

// An empty bay is drawn as a dashed, unfilled place, so that it reads as room for trams at lunch.
function drawLineTrams(ctx, layout, frame, look, fixedLabels) {
  const bayY = lineY(0) - LINE.spacing;
  const width = bayWidth(frame.bay);
  roundRect(ctx, LINE.x - width / 2, bayY - LINE.bayHeight / 2, width, LINE.bayHeight, LINE.bayRadius);
  if (frame.bay) {
    ctx.fillStyle = COLORS.bayFill;
    ctx.fill();
  }
  ctx.lineWidth = 1.5;
  ctx.strokeStyle = COLORS.bayOutline;
  ctx.setLineDash(frame.bay ? [] : [5, 4]);
  ctx.stroke();
  ctx.setLineDash([]);
  const bayLabel = lunchBayLabel(layout);
  text(ctx, bayLabel.value, bayLabel.place, bayLabel.font, bayLabel.color);

  const labelsFor = (kind, X, Y, W) => lineLabels(kind, X, Y, W);
  const placed = spreadMarkerLabels(frame.marks, [...fixedLabels, bayLabel], labelsFor, look, layout);
  frame.marks.forEach((mark, i) => drawMarker(ctx, mark, placed[i], look));
}

const LABEL_ALIGN = { start: 'left', end: 'right' };

function route13LabelPlace(node, x, y) {
  switch (node.label) {
    case 'left': return at(x - 12, y, 'right', 'middle');
    case 'right': return at(x + 12, y, 'left', 'middle');
    case 'down': return at(x, y + 14, LABEL_ALIGN[node.align] || 'center', 'top');
    default: return at(x, y - 14, LABEL_ALIGN[node.align] || 'center', 'bottom');
  }
}

function drawRoute13Scenery(ctx, layout, labels) {
  ctx.fillStyle = COLORS.background;
  ctx.fillRect(0, 0, layout.width, layout.height);

  ctx.strokeStyle = COLORS.track;
  ctx.lineWidth = 6;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  for (const track of ROUTE13_TRACKS) {
    ctx.beginPath();
    track.forEach((node, i) => {
      const p = route13Point(layout, node.x, node.y);
      if (i === 0) ctx.moveTo(p.x, p.y);
      else ctx.lineTo(p.x, p.y);
    });
    ctx.stroke();
  }

  for (const track of ROUTE13_TRACKS) {
    for (const node of track) {
      if (!node.id) continue;
      const p = route13Point(layout, node.x, node.y);
      const big = node.terminal || node.depot;
      const color = node.depot ? COLORS.depot : COLORS.stopDot;
      dot(ctx, p.x, p.y, big ? 8 : 6.5, color);
    }
  }
  for (const label of labels) text(ctx, label.value, label.place, label.font, label.color);
}

function route13Dots(layout) {
  return ROUTE13_TRACKS.flat().filter((node) => node.id).map((node) => ({ ...route13Point(layout, node.x, node.y), r: node.terminal || node.depot ? 8 : 6.5 }));
}

// Every named node's label; the shared Triumfalnaya node is in both polylines and labelled twice.
function route13SceneryLabels(layout) {
  const labels = [];
  for (const track of ROUTE13_TRACKS) {
    for (const node of track) {
      if (!node.id) continue;
      const p = route13Point(layout, node.x, node.y);
      labels.push({ value: node.short, place: route13LabelPlace(node, p.x, p.y), font: font(13), color: node.depot ? COLORS.depot : COLORS.stopName });
    }
  }
  return labels;
}

// The markers of a route-13 frame in drawing order: the depot bay's, then those on the track.
function route13Marks(layout, vehicles, ratio) {
  const standing = sortByExit(vehicles.filter((v) => isShown(v) && PARKED_R13_MODES.has(v.state.mode)));
  const marks = route13BaySlots(layout, standing.length).map((slot, i) => markOf(standing[i], slot.x, slot.y, true, COLORS.exit, ratio));
  for (const vehicle of vehicles) {
    if (!isShown(vehicle) || PARKED_R13_MODES.has(vehicle.state.mode) || vehicle.state.mode === 'off') continue;
    const point = route13Point(layout, vehicle.state.x, vehicle.state.y);
    if (!finitePoint(point)) continue;
    marks.push(markOf(vehicle, point.x, point.y, false, COLORS.exit, ratio));
  }
  return { bay: standing.length, marks };
}

function drawRoute13Trams(ctx, layout, frame, look, fixedLabels) {
  const labelsFor = (kind, X, Y, W) => route13Labels(kind, X, Y, W);
  const placed = spreadMarkerLabels(frame.marks, fixedLabels, labelsFor, look, layout);
  frame.marks.forEach((mark, i) => drawMarker(ctx, mark, placed[i], look));
}

function elementHeight(element, skipHidden) {
  if (!element) return 0;
  if (skipHidden && getComputedStyle(element).display === 'none') return 0;
  return element.getBoundingClientRect().height;
}

export function createMap(canvas, stops, hooks = {}) {
  const ctx = canvas.getContext('2d');
  // The scenery is painted once per layout and copied under the trams on every frame.
  const scenery = document.createElement('canvas');
  const sceneryCtx = scenery.getContext('2d');
  let mode = '2';
  let interactive = false;
  let hits = [];
  let layout = null;
  let lastVehicles = null;
  let look = null;
  let sceneryLabels = [];
  let ratio = 1;
  // The key of the picture on the canvas; null whenever the canvas may hold anything else.
  let paintedKey = null;

  const measure = (value, fontText) => {
    ctx.font = fontText;
    return ctx.measureText(value).width;
  };

  // Labels repeat from frame to frame: each text is measured once per layout.
  function cachedWidths() {
    const widths = new Map();
    return (value, fontText) => {
      const key = `${fontText}|${value}`;
      if (!widths.has(key)) {
        if (widths.size > 1000) widths.clear();
        widths.set(key, measure(value, fontText));
      }
      return widths.get(key);
    };
  }

  // The ink box of a text drawn at a place, with a pixel of room around it; measured once per layout.
  function cachedBoxes() {
    const extents = new Map();
    return (value, fontText, place) => {
      const key = `${fontText}|${place.align}|${place.baseline}|${value}`;
      if (!extents.has(key)) {
        if (extents.size > 1000) extents.clear();
        ctx.font = fontText;
        ctx.textAlign = place.align;
        ctx.textBaseline = place.baseline;
        const m = ctx.measureText(value);
        extents.set(key, [m.actualBoundingBoxLeft, m.actualBoundingBoxRight, m.actualBoundingBoxAscent, m.actualBoundingBoxDescent]);
      }
      const [left, right, ascent, descent] = extents.get(key);
      return { left: place.x - left - LABEL_ROOM, right: place.x + right + LABEL_ROOM, top: place.y - ascent - LABEL_ROOM, bottom: place.y + descent + LABEL_ROOM };
    };
  }

  function availableWidth() {
    return canvas.parentElement?.clientWidth || window.innerWidth;
  }

  function sizeCanvas() {
    ratio = window.devicePixelRatio || 1;
    paintedKey = null;
    canvas.style.width = `${layout.width}px`;
    canvas.style.height = `${layout.height}px`;
    canvas.width = Math.round(layout.width * ratio);
    canvas.height = Math.round(layout.height * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    look = { glow: makeGlowSprite(ratio), widthOf: cachedWidths(), boxOf: cachedBoxes() };
    scenery.width = canvas.width;
    scenery.height = canvas.height;
    sceneryCtx.setTransform(ratio, 0, 0, ratio, 0, 0);
    if (mode === '13') {
      sceneryLabels = spreadSceneryLabels(route13SceneryLabels(layout), route13Dots(layout), look, layout);
      drawRoute13Scenery(sceneryCtx, layout, sceneryLabels);
    } else {
      const list = lineStops();
      const dots = list.line.map((_, i) => ({ x: LINE.x, y: lineY(i), r: 7 }));
      sceneryLabels = spreadSceneryLabels(lineSceneryLabels(layout, list), dots, look, layout);
      drawLineScenery(sceneryCtx, layout, list, sceneryLabels);
    }
  }

  function lineStops() {
    return { ...stops, line: Array.isArray(stops?.line) ? stops.line : [] };
  }

  function relayout() {
    if (mode === '13') {
      layout = route13Layout(route13Size({
        parentWidth: canvas.parentElement?.clientWidth || 0,
        innerWidth: window.innerWidth,
        innerHeight: window.innerHeight,
        dockHeight: elementHeight(document.querySelector('.top-dock'), true),
        controlsHeight: elementHeight(document.querySelector('.controls'), false),
      }));
    } else {
      layout = lineLayout(availableWidth(), stops, measure);
    }
    sizeCanvas();
  }

  // Paints only when the picture changes. The key holds every marker's id and place, so the hit
  // points of a skipped frame are those of the painted one.
  function draw(vehicles) {
    lastVehicles = vehicles;
    const list = Array.isArray(vehicles) ? vehicles.filter(Boolean) : [];
    const frame = mode === '13' ? route13Marks(layout, list, ratio) : lineMarks(layout, list, ratio);
    const key = frameKey({ mode, width: canvas.width, height: canvas.height, ratio, bay: frame.bay }, frame.marks);
    if (key === paintedKey) return;
    paintedKey = key;
    hits = frame.marks.map(({ id, x, y }) => ({ id, x, y }));
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(scenery, 0, 0);
    ctx.restore();
    if (mode === '13') drawRoute13Trams(ctx, layout, frame, look, sceneryLabels);
    else drawLineTrams(ctx, layout, frame, look, sceneryLabels);
  }

  function hitAt(event) {
    const box = canvas.getBoundingClientRect();
    return hitTest(hits, event.clientX - box.left, event.clientY - box.top);
  }

  canvas.addEventListener('pointermove', (event) => {
    canvas.style.cursor = interactive && hitAt(event) !== null ? 'pointer' : '';
  });
  canvas.addEventListener('click', (event) => {
    if (!interactive) return;
    hooks?.onTram?.(hitAt(event));
  });
  // A canvas whose backing store was dropped comes back blank: paint it all again.
  canvas.addEventListener('contextrestored', () => relayout());
  // Resizing the canvas wipes it; repaint at once rather than wait for the next frame.
  window.addEventListener('resize', () => {
    relayout();
    if (lastVehicles) draw(lastVehicles);
  });

  relayout();

  return {
    draw,
    relayout,
    setLine(next) {
      mode = next === '13' ? '13' : '2';
      relayout();
    },
    setInteractive(on) {
      interactive = Boolean(on);
      if (!interactive) canvas.style.cursor = '';
    },
    // For tests and tools: the marker centres of the last drawing and the current layout.
    get hitPoints() { return hits.map((point) => ({ ...point })); },
    get layout() { return { ...layout }; },
  };
}
