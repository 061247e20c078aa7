// Sign-in state, dialogs and the driver search on the real page shell, with the service's
// answers scripted in the browser: lapsed sessions, late answers, broken answers, no network.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startViewer, newHostContext } from '../support/browser.mjs';
import {
  accountFiles, accountReady, testLog, storedUserScript, scriptedApi, axeFindings, screenshot,
} from './account-fixture.mjs';

const DRIVER = { id: 7, name: 'Петров', role: 'user', tab_code: '1201' };
const DIRECTORY = [
  { id: 1, tab_code: '1201', name: 'Петров' },
  { id: 2, tab_code: '3300/4412', name: '<i>Сидорова</i>' },
];

let viewer;
before(async () => {
  viewer = await startViewer({ files: await accountFiles() });
});
after(async () => {
  await viewer?.close();
});

async function openPage({ stored = DRIVER, api = {}, storage = {}, viewport } = {}) {
  const context = await newHostContext(viewer.browser, 'desktop', viewport ? { viewport } : {});
  await scriptedApi(context, api);
  await context.addInitScript(storedUserScript(stored, storage));
  const page = await context.newPage();
  await page.goto(viewer.origin);
  return { context, page, api };
}

const signedInView = (page) => page.evaluate(() => {
  const button = document.getElementById('login-btn');
  return {
    login: `${button.textContent}:${button.dataset.authed}`,
    profile: document.getElementById('profile-btn').hidden ? null : document.getElementById('profile-btn').textContent,
    search: !document.getElementById('search-btn').hidden,
    live: window.__nivoTest.auth.sessionLive(),
    stored: JSON.parse(localStorage.getItem('nivo-lm2-user'))?.name ?? null,
  };
});

test('a stored user stays shown while the service answers 401; the session is then not live', async () => {
  const { context, page } = await openPage({ api: { answers: { 'me.php': { status: 401, body: { error: 'Нужно войти' } } } } });
  try {
    await accountReady(page);
    assert.deepEqual(await signedInView(page), { login: 'Выйти:1', profile: 'Петров', search: true, live: false, stored: 'Петров' });

    // The chat asks for a new sign-in: the dialog opens with the note and the name filled in.
    await page.evaluate(() => window.dispatchEvent(new Event('nivo-need-login')));
    assert.equal(await page.isVisible('#login-modal'), true);
    assert.equal(await page.textContent('[data-login-note]'), 'Сессия на сайте обновилась. Введите пароль — фото и видео в чате появятся.');
    assert.equal(await page.inputValue('#login-modal input[name="name"]'), 'Петров');
    assert.equal(await page.isVisible('[data-login-error]'), false);
  } finally {
    await context.close();
  }
});

test('with a live session, "nivo-need-login" changes nothing; broken answers keep the stored user', async () => {
  for (const [answer, live] of [
    [null, true], // me.php names the user
    [{ status: 500, body: '<h1>oops</h1>' }, true],
    [{ status: 200, body: 'not json' }, false], // 2xx without a user
  ]) {
    const api = answer ? { answers: { 'me.php': answer } } : { user: DRIVER };
    const { context, page } = await openPage({ api });
    try {
      await accountReady(page);
      const view = await signedInView(page);
      assert.deepEqual([view.profile, view.live, view.stored], ['Петров', live, 'Петров'], JSON.stringify(answer));
      await page.evaluate(() => window.dispatchEvent(new Event('nivo-need-login')));
      assert.equal(await page.isVisible('#login-modal'), !live);
    } finally {
      await context.close();
    }
  }
});

test('a me.php answer that arrives after the sign-out is discarded', async () => {
  let release;
  const wait = new Promise((resolve) => { release = resolve; });
  const { context, page, api } = await openPage({ api: { answers: { 'me.php': { wait, body: { user: DRIVER } } } } });
  try {
    // The stored user is painted before the service answers.
    await page.waitForFunction(() => document.getElementById('login-btn').textContent === 'Выйти');
    await page.click('#login-btn');
    assert.deepEqual(await signedInView(page), { login: 'Вход:0', profile: null, search: false, live: false, stored: null });
    release();
    await accountReady(page);
    assert.deepEqual(await signedInView(page), { login: 'Вход:0', profile: null, search: false, live: false, stored: null });
    assert.ok(api.calls.some((c) => c.path === 'logout.php' && c.method === 'POST'));
    assert.deepEqual((await testLog(page)).filter((e) => e === 'logout'), ['logout']);
    assert.equal(await page.isVisible('#login-modal'), false);
  } finally {
    await context.close();
  }
});

