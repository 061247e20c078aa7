import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installLocalStorage } from './fixtures/local-storage.mjs';
import {
  apiRoot, apiFetch, login, logout, searchDrivers, refreshDriverDirectory, isOfflineFailure, searchHitsHtml,
} from '../../web/js/auth.js';
import { rememberDrivers, readStoredDrivers } from '../../web/js/account-store.js';

// Just enough of a page for the request functions: a document (with or without a base
// element) and its address. The app counts as offline through the root's data attribute.
const page = { base: null, dataset: {} };
globalThis.document = {
  documentElement: { dataset: page.dataset },
  querySelector: (selector) => (selector === 'base[href]' ? page.base : null),
};
globalThis.location = { href: 'http://127.0.0.1:4000/pages/index.html?x=1' };

const storage = installLocalStorage();
let calls;
let answer;
globalThis.fetch = async (url, init) => {
  calls.push({ url: String(url), init });
  return answer(String(url), init);
};

const reply = (status, body) => new Response(status === 204 ? null : typeof body === 'string' ? body : JSON.stringify(body), { status });

beforeEach(() => {
  calls = [];
  answer = () => reply(200, {});
  page.base = null;
  delete page.dataset.nivoOffline;
  storage.clear();
});

test('apiRoot resolves "api/" against the base element, else the page address', () => {
  assert.equal(apiRoot(), 'http://127.0.0.1:4000/pages/api/');
  page.base = { href: 'http://127.0.0.1:4000/' };
  assert.equal(apiRoot(), 'http://127.0.0.1:4000/api/');
});

test('apiFetch sends JSON with same-origin credentials and drops one leading slash', async () => {
  answer = () => reply(200, { ok: true });
  assert.deepEqual(await apiFetch('/plan.php', { method: 'PUT', body: '{"plan":{}}' }), { ok: true });
  assert.deepEqual(await apiFetch('me.php'), { ok: true });
  assert.deepEqual(calls.map((c) => c.url), ['http://127.0.0.1:4000/pages/api/plan.php', 'http://127.0.0.1:4000/pages/api/me.php']);
  assert.deepEqual(calls[0].init, { credentials: 'same-origin', headers: { 'Content-Type': 'application/json' }, method: 'PUT', body: '{"plan":{}}' });
  assert.deepEqual(calls[1].init, { credentials: 'same-origin', headers: { 'Content-Type': 'application/json' } });
});

test('apiFetch: non-JSON reads as {}, errors carry the service text or the status', async () => {
  for (const [status, body, outcome] of [
    [200, 'not json', {}],
    [204, '', {}],
    [200, 'null', {}],
    [400, { error: 'Неверный пароль' }, 'Неверный пароль'],
    [500, '<html>oops</html>', 'Ошибка 500'],
    [403, { error: '' }, 'Ошибка 403'],
    [502, { error: 'Нет связи с сервером' }, 'Нет связи с сервером'],
  ]) {
    answer = () => reply(status, body);
    if (typeof outcome === 'string') await assert.rejects(apiFetch('x.php'), { message: outcome, status }, `${status}`);
    else assert.deepEqual(await apiFetch('x.php'), outcome, `${status}`);
  }
  answer = () => { throw new TypeError('Failed to fetch'); };
  await assert.rejects(apiFetch('x.php'), TypeError);
});

test('login posts the name and password and returns the user; a missing user is an error', async () => {
  answer = () => reply(200, { user: { id: 3, name: 'Иванов', role: 'user', tab_code: '' } });
  assert.deepEqual(await login('Иванов', ' Passw0rd1 '), { id: 3, name: 'Иванов', role: 'user', tab_code: '' });
  assert.deepEqual(JSON.parse(calls[0].init.body), { name: 'Иванов', password: ' Passw0rd1 ' });
  assert.equal(calls[0].init.method, 'POST');
  answer = () => reply(200, { user: null });
  await assert.rejects(login('a', 'b'), { message: 'Ошибка входа' });
  answer = () => reply(401, { error: 'Неверное имя или пароль' });
  await assert.rejects(login('a', 'b'), { message: 'Неверное имя или пароль' });
  answer = () => reply(200, {});
  await logout();
  assert.deepEqual([calls.at(-1).url.endsWith('/api/logout.php'), calls.at(-1).init.method, calls.at(-1).init.body], [true, 'POST', '{}']);
});

