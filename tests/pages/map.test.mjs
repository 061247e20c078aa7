import test from 'node:test';
import assert from 'node:assert/strict';
import {
  lineLayout, linePosition, lineY, bayWidth, baySlots, route13Size, route13Layout, route13Point,
  route13BaySlots, sortByExit, hitTest, plateName, markerColor, arrowPoints, COLORS,
} from '../../web/js/map.js';

const IDS = ['vgtz', 'hlebozavod', 'avtocentr', 'bolnici', 'barrikady', 'gymnasium', 'monolit', 'zko', 'gvardeyskaya',
  'vozrozhdenie', 'dvorec', 'mamaev', 'arena', 'cpko', 'evropa', 'lenin', 'komsomol', 'pionerskaya', 'profsoyuz', 'tyuz', 'elshanka'];
const STOPS = {
  depot: { id: 'depot', name: 'Депо' },
  chekistov: { id: 'chekistov', name: 'Площадь Чекистов' },
  line: IDS.map((id, i) => ({ id, name: i === 3 ? 'Больници Ильича' : id.slice(0, 5) })),
};
// 7 px per character, whatever the font
const measure = (text) => text.length * 7;

test('line layout sizes and name column', () => {
  const wide = lineLayout(800, STOPS, measure);
  assert.equal(wide.height, 864);
  assert.equal(wide.nameSize, 15);
  // crew column end 132 + 16 + 28 + 8 + 49 + 14 = 247 beats the minimum 132 + 16 + 28 + 36 = 212
  assert.equal(wide.nameX, 247);
  assert.equal(wide.monolitY, 116 + 6 * 36);
  assert.equal(wide.junctionY, 116 + 17.22 * 36);

  const narrow = lineLayout(300, STOPS, measure);
  assert.equal(narrow.width, 320);
  assert.equal(narrow.nameSize, 13);
  // longest name "Больници Ильича" is 105 px: names may start no later than 320 - 105 - 8 = 207, the minimum 212 wins
  assert.equal(narrow.nameX, 212);
  assert.equal(lineLayout(340, STOPS, measure).nameX, 340 - 105 - 8);
  assert.equal(lineLayout(410, STOPS, measure).nameSize, 15);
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

test('lunch bay width and slots', () => {
  assert.equal(bayWidth(0), 72);
  assert.equal(bayWidth(1), 72);
  assert.equal(bayWidth(2), 84);
  assert.equal(bayWidth(5), 174);
  assert.deepEqual(baySlots(5).map((slot) => slot.x), [72, 102, 132, 162, 192]);
  assert.deepEqual(baySlots(1), [{ x: 132, y: 80 }]);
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
  const layout = route13Layout({ width: 840, height: 390 });
  assert.deepEqual(route13Point(layout, 0, 0), { x: 20, y: 28 });
  assert.deepEqual(route13Point(layout, 1, 1), { x: 820, y: 360 });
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
  assert.deepEqual(arrowPoints(0, 0, 'up'), [{ x: 0, y: -6.5 }, { x: 4.2, y: 4 }, { x: -4.2, y: 4 }]);
  const right = arrowPoints(10, 10, 'right');
  assert.deepEqual(right[0], { x: 16.5, y: 10 });
  assert.equal(arrowPoints(0, 0, 'sideways')[0].y, 6.5);
});