test('dialogs open on their first field and close by ×, backdrop and Escape; the confirmation only by backdrop', async () => {
  const { context, page } = await openPage({ stored: null, api: { user: null } });
  try {
    await accountReady(page);
    await page.click('#login-btn');
    assert.equal(await page.evaluate(() => document.activeElement.name), 'name');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#login-modal'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'login-btn');
    await page.click('#login-btn');
    await page.click('#login-modal [data-close]');
    assert.equal(await page.isVisible('#login-modal'), false);
    await page.click('#login-btn');
    await page.mouse.click(5, 5);
    assert.equal(await page.isVisible('#login-modal'), false);

    await page.evaluate(() => { document.getElementById('profile-confirm-modal').hidden = false; });
    await page.click('#profile-confirm-title');
    assert.equal(await page.isVisible('#profile-confirm-modal'), true);
    await page.mouse.click(5, 5);
    assert.equal(await page.isVisible('#profile-confirm-modal'), false);
  } finally {
    await context.close();
  }
});

const results = (page) => page.$$eval('[data-search-results] > *', (rows) => rows.map((r) => r.innerHTML));

test('search waits 180 ms after the last key and shows the hits escaped', async () => {
  const { context, page, api } = await openPage({
    api: { user: DRIVER, results: [{ label: '<b>Петров</b>', hint: '1201 & "1202"', extra: 'x' }] },
  });
  try {
    await accountReady(page);
    await page.click('#search-btn');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'search-input');
    await page.keyboard.type('пет', { delay: 40 });
    await page.waitForSelector('.search-hit');
    assert.deepEqual(api.calls.filter((c) => c.path === 'search.php').map((c) => c.query), [`?q=${encodeURIComponent('пет')}`]);
    assert.deepEqual(await results(page), ['<b>&lt;b&gt;Петров&lt;/b&gt;</b> <span class="search-hint">1201 &amp; "1202"</span>']);
    await page.fill('.search-input', '  ');
    assert.deepEqual(await results(page), []);
  } finally {
    await context.close();
  }
});

test('search falls back to the stored directory offline, and says what is missing', async () => {
  const { context, page } = await openPage({
    api: { user: DRIVER, answers: { 'search.php': { status: 500, body: 'x' } } },
    storage: { 'nivo-lm2-drivers': JSON.stringify(DIRECTORY) },
  });
  try {
    await accountReady(page);
    await page.click('#search-btn');
    // The service fails while a directory is stored: the stored hits are shown.
    await page.fill('.search-input', '4412');
    await page.waitForSelector('.search-hit');
    assert.deepEqual(await results(page), ['<b>&lt;i&gt;Сидорова&lt;/i&gt;</b> <span class="search-hint">3300/4412</span>']);

    await context.setOffline(true);
    await page.fill('.search-input', 'петр');
    await page.waitForFunction(() => document.querySelector('.search-hit b')?.textContent === '1201');
    await page.fill('.search-input', 'никого');
    await page.waitForSelector('.search-empty');
    assert.equal(await page.textContent('.search-empty'), 'Ничего не найдено');

    await page.evaluate(() => localStorage.removeItem('nivo-lm2-drivers'));
    await page.fill('.search-input', 'петр');
    await page.waitForFunction(() => document.querySelector('.search-empty')?.textContent === 'Список ещё не загружен');

    // Online, nothing stored and the service failing: a search error.
    await context.setOffline(false);
    await page.waitForFunction(() => !window.__nivoTest.isAppOffline());
    await page.fill('.search-input', 'сид');
    await page.waitForFunction(() => document.querySelector('.search-empty')?.textContent === 'Ошибка поиска');
  } finally {
    await context.close();
  }
});

test('sign-in, profile and search dialogs pass axe-core and fit both window sizes', async () => {
  for (const [name, viewport] of [['wide', { width: 1280, height: 860 }], ['phone', { width: 390, height: 844 }]]) {
    const { context, page } = await openPage({
      viewport,
      api: {
        user: DRIVER,
        results: [{ label: 'Петров Иван Сергеевич', hint: '1201' }, { label: 'Сидорова Анна', hint: '3300/4412' }],
        answers: { 'login.php': { status: 401, body: { error: 'Неверное имя или пароль' } } },
      },
    });
    try {
      await accountReady(page);
      const fits = async (id) => {
        const box = await page.locator(`#${id} .auth-card`).boundingBox();
        assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width && box.y + box.height <= viewport.height, `${name} ${id}`);
        assert.deepEqual(await axeFindings(page, `#${id}`), [], `${name} ${id}`);
      };

      await page.click('#profile-btn');
      await page.click('#profile-edit-btn');
      await page.click('#profile-delete');
      await fits('profile-modal');
      await screenshot(page, `profile-${name}`);
      await page.keyboard.press('Escape');

      await page.click('#search-btn');
      await page.keyboard.type('12');
      await page.waitForSelector('.search-hit');
      await fits('search-modal');
      await screenshot(page, `search-${name}`);
      await page.keyboard.press('Escape');

      await page.click('#login-btn'); // signs out
      await page.click('#login-btn');
      await page.fill('#login-modal input[name="name"]', 'Петров');
      await page.fill('#login-modal input[name="password"]', 'wrong');
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-login-error]:not([hidden])');
      assert.equal(await page.textContent('[data-login-error]'), 'Неверное имя или пароль');
      await fits('login-modal');
      await screenshot(page, `login-${name}`);
    } finally {
      await context.close();
    }
  }
});
