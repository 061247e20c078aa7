import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compileEvents, stateAt, stopIndex, chekistovJunction } from '../../web/js/schedule.js';
import { hm } from '../../web/js/time.js';
import { makeStops } from './fixtures/stops.mjs';

const stops = makeStops();
const ev = (t, stop, mode = 'run') => ({ t, stop, mode });

// The start of a line-route duty with a stand, a lunch, a trip to Chekistov and the way home.
const DUTY = [
  ev('05:40', 'depot'), ev('05:56', 'monolit'), ev('06:06', 'vgtz'), ev('06:12', 'vgtz'),
  ev('08:14', 'lenin'), ev('08:21', 'chekistov'), ev('08:28', 'chekistov'), ev('08:30', 'pionerskaya'),
  ev('09:19', 'vgtz', 'lunch'), ev('10:03', 'vgtz'), ev('10:13', 'monolit'), ev('10:20', 'depot', 'off'),
];
const events = compileEvents(stops, DUTY);

test('stop positions and the Chekistov junction', () => {
  assert.equal(stopIndex(stops, 'monolit'), 6);
  assert.equal(stopIndex(stops, 'nowhere'), -1);
  assert.equal(stopIndex({}, 'monolit'), -1);
  assert.ok(Math.abs(chekistovJunction(stops) - 17.22) < 1e-9);
});

test('compileEvents places depot and branch points and inserts the junction both ways', () => {
  const j = chekistovJunction(stops);
  assert.equal(events.length, DUTY.length + 2);
  assert.deepEqual(events[0], { t: hm('05:40'), mode: 'run', s: 6, b: 1, c: 0 });
  assert.deepEqual(events[1], { t: hm('05:56'), mode: 'run', s: 6, b: 0, c: 0 });
  // Into the branch: the junction after 72 % of the stretch, with the new point's mode.
  assert.deepEqual(events[5], { t: hm('08:14') + 420 * 0.72, s: j, b: 0, c: 0, mode: 'run' });
  assert.equal(fmtExact(events[5].t), '08:19:02.4');
  assert.deepEqual(events[6], { t: hm('08:21'), mode: 'run', s: j, b: 0, c: 1 });
  // Out of it: after 28 %, with the last point's mode.
  assert.deepEqual(events[8], { t: hm('08:28') + 120 * 0.28, s: j, b: 0, c: 0, mode: 'run' });
  assert.equal(fmtExact(events[8].t), '08:28:33.6');
  assert.equal(events[9].s, stopIndex(stops, 'pionerskaya'));
  assert.deepEqual(compileEvents(stops, undefined), []);
  assert.deepEqual(compileEvents(stops, { not: 'a list' }), []);
});

function fmtExact(sec) {
  const whole = Math.floor(sec);
  const h = String(Math.floor(whole / 3600)).padStart(2, '0');
  const m = String(Math.floor((whole % 3600) / 60)).padStart(2, '0');
  const s = String(whole % 60).padStart(2, '0');
  const fraction = Math.round((sec - whole) * 10);
  return `${h}:${m}:${s}` + (fraction ? `.${fraction}` : '');
}

const OFF = { s: 6, b: 1, c: 0, mode: 'off', from: 'Депо', to: 'Депо', moving: false, heading: 'left', visible: false };

test('stateAt along the duty', () => {
  const cases = [
    ['before the start', '05:39', OFF],
    ['exactly the first time', '05:40', { s: 6, b: 1, c: 0, mode: 'run', from: 'Депо', to: 'Стадион Монолит', moving: true, heading: 'right', visible: true }],
    ['leaving the depot', '05:48', { s: 6, b: 0.5, c: 0, mode: 'run', from: 'Депо', to: 'Стадион Монолит', moving: true, heading: 'right', visible: true }],
    ['stand at the terminal faces the way out', '06:08', { s: 0, b: 0, c: 0, mode: 'run', from: 'ВГТЗ', to: 'ВГТЗ', moving: false, heading: 'down', visible: true }],
    ['at the junction on the way to Chekistov', hm('08:14') + 302.4, { s: 17.22, b: 0, c: 0, mode: 'run', from: 'Пионерская', to: 'Площадь Чекистов', moving: true, heading: 'left', visible: true }],
    ['at Chekistov', '08:21', { s: 17.22, b: 0, c: 1, mode: 'run', from: 'Площадь Чекистов', to: 'Площадь Чекистов', moving: false, heading: 'right', visible: true }],
    ['lunch at the top terminal', '09:40', { s: 0, b: 0, c: 0, mode: 'lunch', from: 'ВГТЗ', to: 'ВГТЗ', moving: false, heading: 'down', visible: true }],
    ['entering the depot', '10:15', { mode: 'run', from: 'Стадион Монолит', to: 'Депо', moving: true, heading: 'left', visible: true }],
    ['exactly the last time', '10:20', OFF],
  ];
  for (const [name, time, expected] of cases) {
    const sec = typeof time === 'number' ? time : hm(time);
    const state = stateAt(stops, events, sec);
    for (const [key, value] of Object.entries(expected)) {
      if (typeof value === 'number') assert.ok(Math.abs(state[key] - value) < 1e-9, `${name}: ${key} ${state[key]} != ${value}`);
      else assert.equal(state[key], value, `${name}: ${key}`);
    }
  }
});

test('stateAt takes the last of equal times and looks back for a heading', () => {
  const upAndStop = compileEvents(stops, [ev('06:00', 'monolit'), ev('06:10', 'vgtz'), ev('06:10', 'vgtz', 'hidden'), ev('06:20', 'vgtz', 'off')]);
  const state = stateAt(stops, upAndStop, hm('06:10'));
  assert.equal(state.mode, 'hidden');
  assert.equal(state.visible, false);
  assert.equal(state.heading, 'up');
  const still = compileEvents(stops, [ev('06:00', 'vgtz'), ev('06:10', 'vgtz', 'off')]);
  assert.equal(stateAt(stops, still, hm('06:05')).heading, 'down');
});

test('an unknown stop sits at line position -1 and has no name', () => {
  const odd = compileEvents(stops, [ev('06:00', 'nowhere'), ev('06:10', 'vgtz', 'off')]);
  assert.equal(odd[0].s, -1);
  const state = stateAt(stops, odd, hm('06:00'));
  assert.equal(state.from, '—');
  assert.equal(state.to, 'ВГТЗ');
  assert.equal(state.heading, 'down');
});

test('without a Chekistov entry in the stop list the branch keeps its default name', () => {
  const bare = makeStops({ chekistov: false });
  const trip = compileEvents(bare, [ev('08:14', 'lenin'), ev('08:21', 'chekistov'), ev('08:30', 'chekistov', 'off')]);
  assert.equal(stateAt(bare, trip, hm('08:25')).from, 'Площадь Чекистов');
});

test('an empty timeline reads as off', () => {
  assert.deepEqual(stateAt(stops, [], 1000), OFF);
});
