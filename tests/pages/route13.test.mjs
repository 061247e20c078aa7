import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ROUTE13_TRACKS, ROUTE13_STOPS, pathBetween, compileLoopEvents, stateAtLoop, holdNightRest,
} from '../../web/js/route13.js';
import { stateAt } from '../../web/js/schedule.js';
import { hm } from '../../web/js/time.js';
import { makeStops } from './fixtures/stops.mjs';

const ev = (t, stop, mode) => (mode ? { t, stop, mode } : { t, stop });
const close = (a, b) => Math.abs(a - b) < 1e-9;

test('the layout has every stop and the depot spur', () => {
  const [main, spur] = ROUTE13_TRACKS;
  assert.equal(main.length, 15);
  assert.deepEqual(spur.map((node) => node.id), ['triumfalnaya', 'depot']);
  assert.deepEqual([ROUTE13_STOPS.depot.x, ROUTE13_STOPS.depot.y], [0.42, 0.32]);
  assert.deepEqual([ROUTE13_STOPS.stmonolit.x, ROUTE13_STOPS.stmonolit.y], [0.89, 0.225]);
  assert.equal(Object.keys(ROUTE13_STOPS).length, 14);
});

test('pathBetween follows the track and the depot spur', () => {
  const cases = [
    ['depot', 'matrosova', ['depot', 'triumfalnaya', 'kholzunova', 'nizhneamurskaya', 'matrosova']],
    ['triumfalnaya', 'stmonolit', ['triumfalnaya', 'shtemenko', 'poddubnogo', 'severny', 'eremenko', 'college', 'metallurgov', 'bogunskaya', 'kuznetsova', 'stmonolit']],
    ['metallurgov', 'severny', ['metallurgov', 'college', 'eremenko', 'severny']],
    ['stmonolit', 'depot', ['stmonolit', 'kuznetsova', 'bogunskaya', 'metallurgov', 'college', 'eremenko', 'severny', 'poddubnogo', 'shtemenko', 'triumfalnaya', 'depot']],
    ['depot', 'triumfalnaya', ['depot', 'triumfalnaya']],
    ['triumfalnaya', 'depot', ['triumfalnaya', 'depot']],
    ['college', 'college', ['college']],
    ['college', 'nowhere', null],
  ];
  for (const [from, to, path] of cases) assert.deepEqual(pathBetween(from, to), path, `${from} → ${to}`);
});

test('compileLoopEvents inserts passed stops and bends in proportion to distance', () => {
  const events = compileLoopEvents([ev('11:17', 'depot'), ev('11:21', 'matrosova', 'lunch')]);
  assert.deepEqual(events.map((e) => e.stop), ['depot', 'triumfalnaya', 'kholzunova', 'nizhneamurskaya', 'matrosova']);
  const start = hm('11:17');
  for (const [i, covered] of [[1, 0.18], [2, 0.45], [3, 0.57]]) {
    assert.ok(close(events[i].t, start + 240 * (covered / 0.69)), `time of ${events[i].stop}`);
    assert.equal(events[i].corner, false);
    assert.equal(events[i].mode, 'run');
  }
  assert.deepEqual(events[0], { t: start, x: 0.42, y: 0.32, stop: 'depot', name: 'Депо', mode: 'run', loop: true });
  assert.equal(events[4].mode, 'lunch');
  assert.equal(events[4].corner, undefined);

  const toMonolit = compileLoopEvents([ev('06:00', 'metallurgov'), ev('06:10', 'stmonolit')]);
  const bend = toMonolit.find((e) => e.corner);
  assert.deepEqual([bend.x, bend.y, bend.stop, bend.name, bend.loop], [0.89, 0.4, 'stmonolit', 'ст. Монолит', true]);
  // 0.35 + 0.18 up, 0.11 across, 0.175 up again: the bend comes after 0.64 of 0.815.
  assert.ok(close(bend.t, hm('06:00') + 600 * (0.64 / 0.815)));
  assert.deepEqual(compileLoopEvents([ev('06:00', 'college'), ev('06:00', 'college')]).length, 2);
});

