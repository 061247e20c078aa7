import test from 'node:test';
import assert from 'node:assert/strict';
import { statusLines, menuTimes, nextStopOnWay, stretchEnd, lineOf, weekdayText } from '../../web/js/viewer-status.js';
import { stateAt } from '../../web/js/schedule.js';
import { holdNightRest } from '../../web/js/route13.js';
import { hm } from '../../web/js/time.js';
import { loadShipped } from './fixtures/real-sheets.mjs';

const { byId, stops, schedules } = loadShipped();

function linesAt(id, at) {
  const schedule = byId(id);
  const sec = hm(at);
  return statusLines(schedule, holdNightRest(schedule, stateAt(stops, schedule.events, sec), sec), sec, stops);
}

// One row per condition of the status table, first match wins.
const STATUS_TABLE = [
  ['rest in the depot', 'weekdays-r13-904n', '02:00', 'Отдых · стоит в депо', 'Выезд из депо в 04:42'],
  ['night exit between its parts', 'weekdays-r13-904n', '10:00', 'Смена окончена · трамвай в депо', 'Выезд из депо в 16:11'],
  ['route 13 before its duty', 'weekdays-r13-208', '05:00', 'Нет на линии', 'Появление в депо в 06:44'],
  ['route 13 between two parts', 'weekdays-r13-905', '12:00', 'Нет на линии', 'Появление в депо в 15:30'],
  ['route 13 after its duty', 'weekdays-r13-208', '23:30', 'Нет на линии', 'Смена окончена'],
  ['relief before its duty', 'weekdays-902', '06:00', 'Нет на линии', 'Появление на ВГТЗ в 07:11'],
  ['relief between two parts', 'weekdays-916p', '12:00', 'Нет на линии', 'Появление на ВГТЗ в 17:01'],
  ['relief after its duty', 'weekdays-902', '21:00', 'Нет на линии', 'Смена окончена'],
  ['ordinary exit in the depot', 'weekdays-203', '04:00', 'Смена окончена · трамвай в депо', 'Выезд из депо в 05:40'],
  ['lunch on a line route', 'weekdays-203', '09:25', 'Обед · стоит на ВГТЗ', 'Начало работы после обеда в 10:03'],
  ['lunch on route 13', 'weekdays-r13-208', '11:10', 'Обед · стоит в депо', 'Начало работы после обеда в 11:45'],
  ['change on a line route', 'weekdays-203', '14:48', 'Пересменка · ВГТЗ', 'Выезд другим водителем в 14:51'],
  ['change on route 13', 'weekdays-r13-208', '14:59', 'Пересменка · ул. Триумфальная', 'Выезд другим водителем в 15:03'],
  ['route 13 moving', 'weekdays-r13-208', '07:00', 'В пути: пр. Металлургов → ул. Богунская', 'Следующая: ул. Богунская'],
  ['route 13 standing', 'weekdays-r13-208', '07:41:30', 'Стоянка · ул. Матросова', 'Далее: ул. Нижнеамурская'],
  ['line route standing', 'weekdays-203', '06:08', 'Стоянка · ВГТЗ', 'Далее: ВГТЗ'],
  ['depot branch', 'weekdays-203', '05:45', 'Депо ↔ Стадион Монолит', 'Стадион Монолит'],
  ['Chekistov branch', 'weekdays-205', '06:57', 'Пионерская ↔ Площадь Чекистов', 'Площадь Чекистов'],
  ['heading for the Chekistov terminal', 'weekdays-205', '06:56:03', 'В пути: Пионерская → Площадь Чекистов', 'Следующая: Площадь Чекистов'],
  ['line route moving', 'weekdays-203', '06:42:30', 'В пути: Площадь Ленина → Ельшанка', 'Следующая: Комсомольская'],
];

for (const [condition, id, at, status, next] of STATUS_TABLE) {
  test(`status lines: ${condition} (${id} at ${at})`, () => {
    assert.deepEqual(linesAt(id, at), { status, next });
  });
}

