import test from 'node:test';
import assert from 'node:assert/strict';
import {
  lineLayout, linePosition, lineY, bayWidth, baySlots, route13Size, route13Layout, route13Point,
  route13BaySlots, sortByExit, hitTest, plateName, markerColor, arrowPoints, COLORS, LINE,
} from '../../web/js/map.js';
import { stopIndex, chekistovJunction } from '../../web/js/schedule.js';

const IDS = ['vgtz', 'hlebozavod', 'avtocentr', 'bolnici', 'barrikady', 'gymnasium', 'monolit', 'zko', 'gvardeyskaya',
  'vozrozhdenie', 'dvorec', 'mamaev', 'arena', 'cpko', 'evropa', 'lenin', 'komsomol', 'pionerskaya', 'profsoyuz', 'tyuz', 'elshanka'];
const STOPS = {
  depot: { id: 'depot', name: 'Депо' },
  chekistov: { id: 'chekistov', name: 'Площадь Чекистов' },
  line: IDS.map((id, i) => ({ id, name: i === 3 ? 'Больници Ильича' : id.slice(0, 5) })),
};
// 7 px per character, whatever the font
const measure = (text) => text.length * 7;
const MARKER_RADIUS = 11;
const LONGEST_NAME = measure('Больници Ильича');
// Right of a tram on the line: its exit number ("916п"), then the personnel number ("000/000").
const EXIT_END = LINE.x + 16 + measure('916п');
const CREW_END = EXIT_END + 8 + measure('000/000');
// On a narrow screen the names may cover the personnel numbers, never the exit numbers.
const NAME_GAP = 36;

test('line layout: every stop and the lunch bay fit, names clear the labels and end inside when there is room', () => {
  for (const width of [0, 300, 340, 409, 410, 800]) {
    const layout = lineLayout(width, STOPS, measure);
    const label = `width ${width}`;
    assert.ok(layout.width >= Math.max(width, 320), label);
    const lastY = lineY(STOPS.line.length - 1);
    assert.ok(lastY + MARKER_RADIUS <= layout.height, `${label}: the last stop's marker is inside`);
    assert.ok(lineY(0) - LINE.spacing - LINE.bayHeight / 2 >= 0, `${label}: the lunch bay is inside`);
    assert.equal(layout.nameSize, layout.width < 410 ? 13 : 15, `${label}: smaller names on a phone`);
    assert.ok(layout.nameX >= EXIT_END + NAME_GAP, `${label}: a clear gap after the exit numbers`);
    const room = layout.width - 8 - LONGEST_NAME;
    if (room >= CREW_END) assert.ok(layout.nameX >= CREW_END && layout.nameX <= room, `${label}: names after the crew column and inside`);
    else assert.equal(layout.nameX, Math.max(room, EXIT_END + NAME_GAP), `${label}: names end inside unless the gap forbids it`);
  }
  // The depot branch and the Chekistov branch join the line where the timeline puts them.
  const layout = lineLayout(800, STOPS, measure);
  assert.equal(layout.monolitY, lineY(stopIndex(STOPS, 'monolit')));
  assert.equal(layout.junctionY, lineY(chekistovJunction(STOPS)));
});

test('marker positions on the line and its branches', () => {
  const layout = lineLayout(800, STOPS, measure);
  const cases = [
    [{ s: 3, b: 0, c: 0 }, { x: 132, y: lineY(3) }],
    [{ s: 2.5, b: 0 }, { x: 132, y: 116 + 2.5 * 36 }],
    [{ s: 6, b: 1, c: 0 }, { x: 40, y: layout.monolitY }],
    [{ s: 6, b: 0.5, c: 0 }, { x: 86, y: layout.monolitY }],
    [{ s: 17.22, b: 0, c: 1 }, { x: 40, y: layout.junctionY }],
    [{ s: -1, b: 0, c: 0 }, { x: 132, y: 80 }],
  ];
  for (const [state, expected] of cases) {
    const point = linePosition(layout, state);
    assert.ok(Math.abs(point.x - expected.x) < 1e-9 && Math.abs(point.y - expected.y) < 1e-9, JSON.stringify({ state, point }));
  }
});

test('lunch bay: one row above the first stop, centred on the line, every marker inside, none overlapping', () => {
  let previous = 0;
  for (let count = 0; count <= 6; count += 1) {
    const slots = baySlots(count);
    const width = bayWidth(count);
    assert.equal(slots.length, count);
    assert.ok(width >= previous, `${count}: the bay never shrinks as trams arrive`);
    assert.ok(width >= bayWidth(1), `${count}: never narrower than for one tram`);
    previous = width;
    for (const [i, slot] of slots.entries()) {
      assert.equal(slot.y, lineY(0) - LINE.spacing, `${count}/${i}: one row above the first stop`);
      assert.ok(Math.abs(slot.x - LINE.x) + MARKER_RADIUS <= width / 2, `${count}/${i}: inside the bay`);
      if (i > 0) assert.ok(slot.x - slots[i - 1].x >= 2 * MARKER_RADIUS, `${count}/${i}: clear of its neighbour`);
    }
    if (count > 0) assert.ok(Math.abs((slots[0].x + slots.at(-1).x) / 2 - LINE.x) < 1e-9, `${count}: centred on the line`);
  }
});

