// Map labels placed by their own rules can land on each other at a crowded stop. After placement,
// each label group that collides with one placed before it moves to the nearest free spot; a group
// that is already clear stays exactly where its rules put it.

// A box is { left, top, right, bottom } in CSS pixels.
export function boxesOverlap(a, b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

function shifted(box, dx, dy) {
  return { left: box.left + dx, top: box.top + dy, right: box.right + dx, bottom: box.bottom + dy };
}

function inside(box, bounds) {
  return box.left >= 0 && box.top >= 0 && box.right <= bounds.width && box.bottom <= bounds.height;
}

// The least sideways and up-or-down shift that brings the boxes inside the bounds, where they fit.
function intoBounds(boxes, bounds) {
  if (!bounds || !boxes.length) return { dx: 0, dy: 0 };
  const left = Math.min(...boxes.map((b) => b.left));
  const right = Math.max(...boxes.map((b) => b.right));
  const top = Math.min(...boxes.map((b) => b.top));
  const bottom = Math.max(...boxes.map((b) => b.bottom));
  const along = (low, high, size) => (high - low > size ? 0 : low < 0 ? -low : high > size ? size - high : 0);
  return { dx: along(left, right, bounds.width), dy: along(top, bottom, bounds.height) };
}

function overlapArea(a, b) {
  const across = Math.min(a.right, b.right) - Math.max(a.left, b.left);
  const down = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
  return across > 0 && down > 0 ? across * down : 0;
}

// Offsets on a grid of `step` within `reach`, nearest first; at equal distance an up or down move
// comes before a sideways one, since labels beside the line have room above and below.
export function nudgeOffsets(step, reach) {
  const offsets = [];
  const n = Math.floor(reach / step);
  for (let i = -n; i <= n; i += 1) {
    for (let j = -n; j <= n; j += 1) {
      const dx = i * step;
      const dy = j * step;
      if ((dx || dy) && Math.hypot(dx, dy) <= reach) offsets.push({ dx, dy });
    }
  }
  return offsets.sort((a, b) => Math.hypot(a.dx, a.dy) - Math.hypot(b.dx, b.dy) || Math.abs(a.dx) - Math.abs(b.dx) || a.dy - b.dy || a.dx - b.dx);
}

const DEFAULT_OFFSETS = nudgeOffsets(3, 42);

// groups: [{ boxes, fixed }] in priority order; the boxes of one group move together.
// options.obstacles: boxes a moved label should keep off (the markers); options.bounds: { width, height }.
// Returns one { dx, dy } per group. Fixed groups never move; a group reaching past the bounds is
// first brought inside them; a group with no free spot within reach takes the spot where it covers
// the least.
export function spreadLabels(groups, { obstacles = [], bounds = null, offsets = DEFAULT_OFFSETS } = {}) {
  const placed = [];
  const result = groups.map(() => ({ dx: 0, dy: 0 }));
  const hitsPlaced = (boxes) => boxes.some((box) => placed.some((other) => boxesOverlap(box, other)));
  const hitsObstacle = (boxes) => boxes.some((box) => obstacles.some((other) => boxesOverlap(box, other)));
  const fits = (boxes) => !bounds || boxes.every((box) => inside(box, bounds));

  groups.forEach((group) => {
    if (group.fixed) placed.push(...group.boxes);
  });
  groups.forEach((group, i) => {
    if (group.fixed || !group.boxes.length) return;
    const start = intoBounds(group.boxes, bounds);
    const startBoxes = group.boxes.map((box) => shifted(box, start.dx, start.dy));
    if (!hitsPlaced(startBoxes) && (start.dx === 0 && start.dy === 0 || !hitsObstacle(startBoxes))) {
      result[i] = start;
      placed.push(...startBoxes);
      return;
    }
    const keepInside = fits(startBoxes);
    const candidates = [{ dx: 0, dy: 0 }, ...offsets]
      .map(({ dx, dy }) => ({ dx: start.dx + dx, dy: start.dy + dy, boxes: startBoxes.map((box) => shifted(box, dx, dy)) }))
      .filter((candidate) => !keepInside || fits(candidate.boxes));
    const pick = candidates.find((c) => !hitsPlaced(c.boxes) && !hitsObstacle(c.boxes))
      || candidates.find((c) => !hitsPlaced(c.boxes))
      || leastCovering(candidates, placed)
      || { ...start, boxes: startBoxes };
    result[i] = { dx: pick.dx, dy: pick.dy };
    placed.push(...pick.boxes);
  });
  return result;
}

function leastCovering(candidates, placed) {
  let best = null;
  let bestArea = Infinity;
  for (const candidate of candidates) {
    const area = candidate.boxes.reduce((sum, box) => sum + placed.reduce((s, other) => s + overlapArea(box, other), 0), 0);
    if (area < bestArea) {
      best = candidate;
      bestArea = area;
    }
  }
  return best;
}
