import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, userRows, driverRequest, expiryText, tokenFromQuery, isAdmin } from '../../web/admin/console.js';
import { readAnswer } from '../../web/js/api.js';

function answer(status, body) {
  return new Response(body, { status });
}

test('answers: JSON objects, the service error or the status', async () => {
  assert.deepEqual(await readAnswer(answer(200, '{"user":{"id":1}}')), { user: { id: 1 } });
  assert.deepEqual(await readAnswer(answer(200, 'not json')), {});
  assert.deepEqual(await readAnswer(answer(200, '')), {});
  await assert.rejects(readAnswer(answer(403, '{"error":"Нужны права администратора"}')), { message: 'Нужны права администратора' });
  await assert.rejects(readAnswer(answer(502, '<html>')), { message: 'Ошибка 502' });
  await assert.rejects(readAnswer(answer(500, '{"error":""}')), { message: 'Ошибка 500' });
});

test('the console request goes under ../api with JSON headers and the caller\'s own', async () => {
  const seen = [];
  const fakeFetch = async (url, init) => {
    seen.push({ url, init });
    return answer(200, '{"ok":true}');
  };
  assert.deepEqual(await api('drivers.php', { method: 'PATCH', body: '{"id":1}', headers: { 'X-Test': '1' } }, fakeFetch), { ok: true });
  await api('me.php', {}, fakeFetch);
  assert.deepEqual(seen, [
    { url: '../api/drivers.php', init: { credentials: 'same-origin', method: 'PATCH', body: '{"id":1}', headers: { 'Content-Type': 'application/json', 'X-Test': '1' } } },
    { url: '../api/me.php', init: { credentials: 'same-origin', headers: { 'Content-Type': 'application/json' } } },
  ]);
});

test('user rows, driver requests, expiry and token', () => {
  assert.deepEqual(userRows([{ name: 'Анна', role: 'admin', created_at: '2026-03-01 10:00' }, { name: '<b>', role: 'user' }]), [
    ['Анна', 'Админ', '2026-03-01 10:00'], ['<b>', 'Пользователь', ''],
  ]);
  assert.deepEqual(userRows(undefined), []);
  assert.deepEqual(driverRequest('', ' 1234/5678 ', ' Иван '), { method: 'POST', body: { tab_code: '1234/5678', name: 'Иван' } });
  assert.deepEqual(driverRequest('17', '1', 'Пётр'), { method: 'PATCH', body: { id: 17, tab_code: '1', name: 'Пётр' } });
  assert.equal(expiryText('2026-12-18 11:30'), 'Действует до 2026-12-18 11:30 (МСК)');
  assert.equal(tokenFromQuery('?token=a%2Bb&x=1'), 'a+b');
  assert.equal(tokenFromQuery(''), '');
  assert.equal(isAdmin({ role: 'admin' }), true);
  assert.equal(isAdmin({ role: 'user' }), false);
  assert.equal(isAdmin(null), false);
});
