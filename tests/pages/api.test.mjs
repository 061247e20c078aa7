import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answerData, readAnswer, readAnswerData, requestInit, requestJson } from '../../web/js/api.js';
import { isOfflineFailure } from '../../web/js/offline.js';

const reply = (status, body) => new Response(status === 204 ? null : body, { status });

test('an answer reads as its JSON object, else {}; a failed one throws the service text or the status', async () => {
  const cases = [
    [200, '{"user":{"id":1}}', { user: { id: 1 } }],
    [201, '[1,2]', [1, 2]],
    [200, 'not json', {}],
    [200, '', {}],
    [200, 'null', {}],
    [200, '"text"', {}],
    [204, null, {}],
    [403, '{"error":"Нужны права администратора"}', { message: 'Нужны права администратора', status: 403 }],
    [502, '<html>', { message: 'Ошибка 502', status: 502 }],
    [500, '{"error":""}', { message: 'Ошибка 500', status: 500 }],
    [409, '{"error":7}', { message: 'Ошибка 409', status: 409 }],
    [302, '{"ok":true}', { message: 'Ошибка 302', status: 302 }],
  ];
  for (const [status, body, expected] of cases) {
    if (status >= 200 && status < 300) assert.deepEqual(await readAnswer(reply(status, body)), expected, `${status} ${body}`);
    else await assert.rejects(readAnswer(reply(status, body)), expected, `${status} ${body}`);
    // The body alone never throws, whatever the status.
    assert.deepEqual(await readAnswerData(reply(status, body)), answerData(body ?? ''));
  }
});

test('a request sends JSON with the session cookie; plain objects are serialized, other bodies go as they are', () => {
  assert.deepEqual(requestInit(), { credentials: 'same-origin', headers: { 'Content-Type': 'application/json' } });
  assert.deepEqual(requestInit({ method: 'POST', body: { a: 1 }, headers: { 'X-Test': '1' } }), {
    credentials: 'same-origin', method: 'POST', body: '{"a":1}', headers: { 'Content-Type': 'application/json', 'X-Test': '1' },
  });
  assert.equal(requestInit({ body: '{}' }).body, '{}');
  assert.equal(requestInit({ method: 'POST', keepalive: true }).keepalive, true, 'a call that must outlive the page');
  const form = new FormData();
  assert.equal(requestInit({ body: form }).body, form);
});

test('a network failure reaches the caller as an offline failure; a refusal does not', async () => {
  const down = async () => {
    throw new TypeError('Failed to fetch');
  };
  const refused = async () => reply(400, '{"error":"Имя занято"}');
  const unreachable = async () => reply(502, '');
  const outcomes = [];
  for (const fetchImpl of [down, refused, unreachable]) {
    const error = await requestJson('api/x.php', {}, fetchImpl).then(() => null, (failure) => failure);
    outcomes.push([error?.message, isOfflineFailure(error, false)]);
  }
  assert.deepEqual(outcomes, [['Failed to fetch', true], ['Имя занято', false], ['Ошибка 502', true]]);
});

test('the offline rule: type errors, 502, network words in any case, or a browser that says it is offline', () => {
  const cases = [
    [new TypeError('x'), false, true],
    [Object.assign(new Error('Ошибка 502'), { status: 502 }), false, true],
    [new Error('NetworkError when attempting'), false, true],
    [new Error('FAILED'), false, true],
    [new Error('Load failed'), false, true],
    [Object.assign(new Error('Ошибка 500'), { status: 500 }), false, false],
    [new Error('Нет связи с сервером'), false, false],
    [undefined, false, false],
    [new Error('Ошибка 500'), true, true],
  ];
  for (const [error, browserOffline, offline] of cases) assert.equal(isOfflineFailure(error, browserOffline), offline, String(error?.message));
});
