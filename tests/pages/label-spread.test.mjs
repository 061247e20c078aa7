import test from 'node:test';
import assert from 'node:assert/strict';
import { spreadLabels, boxesOverlap, nudgeOffsets } from '../../web/js/label-spread.js';

const box = (left, top, width = 20, height = 10) => ({ left, top, right: left + width, bottom: top + height });
const shift = (b, { dx, dy }) => ({ left: b.left + dx, top: b.top + dy, right: b.right + dx, bottom: b.bottom + dy });
const placedBoxes = (groups, offsets) => groups.flatMap((group, i) => group.boxes.map((b) => shift(b, offsets[i])));

function overlappingPairs(boxes) {
  const pairs = [];
  for (let i = 0; i < boxes.length; i += 1) {
    for (let j = i + 1; j < boxes.length; j += 1) if (boxesOverlap(boxes[i], boxes[j])) pairs.push([i, j]);
  }
  return pairs;
}

test('boxes that only touch do not overlap', () => {
  const cases = [
    [box(0, 0), box(20, 0), false],
    [box(0, 0), box(0, 10), false],
    [box(0, 0), box(19, 9), true],
    [box(0, 0, 50, 50), box(10, 10), true],
  ];
  for (const [a, b, want] of cases) assert.equal(boxesOverlap(a, b), want, JSON.stringify([a, b]));
});

test('nudges come nearest first, up and down before sideways', () => {
  const offsets = nudgeOffsets(3, 9);
  assert.deepEqual(offsets.slice(0, 4), [{ dx: 0, dy: -3 }, { dx: 0, dy: 3 }, { dx: -3, dy: 0 }, { dx: 3, dy: 0 }]);
  assert.ok(offsets.every(({ dx, dy }) => Math.hypot(dx, dy) <= 9 && (dx || dy)));
});

test('labels already clear keep the place their rules gave them', () => {
  const groups = [{ boxes: [box(0, 0)] }, { boxes: [box(30, 0)] }, { boxes: [box(0, 20), box(25, 20)] }];
  assert.deepEqual(spreadLabels(groups), groups.map(() => ({ dx: 0, dy: 0 })));
});

test('of two labels on one spot the first stays and the second moves just clear of it, up or down', () => {
  const groups = [{ boxes: [box(100, 100)] }, { boxes: [box(100, 100)] }];
  const [first, second] = spreadLabels(groups);
  assert.deepEqual(first, { dx: 0, dy: 0 });
  assert.equal(second.dx, 0);
  assert.equal(Math.abs(second.dy), 12, 'the nearest free place on the 3 px grid');
  assert.deepEqual(overlappingPairs(placedBoxes(groups, [first, second])), []);
});

test('fixed labels never move; a label over one moves off it; a group moves as one', () => {
  const groups = [
    { fixed: true, boxes: [box(0, 0, 100, 12)] },
    { fixed: true, boxes: [box(50, 6, 100, 12)] },
    { boxes: [box(10, 2), box(34, 2)] },
  ];
  const offsets = spreadLabels(groups, { bounds: { width: 300, height: 300 } });
  assert.deepEqual(offsets.slice(0, 2), [{ dx: 0, dy: 0 }, { dx: 0, dy: 0 }]);
  const moved = groups[2].boxes.map((b) => shift(b, offsets[2]));
  assert.equal(moved[1].left - moved[0].left, 24, 'the two boxes keep their distance');
  for (const b of moved) for (const fixed of [...groups[0].boxes, ...groups[1].boxes]) assert.equal(boxesOverlap(b, fixed), false);
});

test('a moved label keeps off obstacles when it can, and off labels even when it cannot', () => {
  const groups = [{ boxes: [box(100, 100)] }, { boxes: [box(100, 100)] }];
  // A marker right above: the label goes below instead.
  const [, below] = spreadLabels(groups, { obstacles: [box(95, 80, 30, 20)] });
  assert.ok(below.dy > 0, JSON.stringify(below));
  // Obstacles everywhere within reach: labels still come apart.
  const [, anyway] = spreadLabels(groups, { obstacles: [box(0, 0, 400, 400)] });
  assert.deepEqual(overlappingPairs(placedBoxes(groups, [{ dx: 0, dy: 0 }, anyway])), []);
});

test('a label inside the drawing stays inside it', () => {
  const groups = [{ boxes: [box(0, 0)] }, { boxes: [box(0, 0)] }];
  const [, second] = spreadLabels(groups, { bounds: { width: 200, height: 200 } });
  const b = shift(groups[1].boxes[0], second);
  assert.ok(b.left >= 0 && b.top >= 0, JSON.stringify(b));
  // Past the right edge: brought in just far enough, clear of the label beside it.
  const edge = [{ fixed: true, boxes: [box(150, 40)] }, { boxes: [box(190, 40)] }, { boxes: [box(150, 100, 60, 10)] }];
  const offsets = spreadLabels(edge, { bounds: { width: 200, height: 200 } });
  assert.deepEqual(offsets[2], { dx: -10, dy: 0 });
  const inner = shift(edge[1].boxes[0], offsets[1]);
  assert.ok(inner.right <= 200 && !boxesOverlap(inner, edge[0].boxes[0]), JSON.stringify(inner));
});

test('with no free place in reach a label takes the place where it covers least', () => {
  const wall = { fixed: true, boxes: [box(0, 0, 400, 400)] };
  const inner = { boxes: [box(190, 190)] };
  const [, offset] = spreadLabels([wall, inner], { bounds: { width: 400, height: 400 } });
  assert.ok(Number.isFinite(offset.dx) && Number.isFinite(offset.dy));
  const edge = { boxes: [box(2, 100)] };
  const [, out] = spreadLabels([{ fixed: true, boxes: [box(0, 0, 30, 400)] }, edge], { bounds: { width: 400, height: 400 } });
  assert.ok(out.dx >= 28, `it comes out of the wall on the open side: ${JSON.stringify(out)}`);
});

test('a crowd of labels comes apart wherever there is room', () => {
  let seed = 7;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  for (let round = 0; round < 20; round += 1) {
    // Thirty labels thrown around five spots, as at a crowded stop.
    const spots = Array.from({ length: 5 }, () => [60 + random() * 280, 60 + random() * 280]);
    const groups = Array.from({ length: 30 }, (_, i) => {
      const [x, y] = spots[i % 5];
      return { boxes: [box(x + random() * 8, y + random() * 8, 18 + random() * 10, 11)] };
    });
    const offsets = spreadLabels(groups, { bounds: { width: 400, height: 400 } });
    assert.deepEqual(overlappingPairs(placedBoxes(groups, offsets)), [], `round ${round}`);
  }
});