test('the night exit scrubbed to 00:02 is on its last stretch', () => {
  assert.deepEqual(linesAt('weekdays-r13-904n', '00:02'), { status: 'В пути: ул. Триумфальная → Депо', next: 'Следующая: Депо' });
});

test('a sheet whose first start is a text keeps it unchanged in the depot line', () => {
  const schedule = { id: 'x', route: 'ЛМ-2', startTime: '05:40, 16:00', events: [] };
  const off = { mode: 'off', visible: false, moving: false };
  assert.equal(statusLines(schedule, off, 0, stops).next, 'Выезд из депо в 05:40, 16:00');
  assert.equal(statusLines({ ...schedule, startTime: ['06:01', '15:00'] }, off, 0, stops).next, 'Выезд из депо в 06:01');
});

test('the next stop on the way of a line-route tram', () => {
  const state = (s, to) => ({ s, to });
  assert.equal(nextStopOnWay(stops, state(15.01, 'Ельшанка')), 'Комсомольская', 'right after leaving lenin downwards');
  assert.equal(nextStopOnWay(stops, state(15, 'Ельшанка')), 'Комсомольская');
  assert.equal(nextStopOnWay(stops, state(15.99, 'ВГТЗ')), 'Площадь Ленина');
  assert.equal(nextStopOnWay(stops, state(0.5, 'ВГТЗ')), 'ВГТЗ');
  assert.equal(nextStopOnWay(stops, state(19.5, 'Ельшанка')), 'Ельшанка');
  assert.equal(nextStopOnWay(stops, state(3, 'Депо')), 'Стадион Монолит', 'a place off the line');
});

test('stretchEnd: only when the stretch holding now has that mode', () => {
  const events = [{ t: 10, mode: 'run' }, { t: 20, mode: 'lunch' }, { t: 20, mode: 'lunch' }, { t: 30, mode: 'run' }, { t: 40, mode: 'off' }];
  assert.equal(stretchEnd(events, 25, 'lunch'), 30);
  assert.equal(stretchEnd(events, 20, 'lunch'), 30);
  assert.equal(stretchEnd(events, 15, 'lunch'), null);
  assert.equal(stretchEnd(events, 45, 'off'), null);
});

test('menu times of the shipped sheets', () => {
  const cases = [
    ['weekdays-203', ['5.40', '14.46']],
    ['weekdays-205', ['6.15', '15.35']],
    ['weekdays-704', ['5.50', '21.15']],
    ['weekdays-902', ['7.11', '16.16']],
    ['weekdays-916p', ['8.40', '17.01']],
    ['weekdays-r13-208', ['6.44', '14.57', '23.21']],
    ['weekdays-r13-904n', ['4.42', '16.11']],
    ['weekdays-lunches', []],
  ];
  for (const [id, times] of cases) assert.deepEqual(menuTimes(byId(id)), times, id);
});

test('menu times: a route-13 exit without a change leaves it out; missing times are dropped', () => {
  assert.deepEqual(menuTimes({ route: '13', exit: '210', startTime: '06:00', endTime: '14:00', table: { rows: [] } }), ['6.00', '14.00']);
  assert.deepEqual(menuTimes({ route: 'ЛМ', exit: '205', startTime: '', endTime: '15:00' }), ['15.00']);
});

test('line of a sheet, and the weekday shown beside the clock', () => {
  assert.equal(lineOf(byId('weekdays-r13-208')), '13');
  assert.equal(lineOf(byId('weekdays-lunches')), '2');
  assert.ok(schedules.length > 40);
  const names = [0, 1, 2, 3, 4, 5, 6].map((d) => weekdayText(new Date(2026, 4, 10 + d)));
  assert.deepEqual(names, ['вс', 'пн', 'вт', 'ср', 'чт', 'пт', 'сб']);
});