test('route-13 size: width cap, minimum height, aspect', () => {
  const base = { innerWidth: 1280, innerHeight: 860, dockHeight: 100, controlsHeight: 60 };
  assert.deepEqual(route13Size({ ...base, parentWidth: 1200 }), { width: 840, height: 390 });
  assert.deepEqual(route13Size({ ...base, parentWidth: 390 }), { width: 390, height: 335 });
  assert.deepEqual(route13Size({ ...base, parentWidth: 200 }), { width: 320, height: 300 });
  assert.deepEqual(route13Size({ ...base, parentWidth: 600, innerHeight: 300 }), { width: 600, height: 300 });
  assert.deepEqual(route13Size({ ...base, parentWidth: 0, innerWidth: 500 }), { width: 500, height: 390 });
});

test('route-13 points and the depot bay row', () => {
  for (const size of [{ width: 840, height: 390 }, { width: 320, height: 300 }]) {
    const drawing = route13Layout(size);
    const [first, last] = [route13Point(drawing, 0, 0), route13Point(drawing, 1, 1)];
    const label = `${size.width}×${size.height}`;
    assert.ok(first.x - MARKER_RADIUS >= 0 && first.y - MARKER_RADIUS >= 0, `${label}: a marker at the top left corner is inside`);
    assert.ok(last.x + MARKER_RADIUS <= size.width && last.y + MARKER_RADIUS <= size.height, `${label}: and at the bottom right`);
    assert.deepEqual(route13Point(drawing, 0.5, 0.5), { x: (first.x + last.x) / 2, y: (first.y + last.y) / 2 }, `${label}: linear`);
  }
  const layout = route13Layout({ width: 840, height: 390 });
  const centre = route13Point(layout, 0.48, 0.58);
  assert.deepEqual(route13BaySlots(layout, 3).map((s) => s.x), [centre.x - 32, centre.x, centre.x + 32]);
  // a row too long for the bay starts at its left edge, never further left
  const narrow = route13Layout({ width: 320, height: 300 });
  const row = route13BaySlots(narrow, 4);
  assert.equal(row[0].x, route13Point(narrow, 0.34, 0).x);
  assert.deepEqual(row.map((s) => Math.round(s.x - row[0].x)), [0, 32, 64, 96]);
});

test('standing route-13 trams order by exit number', () => {
  const order = sortByExit([{ exit: '910' }, { exit: '904н' }, { exit: '209' }, { exit: '1000' }]).map((v) => v.exit);
  assert.deepEqual(order, ['209', '904н', '910', '1000']);
});

test('hit testing: nearest within 22 px, later wins a tie', () => {
  const points = [{ id: 'a', x: 100, y: 100 }, { id: 'b', x: 125, y: 100 }];
  assert.equal(hitTest(points, 110, 100), 'a');
  assert.equal(hitTest(points, 112.5, 100), 'b');
  assert.equal(hitTest(points, 140, 100), 'b');
  assert.equal(hitTest(points, 147, 100), 'b');
  assert.equal(hitTest(points, 147.1, 100), null);
  assert.equal(hitTest([], 0, 0), null);
});

test('name plate text', () => {
  assert.equal(plateName('  Иванов И. И.  '), 'Иванов И. И.');
  assert.equal(plateName('123456789012345678'), '123456789012345678');
  assert.equal(plateName('1234567890123456789'), '12345678901234567…');
  assert.equal(plateName('   '), '');
  assert.equal(plateName(undefined), '');
});

test('marker colours and arrows', () => {
  const cases = [
    [{ selected: true, state: { mode: 'run' } }, COLORS.selected],
    [{ selected: false, state: { mode: 'change' } }, COLORS.other],
    [{ selected: true, state: { mode: 'lunch' } }, COLORS.grey],
    [{ selected: false, state: { mode: 'rest' } }, COLORS.grey],
    [{ selected: false, state: { mode: 'off' } }, COLORS.grey],
  ];
  for (const [vehicle, color] of cases) assert.equal(markerColor(vehicle), color, JSON.stringify(vehicle));
  // The tip points the way the tram goes (down when the heading is unknown), the arrow is symmetric
  // about that direction and stays inside the marker's outline.
  const directions = [['up', [0, -1]], ['down', [0, 1]], ['left', [-1, 0]], ['right', [1, 0]], ['sideways', [0, 1]]];
  for (const [heading, [dx, dy]] of directions) {
    const [tip, left, right] = arrowPoints(10, 20, heading);
    const along = (p) => (p.x - 10) * dx + (p.y - 20) * dy;
    const across = (p) => (p.x - 10) * -dy + (p.y - 20) * dx;
    assert.ok(along(tip) > 0 && Math.abs(across(tip)) < 1e-9, `${heading}: tip ahead`);
    assert.ok(along(left) < 0 && along(right) < 0 && Math.abs(along(left) - along(right)) < 1e-9, `${heading}: back edge behind`);
    assert.ok(Math.abs(across(left) + across(right)) < 1e-9 && across(left) !== 0, `${heading}: symmetric`);
    for (const p of [tip, left, right]) assert.ok(Math.hypot(p.x - 10, p.y - 20) <= MARKER_RADIUS - 2, `${heading}: inside the outline`);
  }
});
