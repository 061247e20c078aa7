import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installLocalStorage } from './fixtures/local-storage.mjs';
import { readJson, writeJson, readText, writeText, removeKey } from '../../web/js/storage.js';

const storage = installLocalStorage();
beforeEach(() => {
  storage.broken = false;
  storage.clear();
});

test('stored values read back; broken or missing ones read as absent', () => {
  const cases = [
    ['{"a":[1,2]}', { a: [1, 2] }],
    ['7', 7],
    ['{"a":', null],
    ['undefined', null],
    ['', null],
  ];
  for (const [text, expected] of cases) {
    storage.setItem('k', text);
    assert.deepEqual(readJson('k'), expected, text);
    assert.equal(readText('k'), text);
  }
  assert.equal(readJson('absent'), null);
  assert.equal(readText('absent'), null);
});

test('writes say whether the value was kept; removal forgets it', () => {
  assert.equal(writeJson('k', { a: 1 }), true);
  assert.deepEqual(readJson('k'), { a: 1 });
  assert.equal(writeText('t', 1), true);
  assert.equal(readText('t'), '1');
  const cyclic = {};
  cyclic.self = cyclic;
  assert.equal(writeJson('k', cyclic), false);
  assert.equal(writeJson('k', undefined), false);
  assert.deepEqual(readJson('k'), { a: 1 }, 'a failed write leaves the old value');
  removeKey('k');
  assert.equal(readJson('k'), null);
});

test('a storage that throws on every call, or none at all, is no error', () => {
  writeJson('k', 1);
  storage.broken = true;
  assert.deepEqual([readJson('k'), readText('k'), writeJson('k', 2), writeText('k', '2')], [null, null, false, false]);
  assert.doesNotThrow(() => removeKey('k'));
  const saved = globalThis.localStorage;
  delete globalThis.localStorage;
  try {
    assert.deepEqual([readJson('k'), writeJson('k', 2), writeText('k', '2')], [null, false, false]);
    assert.doesNotThrow(() => removeKey('k'));
  } finally {
    globalThis.localStorage = saved;
  }
});
