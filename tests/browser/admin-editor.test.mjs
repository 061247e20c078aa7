// The console and the sheet editor in Chromium against a scripted API: the page's own wiring
// (lists, editor form, shorthand classes, remark merges, fill, rows, saving) and its accessibility.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startViewer, newHostContext } from '../support/browser.mjs';
import { fakeApi, shippedSheet, seriousAxeFindings, screenshot } from './admin-pages.mjs';

let viewer;
let sheet203;
let sheet208;
before(async () => {
  viewer = await startViewer();
  sheet203 = await shippedSheet('weekdays/203.json');
  sheet208 = await shippedSheet('weekdays/r13-208.json');
});
after(async () => {
  await viewer?.close();
});

const ADMIN = { id: 1, name: 'Анна', role: 'admin', tab_code: '' };

function freshState() {
  return {
    session: ADMIN,
    accounts: [],
    users: [{ name: 'Анна', role: 'admin', created_at: '2026-12-01 09:00' }, { name: 'Борис <b>', role: 'user', created_at: '2026-12-02 10:15' }],
    drivers: [{ id: 3, tab_code: '1234/5678', name: 'Иван Петров' }],
    sheets: new Map([
      ['weekdays-203', { ...structuredClone(sheet203), group: 'weekdays' }],
      ['weekdays-r13-208', { ...structuredClone(sheet208), group: 'weekdays' }],
      ['weekends-203', { ...structuredClone(sheet203), id: 'weekends-203', group: 'weekends', dayType: 'С–В дни' }],
    ]),
    blank: { group: 'weekdays', route: 'ЛМ-2', depot: 'Депо № 5', dayType: 'Будни', validFrom: '', exit: '', startTime: '', endTime: '', startPoint: '', table: { columns: [], rows: [] } },
    saved: [],
    tokens: [],
    registered: [],
  };
}