test('compileLoopEvents rejects bad sheets with the three errors', () => {
  assert.throws(() => compileLoopEvents([ev('06:00', 'college'), ev('06:10', 'lenin')]), { message: 'Неизвестная остановка lenin' });
  const island = { id: 'island', name: 'Остров', x: 0.5, y: 0.5 };
  const a = { id: 'a', name: 'А', x: 0, y: 0 };
  const b = { id: 'b', name: 'Б', x: 0, y: 0.5 };
  const c = { id: 'c', name: 'В', x: 0.5, y: 1 };
  const yard = { id: 'yard', name: 'Парк', x: 0.2, y: 0.5 };
  // A spur with a stop in its middle: that stop is off the main track and has no path.
  const noPath = [[a, b, c], [b, island, yard]];
  assert.throws(() => compileLoopEvents([ev('06:00', 'island'), ev('06:10', 'a')], noPath), { message: 'Нет пути island → a' });
  const diagonal = [[a, b, c], [b, yard]];
  assert.throws(() => compileLoopEvents([ev('06:00', 'a'), ev('06:10', 'c')], diagonal), { message: 'Косой участок a → c' });
  assert.equal(compileLoopEvents([ev('06:00', 'a'), ev('06:10', 'b')], diagonal).length, 2);
});

// The night exit: a morning part, a break, and an evening part running past midnight.
const NIGHT = { id: 'weekdays-r13-904n' };
const night = compileLoopEvents([
  ev('04:42', 'depot'), ev('04:46', 'triumfalnaya'), ev('05:10', 'stmonolit'), ev('05:14', 'stmonolit'),
  ev('05:20', 'metallurgov'), ev('07:40', 'triumfalnaya'), ev('07:54', 'depot', 'off'),
  ev('16:11', 'depot'), ev('16:15', 'triumfalnaya'), ev('24:02', 'triumfalnaya'), ev('24:04', 'depot', 'hidden'),
]);
const stops = makeStops();
const nightAt = (sec) => holdNightRest(NIGHT, stateAt(stops, night, sec), sec);

test('the night exit through the day', () => {
  const depot = { x: 0.42, y: 0.32 };
  const cases = [
    ['00:02 on the last stretch into the depot', '00:02', { mode: 'run', from: 'ул. Триумфальная', to: 'Депо', moving: true, heading: 'right', visible: true, b: 0, x: 0.24 }],
    ['00:04 at rest', '00:04', { mode: 'rest', from: 'Депо', to: 'Депо', moving: false, heading: 'right', visible: true, b: 1, loop: true, ...depot }],
    ['04:41:59 still at rest', '04:41:59', { mode: 'rest', visible: true, ...depot }],
    ['04:42 leaving the depot', '04:42', { mode: 'run', from: 'Депо', to: 'ул. Триумфальная', moving: true, heading: 'left', visible: true, ...depot }],
    ['a stand at the terminal names the next stop', '05:12', { from: 'ст. Монолит', to: 'пр. Металлургов', moving: false, heading: 'down', x: 0.89, y: 0.225 }],
    ['07:54 off', '07:54', { mode: 'off', visible: false, b: 1 }],
    ['10:00 off', '10:00', { mode: 'off', visible: false, moving: false }],
    ['16:10:59 off', '16:10:59', { mode: 'off', visible: false }],
    ['16:11 leaves again', '16:11', { mode: 'run', visible: true, moving: true }],
  ];
  for (const [name, time, expected] of cases) {
    const state = nightAt(hm(time) % 86400);
    for (const [key, value] of Object.entries(expected)) {
      if (typeof value === 'number') assert.ok(close(state[key], value), `${name}: ${key} ${state[key]} != ${value}`);
      else assert.equal(state[key], value, `${name}: ${key}`);
    }
    assert.equal(state.s, 0, name);
    assert.equal(state.c, 0, name);
  }
});

test('holdNightRest leaves other exits and other seconds alone', () => {
  const state = stateAtLoop(night, 7200);
  assert.equal(holdNightRest({ id: 'weekdays-r13-208' }, state, 7200), state);
  assert.equal(holdNightRest(NIGHT, state, 16920), state);
  assert.equal(holdNightRest(NIGHT, state, 239), state);
  assert.equal(holdNightRest(null, state, 7200), state);
});

test('a route-13 lunch is spent in the depot; before the start the tram is off in the depot', () => {
  const events = compileLoopEvents([
    ev('11:00', 'stmonolit'), ev('11:10', 'stmonolit', 'lunch'), ev('11:40', 'stmonolit'), ev('11:50', 'metallurgov', 'off'),
  ]);
  const lunch = stateAtLoop(events, hm('11:20'));
  assert.deepEqual([lunch.x, lunch.y, lunch.b, lunch.moving, lunch.mode, lunch.visible], [0.42, 0.32, 1, false, 'lunch', true]);
  const before = stateAtLoop(events, hm('10:00'));
  assert.deepEqual(before, {
    s: 0, b: 1, c: 0, x: 0.42, y: 0.32, loop: true, mode: 'off', from: 'Депо', to: 'Депо', moving: false, heading: 'right', visible: false,
  });
  assert.equal(stateAtLoop([], 100).visible, false);
});
