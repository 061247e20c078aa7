import { test } from 'node:test';
import assert from 'node:assert/strict';
import { personnelNumberProblem, PERSONNEL_NUMBER_RULE } from '../../web/js/personnel-number.js';

test('a personnel-number text is digits, several numbers split by "/", ",", ";" or blanks', () => {
  for (const [text, good] of [
    ['1234', true], [' 1234/5678 ', true], ['12, 34', true], ['12;34', true], ['12 34', true], ['', true], ['  ', true],
    ['abc', false], ['12a', false], ['/12', false], ['12/', false], ['12-34', false], ['１２', false], ['12\t34', false],
  ]) assert.equal(personnelNumberProblem(text), good ? '' : PERSONNEL_NUMBER_RULE, JSON.stringify(text));
});