async function openConsole(state, viewport = { width: 1280, height: 860 }) {
  const context = await newHostContext(viewer.browser, 'browser', { viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.route('**/api/**', fakeApi(state));
  await page.goto(`${viewer.origin}admin/index.html`);
  await page.locator('#panel').waitFor();
  await page.locator('.sheet-item').first().waitFor();
  return { page, errors, close: () => context.close() };
}

const cell = (page, row, index) => page.locator(`#schedule-editor input[data-row="${row}"][data-cell="${index}"]`);
const tdOf = (page, row, index) => cell(page, row, index).locator('xpath=..');

async function openSheet(page, id) {
  await page.locator(`.sheet-item[data-id="${id}"] button`, { hasText: 'Изменить' }).click();
  await page.locator('#schedule-form').waitFor();
}

test('the console lists users, drivers and sheets by section; the split setting regroups route 13', async () => {
  const state = freshState();
  const { page, errors, close } = await openConsole(state);
  try {
    assert.equal(await page.locator('#user-name').textContent(), 'Анна');
    assert.equal(await page.locator('#login-card').isHidden(), true);
    assert.deepEqual(await page.locator('#users-body tr').allTextContents(), ['АннаАдмин2026-12-01 09:00', 'Борис <b>Пользователь2026-12-02 10:15']);
    assert.deepEqual(await page.locator('#drivers-body td:not(.row-buttons)').allTextContents(), ['1234/5678', 'Иван Петров']);
    const titles = () => page.locator('#schedules-list h3').allTextContents();
    assert.deepEqual(await titles(), ['ЛМ-2 · Будни', 'ЛМ-2 · Выходные', '13 · Выходы']);
    await page.getByLabel('Редактировать 13 маршрут отдельно по будням и выходным').check();
    await page.waitForFunction(() => document.querySelectorAll('#schedules-list h3').length === 4);
    assert.deepEqual(await titles(), ['ЛМ-2 · Будни', 'ЛМ-2 · Выходные', '13 · Будни', '13 · Выходные']);
    assert.equal(await page.locator('#schedules-list section', { hasText: '13 · Выходные' }).locator('.hint').textContent(), 'Пока нет выходов.');
    assert.equal(await page.evaluate(() => localStorage.getItem('nivo-r13-split')), '1');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('sheet 203: a changed time is saved with the whole sheet; the editor closes', async () => {
  const state = freshState();
  const { page, errors, close } = await openConsole(state);
  try {
    await openSheet(page, 'weekdays-203');
    assert.equal(await page.getByLabel('Выход', { exact: true }).inputValue(), '203');
    assert.equal(await page.getByLabel('Депо').inputValue(), 'Депо № 5');
    assert.equal(await page.getByLabel('День').isDisabled(), true);
    assert.equal(await cell(page, 0, 3).inputValue(), '5.56');
    assert.equal(await tdOf(page, 0, 2).getAttribute('class'), 'note');

    // Classes follow the typing at once.
    await cell(page, 0, 3).fill('*5.57');
    assert.match(await tdOf(page, 0, 3).getAttribute('class'), /mark-lunch/);
    await cell(page, 0, 3).fill('');
    assert.match(await tdOf(page, 0, 3).getAttribute('class'), /empty/);
    await cell(page, 0, 3).fill('5.57');
    assert.equal(await tdOf(page, 0, 3).getAttribute('class'), '');

    await page.getByRole('button', { name: 'Сохранить на сайт' }).click();
    await page.locator('#schedule-editor').waitFor({ state: 'hidden' });
    assert.equal(state.saved.length, 1);
    const saved = state.saved[0];
    const expected = structuredClone(sheet203);
    expected.table.rows[0].cells[3] = { time: '05:57' };
    // Everything the editor does not edit (events included) goes back unchanged.
    assert.deepEqual(saved, { ...expected, group: 'weekdays' });
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a new sheet: fill from running and standing times, remark merges, rows, column sets', async () => {
  const state = freshState();
  const { page, errors, close } = await openConsole(state);
  try {
    await page.getByRole('button', { name: 'Новый выход' }).click();
    await page.locator('#schedule-form').waitFor();
    assert.equal(await page.locator('#schedule-editor tbody tr').count(), 8);
    assert.equal(await page.locator('#schedule-editor tbody tr').first().locator('input[data-cell]').count(), 8);

    await cell(page, 0, 0).fill('5.47:53');
    await page.getByLabel('Ход, мин').fill('0');
    await page.getByRole('button', { name: 'Посчитать пустые' }).click();
    assert.equal(await page.locator('#schedules-error').textContent(), 'Минуты хода — число от 1 до 180');
    assert.equal(await cell(page, 0, 1).inputValue(), '');
    await page.getByLabel('Ход, мин').fill('8');
    await page.getByRole('button', { name: 'Посчитать пустые' }).click();
    assert.equal(await page.locator('#schedules-error').isHidden(), true);
    assert.deepEqual(await Promise.all([1, 2, 3, 4, 5].map((i) => cell(page, 0, i).inputValue())), ['6.01', '6.09', '6.17', '6.25:31', '6.39']);

    // "отдаёт вагон…" in the sixth cell merges it to the end of the row.
    await cell(page, 1, 5).fill('отдаёт вагон 207 поезду');
    await cell(page, 1, 5).press('Tab');
    const row1 = page.locator('#schedule-editor tbody tr[data-row="1"] td:not(.row-delete)');
    assert.equal(await row1.count(), 6);
    assert.equal(await row1.last().getAttribute('colspan'), '3');
    assert.equal(await row1.last().getAttribute('class'), 'note note-merge mark-lunch');

    // "забирает вагон…" in the first cell makes a handover row.
    await cell(page, 2, 0).fill('забирает вагон у 205 поезда');
    await cell(page, 2, 0).press('Tab');
    const noteField = page.locator('#schedule-editor input[data-row-note="2"]');
    assert.equal(await noteField.inputValue(), 'забирает вагон у 205 поезда');
    assert.equal(await noteField.locator('xpath=..').getAttribute('colspan'), '4');
    assert.equal(await page.locator('#schedule-editor tbody tr[data-row="2"] input[data-cell]').count(), 4);

    // Rows: add one, delete down to one; the last row stays. Typed times survive the repaints.
    await page.getByRole('button', { name: 'Добавить строку' }).click();
    assert.equal(await page.locator('#schedule-editor tbody tr').count(), 9);
    assert.equal(await cell(page, 0, 4).inputValue(), '6.25:31');
    for (let left = 9; left > 1; left -= 1) await page.getByRole('button', { name: 'Удалить строку' }).last().click();
    await page.getByRole('button', { name: 'Удалить строку' }).click();
    assert.equal(await page.locator('#schedule-editor tbody tr').count(), 1);
    assert.equal(await cell(page, 0, 0).inputValue(), '5.47:53');

    // Switching the column set asks first; declining keeps everything, the route included.
    const asked = [];
    page.once('dialog', (dialog) => { asked.push(dialog.message()); dialog.dismiss(); });
    await page.getByRole('button', { name: 'Колонки маршрута 13' }).click();
    assert.deepEqual(asked, ['Заменить остановки и очистить ячейки?']);
    assert.equal(await page.getByRole('textbox', { name: 'Маршрут' }).inputValue(), 'ЛМ-2');
    assert.equal(await page.locator('#schedule-editor thead th').count(), 9);
    page.once('dialog', (dialog) => dialog.accept());
    await page.getByRole('button', { name: 'Колонки маршрута 13' }).click();
    await page.waitForFunction(() => document.querySelectorAll('#schedule-editor thead th').length === 7);
    assert.equal(await page.getByRole('textbox', { name: 'Маршрут' }).inputValue(), '13');
    assert.equal(await page.locator('#schedule-editor .day-fixed').textContent(), 'Единое');
    assert.equal(await page.locator('#schedule-editor tbody tr').count(), 8);

    // Saved as one sheet for every day, in the weekday group.
    await page.getByLabel('Выход', { exact: true }).fill('299');
    await page.getByRole('button', { name: 'Сохранить на сайт' }).click();
    await page.locator('#schedule-editor').waitFor({ state: 'hidden' });
    assert.equal(state.saved.length, 1);
    assert.deepEqual([state.saved[0].route, state.saved[0].group, state.saved[0].dayType, 'id' in state.saved[0]], ['13', 'weekdays', 'Единое', false]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a save the service answers with a warning keeps the editor open and shows it; a refused save keeps the draft', async () => {
  const state = freshState();
  state.warning = 'События не пересчитаны: время идёт назад в строке 2';
  const { page, close } = await openConsole(state);
  try {
    await openSheet(page, 'weekdays-r13-208');
    assert.equal(await page.locator('#schedule-editor .day-fixed').textContent(), 'Единое');
    await page.getByRole('button', { name: 'Сохранить на сайт' }).click();
    await page.locator('#schedule-editor .warning').waitFor();
    assert.equal(await page.locator('#schedule-editor .warning').textContent(), state.warning);
    assert.equal(state.saved[0].dayType, 'Единое');
    assert.equal('warning' in state.saved[0], false);

    // The next save is refused: the message shows and the typed text stays.
    await page.unroute('**/api/**');
    await page.route('**/api/schedules.php', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: '{"error":"Время 31:00 вне суток"}' }));
    // (A real time: the editor itself refuses a minute of 77 before asking the service.)
    await cell(page, 0, 0).fill('7.17');
    await page.getByRole('button', { name: 'Сохранить на сайт' }).click();
    await page.locator('#schedules-error').waitFor();
    assert.equal(await page.locator('#schedules-error').textContent(), 'Время 31:00 вне суток');
    assert.equal(await cell(page, 0, 0).inputValue(), '7.17');
  } finally {
    await close();
  }
});

test('a non-administrator is signed out again; drivers: change and delete reset the form', async () => {
  const state = freshState();
  state.session = null;
  state.users = [];
  state.accounts = [
    { name: 'driver', password: 'Passw0rd1', user: { id: 2, name: 'driver', role: 'user' } },
    { name: 'Анна', password: 'Passw0rd1', user: ADMIN },
  ];
  const context = await newHostContext(viewer.browser);
  const page = await context.newPage();
  try {
    await page.route('**/api/**', fakeApi(state));
    // Typed without the slash, the console still finds its scripts and the API.
    await page.goto(`${viewer.origin}admin`);
    await page.locator('#login-card').waitFor();
    assert.equal(new URL(page.url()).pathname, '/admin/');
    const login = page.locator('#login-form');
    await login.getByLabel('Имя').fill('driver');
    await login.getByLabel('Пароль').fill('Passw0rd1');
    await page.getByRole('button', { name: 'Войти' }).click();
    await page.locator('#login-error').waitFor();
    assert.equal(await page.locator('#login-error').textContent(), 'Нужен аккаунт администратора');
    assert.deepEqual(state.calls.slice(-2), ['POST login.php', 'POST logout.php']);
    assert.equal(state.session, null);

    await login.getByLabel('Имя').fill(' Анна ');
    await page.getByRole('button', { name: 'Войти' }).click();
    await page.locator('#panel').waitFor();
    await page.locator('#drivers-body tr').first().waitFor();
    await page.locator('#users-body td').waitFor();
    assert.deepEqual(await page.locator('#users-body td').evaluate((td) => [td.textContent, td.colSpan]), ['Пока никого нет', 3]);
    await page.locator('#drivers-body').getByRole('button', { name: 'Изменить' }).click();
    assert.equal(await page.locator('#driver-submit').textContent(), 'Сохранить');
    assert.equal(await page.getByLabel('Табельный').inputValue(), '1234/5678');
    page.once('dialog', (dialog) => dialog.accept());
    await page.locator('#drivers-body').getByRole('button', { name: 'Удалить' }).click();
    await page.waitForFunction(() => document.getElementById('driver-submit').textContent === 'Добавить');
    assert.equal(await page.getByLabel('Табельный').inputValue(), '');
    assert.equal(await page.locator('#driver-cancel').isHidden(), true);
  } finally {
    await context.close();
  }
});

test('the registration page: no token, a bad token, a refused and an accepted registration', async () => {
  const state = freshState();
  state.tokens = ['good-token'];
  const context = await newHostContext(viewer.browser);
  const page = await context.newPage();
  try {
    await page.route('**/api/**', fakeApi(state));
    await page.goto(`${viewer.origin}invite.html`);
    await page.locator('#invite-invalid').waitFor();
    assert.deepEqual(state.calls, []);
    await page.goto(`${viewer.origin}invite.html?token=bad`);
    await page.locator('#invite-invalid').waitFor();
    await page.goto(`${viewer.origin}invite.html?token=good-token`);
    await page.locator('#register-form').waitFor();
    await page.getByLabel('Имя').fill(' Вера ');
    await page.getByLabel('Пароль', { exact: true }).fill('Passw0rd1');
    await page.getByLabel('Повторить пароль').fill('Passw0rd2');
    await page.getByRole('button', { name: 'Отправить' }).click();
    await page.locator('#register-error').waitFor();
    assert.equal(await page.locator('#register-error').textContent(), 'Пароли не совпадают');
    await screenshot(page, 'invite-form-wide', { fullPage: false });
    await page.getByLabel('Повторить пароль').fill('Passw0rd1');
    await page.getByRole('button', { name: 'Отправить' }).click();
    await page.locator('#invite-done').waitFor();
    assert.equal(await page.locator('#register-form').isHidden(), true);
    assert.deepEqual(state.registered, [{ token: 'good-token', name: 'Вера', password: 'Passw0rd1', password2: 'Passw0rd1' }]);
    assert.deepEqual(await seriousAxeFindings(page), []);
  } finally {
    await context.close();
  }
});

for (const [name, viewport] of [['wide', { width: 1280, height: 860 }], ['narrow', { width: 390, height: 844 }]]) {
  test(`console and editor at ${viewport.width}×${viewport.height}: no serious accessibility findings, nothing wider than the page`, async () => {
    const state = freshState();
    const { page, close } = await openConsole(state, viewport);
    try {
      await page.getByRole('button', { name: 'Пригласить' }).isVisible();
      await openSheet(page, 'weekdays-203');
      assert.deepEqual(await seriousAxeFindings(page), []);
      // Only the grid scrolls sideways; the page itself fits the screen.
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), viewport.width);
      await screenshot(page, `admin-editor-${name}`);
      await page.evaluate(() => window.scrollTo(0, 0));
      await screenshot(page, `admin-console-${name}`, { fullPage: false });
    } finally {
      await close();
    }
  });
}
