import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildAll, readDuties } from '../../../tools/timetable/build.mjs';
import { walkDuty } from '../../../tools/timetable/sheet.mjs';

const duty = (plan, extra = {}) => ({ group: 'weekdays', route: 'ЛМ-2', exit: '299', plan, endModes: ['off'], ...extra });

test('one walk writes the paper rows and the events together', () => {
  const w = walkDuty(duty('out 05:00 monolit, 5, 4, in 3'));
  assert.deepEqual(w.rows, [
    { cells: [{ empty: true }, { empty: true }, { note: 'из депо на Монолит' }, { time: '05:16' },
      { arrive: '05:26', leave: '05:31' }, { time: '05:41' }, { time: '05:50' }, { time: '06:01' }] },
    { cells: [{ arrive: '06:15', leave: '06:19' }, { time: '06:28' }, { time: '06:43' }, { time: '06:52' },
      { arrive: '07:02', leave: '07:05' }, { time: '07:15' }, { note: 'в депо', span: 2 }] },
  ]);
  assert.deepEqual(w.events.map((e) => `${e.t} ${e.stop} ${e.mode}`), [
    '05:00 depot run', '05:16 monolit run', '05:26 vgtz run', '05:31 vgtz run', '05:41 monolit run',
    '05:50 dvorec run', '06:01 lenin run', '06:15 elshanka run', '06:19 elshanka run', '06:28 pionerskaya run',
    '06:43 dvorec run', '06:52 monolit run', '07:02 vgtz run', '07:05 vgtz run', '07:15 monolit run', '07:31 depot off',
  ]);
  assert.deepEqual(w.parts, [{ start: 300, end: 451 }]);
});

test('the rush hour adds a minute through the centre on working days only', () => {
  // ВГТЗ 07:21, Дворец Спорта 07:40, then пл. Ленина 11 minutes later off-peak.
  const at = (group) => walkDuty(duty('out 06:50 monolit, 5, 4, in 3', { group })).events.find((e) => e.stop === 'lenin');
  assert.equal(at('weekdays').t, '07:52');
  assert.equal(at('weekends').t, '07:51');
});

test('a plan that does not fit the route is refused with the reason', () => {
  const cases = [
    ['out 05:00 monolit, =05:27, in', /expected arrival 05:27, got 05:26/],
    ['out 05:00 monolit, 5, lunch +10 +40, in', /not at vgtz/],
    ['out 05:00 monolit, @05:20, in', /leaves vgtz at 05:20 before arriving at 05:26/],
    ['out 05:00 monolit, 5', /does not end at the depot/],
    ['out 05:00 monolit, jump 5, in', /unknown step "jump 5"/],
    ['out 05:00 monolit, out 06:00 monolit, in', /starts before the previous one ended/],
  ];
  for (const [plan, reason] of cases) assert.throws(() => walkDuty(duty(plan)), reason, plan);
});

test('duty lines: comments, continuations and the place of the lunch summary', () => {
  const entries = readDuties([
    '# comment',
    'weekdays ЛМ-2 203 Б | out 05:40 monolit, 6,  # first trip',
    '    in 5',
    'weekdays ЛМ 902 Б, Б | out 07:11 monolit, in, out 16:16 monolit, in',
    'weekdays lunches',
  ].join('\n'));
  assert.deepEqual(entries, [
    { group: 'weekdays', route: 'ЛМ-2', exit: '203', startPoint: 'Б', plan: 'out 05:40 monolit, 6, in 5' },
    { group: 'weekdays', route: 'ЛМ', exit: '902', startPoint: 'Б, Б', plan: 'out 07:11 monolit, in, out 16:16 monolit, in' },
    { group: 'weekdays', lunches: true },
  ]);
});

test('a relief exit must meet the lunches of the exits it serves', () => {
  const lines = (takeAt) => readDuties([
    'weekdays ЛМ-2 201 Б | out 05:00 monolit, 5, 4, lunch 07:05 +40 give=916п, 5, 4, in',
    'weekdays ЛМ-2 202 Б | out 06:05 monolit, 5, 4, lunch +10 08:40 take=916, 5, in',
    `weekdays ЛМ-2 916п ВГТЗ | take ${takeAt} 201, 5, give 202`,
  ].join('\n'));
  const files = buildAll(lines('07:05'));
  assert.equal(JSON.parse(files.get('weekdays/916p.json')).relief, true);
  assert.throws(() => buildAll(lines('07:06')), /916п take 201 at 07:06: the other sheet's lunch does not match/);
});