test('isOfflineFailure: type errors and fetch, network or failed messages in any case', () => {
  for (const [error, offline] of [
    [new TypeError('x'), true],
    [new Error('NetworkError when attempting'), true],
    [new Error('FAILED'), true],
    [new Error('Load failed'), true],
    [new Error('Ошибка 500'), false],
    [new Error('Нет связи с сервером'), false],
  ]) assert.equal(isOfflineFailure(error), offline, error.message);
});

const DRIVERS = [{ id: 1, tab_code: '1201', name: 'Петров' }, { id: 2, tab_code: '3300', name: 'Сидорова' }];

test('searchDrivers asks the service with the encoded query; empty queries ask nothing', async () => {
  answer = () => reply(200, { results: [{ label: 'Петров', hint: '1201' }] });
  assert.deepEqual(await searchDrivers('  Пет ров&  '), [{ label: 'Петров', hint: '1201' }]);
  assert.equal(calls[0].url, `http://127.0.0.1:4000/pages/api/search.php?q=${encodeURIComponent('Пет ров&')}`);
  answer = () => reply(200, {});
  assert.deepEqual(await searchDrivers('x'), []);
  calls = [];
  assert.deepEqual(await searchDrivers('   '), []);
  assert.equal(calls.length, 0);
});

test('searchDrivers falls back to the stored directory, and fails only when nothing local applies', async () => {
  rememberDrivers(DRIVERS);
  answer = () => reply(500, 'broken');
  assert.deepEqual((await searchDrivers('12')).map((hit) => hit.name), ['Петров']);
  // A stored directory exists: no hits is an answer, not an error.
  assert.deepEqual(await searchDrivers('999'), []);

  storage.clear();
  await assert.rejects(searchDrivers('999'), { message: 'Ошибка 500' });
  answer = () => { throw new TypeError('Failed to fetch'); };
  assert.deepEqual(await searchDrivers('999'), []);
  answer = () => reply(500, 'broken');
  page.dataset.nivoOffline = '1';
  assert.deepEqual(await searchDrivers('999'), []);
});

test('refreshDriverDirectory stores an array answer, keeps the copy on failure and asks nothing offline', async () => {
  answer = () => reply(200, { drivers: DRIVERS });
  await refreshDriverDirectory();
  assert.deepEqual(readStoredDrivers(), DRIVERS);
  for (const bad of [() => reply(500, {}), () => reply(200, 'garbage'), () => reply(200, { drivers: 'x' }), () => { throw new TypeError('x'); }]) {
    answer = bad;
    await refreshDriverDirectory();
    assert.deepEqual(readStoredDrivers(), DRIVERS);
  }
  calls = [];
  page.dataset.nivoOffline = '1';
  await refreshDriverDirectory();
  assert.equal(calls.length, 0);
});

test('search hits are escaped', () => {
  assert.equal(
    searchHitsHtml([{ label: '<img src=x onerror=alert(1)>', hint: 'a & "b"' }]),
    '<div class="search-hit"><b>&lt;img src=x onerror=alert(1)&gt;</b> <span class="search-hint">a &amp; &quot;b&quot;</span></div>',
  );
});

test('an empty search says "not loaded" only when offline with no stored directory', async () => {
  const { emptySearchText } = await import('../../web/js/auth-search.js');
  const cases = [
    [false, true, 'Список ещё не загружен'],
    [true, true, 'Ничего не найдено'],
    [false, false, 'Ничего не найдено'],
    [true, false, 'Ничего не найдено'],
  ];
  for (const [stored, offline, text] of cases) assert.equal(emptySearchText(stored, offline), text, `${stored} ${offline}`);
});
