// A map frame reduced to what its picture depends on. Two frames with the same key paint the same
// pixels, so the map paints only when the key changes: trams move well under a pixel a second,
// and repainting an unchanged picture sixty times a second is most of an idle window's work.

// Markers are drawn on the device-pixel grid, so that a move the screen cannot show changes nothing.
export function snapToDevice(value, ratio) {
  return Math.round(value * ratio) / ratio;
}

// view: { mode, width, height, ratio, bay } with the canvas's backing size; marks in drawing order,
// each { id, x, y, parked, heading, color, selected, exit, exitColor, tab, plate }.
export function frameKey(view, marks) {
  const parts = [view.mode, view.width, view.height, view.ratio, view.bay];
  for (const m of marks) {
    parts.push([m.id, m.x, m.y, m.parked ? null : String(m.heading), m.color, m.selected, m.exit, m.exitColor, m.tab, m.plate]);
  }
  return JSON.stringify(parts);
}
