import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hm, fmt, paperTime, paperRange, continuePastMidnight, nowSec } from '../../web/js/time.js';

test('hm reads clock texts, hours past 24 included', () => {
  for (const [text, sec] of [
    ['00:00', 0], ['05:40', 20400], ['05:40:30', 20430], ['24:04', 86640], ['29:59', 107940],
  ]) assert.equal(hm(text), sec, text);
});

test('fmt floors and wraps into one day', () => {
  for (const [sec, text] of [
    [0, '00:00:00'], [20430.9, '05:40:30'], [86640, '00:04:00'], [-1, '23:59:59'], [-86401, '23:59:59'],
    [86399.99, '23:59:59'], [2 * 86400 + 61, '00:01:01'],
  ]) assert.equal(fmt(sec), text, String(sec));
});

test('paperTime prints the drivers notation for texts, lists and comma texts', () => {
  for (const [value, text] of [
    ['05:40', '5.40'], ['13:07', '13.07'], ['24:04', '0.04'], ['00:15', '0.15'],
    [['07:11', '16:16'], '7.11, 16.16'], ['04:42, 16:11', '4.42, 16.11'], ['07:54,24:04', '7.54, 0.04'],
    ['', ''], [null, ''], [undefined, ''], [[], ''],
  ]) assert.equal(paperTime(value), text, JSON.stringify(value));
});

test('paperRange joins a stand, minutes alone within one hour', () => {
  for (const [arrive, leave, text] of [
    ['06:06', '06:12', '6.06:12'], ['09:58', '10:02', '9.58:10.02'], ['05:40', undefined, '5.40'],
    ['24:02', '24:05', '0.02:05'], ['23:58', '24:03', '23.58:0.03'], ['00:10', '24:12', '0.10:0.12'],
  ]) assert.equal(paperRange(arrive, leave), text, `${arrive} ${leave}`);
});

test('continuePastMidnight moves only small hours that the duty still covers', () => {
  for (const [sec, start, end, expected] of [
    [120, 16920, 86640, 86520],
    [240, 16920, 86640, 86640], // equal to the end: still moved
    [241, 16920, 86640, 241], // past the end
    [120, 16920, 86400, 120], // duty ends by midnight
    [20000, 16920, 86640, 20000], // not before the start
  ]) assert.equal(continuePastMidnight(sec, start, end), expected, `${sec} ${start} ${end}`);
});

test('nowSec counts local seconds with the milliseconds as a fraction', () => {
  assert.equal(nowSec(new Date(2026, 2, 23, 5, 40, 30, 250)), 20430.25);
  assert.equal(nowSec(new Date(2026, 2, 23, 0, 0, 0, 0)), 0);
});
