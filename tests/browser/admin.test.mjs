// The console and the registration page on the full stack: the program relaying to the real service.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { REPO_ROOT, makeWebRoot, startProgram, launchBrowser, newHostContext } from '../support/browser.mjs';
import { screenshot, seriousAxeFindings } from './admin-pages.mjs';

const SERVICE_MODULE = path.join(REPO_ROOT, 'tests', 'support', 'service.mjs');
const missing = existsSync(SERVICE_MODULE) ? false : 'the service harness tests/support/service.mjs is not there yet';

const ADMIN = { name: 'admin', password: 'Passw0rd1', admin: true };
const DRIVER = { name: 'driver', password: 'Passw0rd1', admin: false };

let service;
let program;
let browser;
let webRoot;
before(async () => {
  if (missing) return;
  const { startService } = await import(SERVICE_MODULE);
  service = await startService({ users: [ADMIN, DRIVER] });
  webRoot = await makeWebRoot();
  program = await startProgram({ webRoot, remoteApi: service.origin });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close().catch(() => {});
  await program?.stop();
  await service?.stop();
});

async function openConsole(viewport) {
  const context = await newHostContext(browser, 'browser', viewport ? { viewport } : {});
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${program.origin}admin/index.html`);
  await page.locator('#login-card').waitFor();
  return { page, errors, context };
}

async function signIn(page, { name, password }) {
  const form = page.locator('#login-form');
  await form.getByLabel('Имя').fill(name);
  await form.getByLabel('Пароль').fill(password);
  await form.getByRole('button', { name: 'Войти' }).click();
}

async function signInAdmin(page) {
  await signIn(page, ADMIN);
  await page.locator('#panel').waitFor();
  await page.locator('#drivers-body tr, #users-body tr').first().waitFor();
}

const statusOf = (page, name) => page.evaluate(async (path) => (await fetch(`../api/${path}`, { credentials: 'same-origin' })).status, name);
const meFromPage = (page) => page.evaluate(async () => (await fetch('../api/me.php', { credentials: 'same-origin' })).json());

test('an administrator signs in and out; a driver is refused and signed out at once', { skip: missing }, async () => {
  const { page, errors, context } = await openConsole();
  try {
    await signIn(page, DRIVER);
    await page.locator('#login-error').waitFor();
    assert.equal(await page.locator('#login-error').textContent(), 'Нужен аккаунт администратора');
    assert.equal(await page.locator('#panel').isHidden(), true);
    assert.equal((await meFromPage(page)).user, undefined, 'the driver\'s session is closed');

    await signInAdmin(page);
    assert.equal(await page.locator('#user-name').textContent(), 'admin');
    assert.equal(await page.locator('#login-card').isHidden(), true);
    await screenshot(page, 'admin-full-stack-wide', { fullPage: false });
    assert.deepEqual(await seriousAxeFindings(page), []);

    // A reload finds the session and goes straight to the panel, unless a list cannot be
    // loaded at start: then it stays at the sign-in card.
    const sheetsThere = (await statusOf(page, 'schedules.php')) !== 404;
    await page.reload();
    if (!sheetsThere) {
      await page.locator('#login-card').waitFor();
      assert.equal(await page.locator('#panel').isHidden(), true);
      await signInAdmin(page);
      // After a sign-in the panel shows anyway, with the failure in the sheet card.
      await page.locator('#schedules-error').waitFor();
      assert.equal(await page.locator('#login-error').textContent(), await page.locator('#schedules-error').textContent());
    }
    await page.locator('#panel').waitFor();
    await page.getByRole('button', { name: 'Выйти' }).click();
    await page.locator('#login-card').waitFor();
    assert.equal((await meFromPage(page)).user, undefined);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('an invitation link registers a new driver, who then appears in the user list', { skip: missing }, async () => {
  const { page, errors, context } = await openConsole();
  try {
    await signInAdmin(page);
    await page.getByRole('button', { name: 'Пригласить' }).click();
    await page.locator('#invite-result').waitFor();
    const link = await page.locator('#invite-link').inputValue();
    assert.match(link, /invite\.html\?token=/);
    assert.match(await page.locator('#invite-expiry').textContent(), /^Действует до \d{4}-\d{2}-\d{2} \d{2}:\d{2} \(МСК\)$/);

    // The newcomer opens the link's page through the program, in a browser of their own.
    const guest = await newHostContext(browser);
    try {
      const invited = await guest.newPage();
      const { pathname, search } = new URL(link);
      await invited.goto(new URL(`${pathname.replace(/^\//, '')}${search}`, program.origin).href);
      await invited.locator('#register-form').waitFor();
      await invited.getByLabel('Имя').fill('Вера Новикова');
      await invited.getByLabel('Пароль', { exact: true }).fill('password');
      await invited.getByLabel('Повторить пароль').fill('password');
      await invited.getByRole('button', { name: 'Отправить' }).click();
      await invited.locator('#register-error').waitFor();
      assert.notEqual((await invited.locator('#register-error').textContent()).trim(), '', 'the service states its password rule');
      await invited.getByLabel('Пароль', { exact: true }).fill('NewDriver7');
      await invited.getByLabel('Повторить пароль').fill('NewDriver7');
      await invited.getByRole('button', { name: 'Отправить' }).click();
      await invited.locator('#invite-done').waitFor();
      await screenshot(invited, 'invite-done-wide', { fullPage: false });

      // The link is single-use.
      await invited.reload();
      await invited.locator('#invite-invalid').waitFor();
    } finally {
      await guest.close();
    }

    await page.getByRole('button', { name: 'Выйти' }).click();
    await signInAdmin(page);
    await page.locator('#users-body tr', { hasText: 'Вера Новикова' }).waitFor();
    const row = await page.locator('#users-body tr', { hasText: 'Вера Новикова' }).locator('td').allTextContents();
    assert.equal(row[1], 'Пользователь');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the driver directory: add, change, delete', { skip: missing }, async () => {
  const { page, errors, context } = await openConsole({ width: 390, height: 844 });
  try {
    await signInAdmin(page);
    const form = page.locator('#driver-form');
    const row = (text) => page.locator('#drivers-body tr', { hasText: text });
    await form.getByLabel('Табельный').fill(' 4321/8765 ');
    await form.getByLabel('Имя').fill('Олег <Смирнов>');
    await form.getByRole('button', { name: 'Добавить' }).click();
    await row('Олег <Смирнов>').waitFor();
    assert.deepEqual((await row('Олег <Смирнов>').locator('td').allTextContents()).slice(0, 2), ['4321/8765', 'Олег <Смирнов>']);
    await screenshot(page, 'admin-full-stack-narrow', { fullPage: false });

    await row('Олег <Смирнов>').getByRole('button', { name: 'Изменить' }).click();
    assert.equal(await form.getByLabel('Табельный').inputValue(), '4321/8765');
    await form.getByLabel('Имя').fill('Олег Смирнов');
    await form.getByRole('button', { name: 'Сохранить' }).click();
    await row('Олег Смирнов').waitFor();
    assert.equal(await row('Олег <Смирнов>').count(), 0);
    assert.equal(await page.locator('#driver-submit').textContent(), 'Добавить');

    page.once('dialog', (dialog) => dialog.accept());
    await row('Олег Смирнов').getByRole('button', { name: 'Удалить' }).click();
    await row('Олег Смирнов').waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('an administrator opens sheet 203, changes a time and saves it', { skip: missing }, async () => {
  const { page, errors, context } = await openConsole();
  try {
    await signInAdmin(page);
    await page.locator('.sheet-item[data-id="weekdays-203"]').getByRole('button', { name: 'Изменить' }).click();
    await page.locator('#schedule-form').waitFor();
    const first = page.locator('#schedule-editor input[data-row="0"][data-cell="3"]');
    assert.equal(await first.inputValue(), '5.56');
    await first.fill('5.57');
    await page.getByRole('button', { name: 'Сохранить на сайт' }).click();
    await page.locator('#schedule-editor').waitFor({ state: 'hidden' });
    assert.equal(await page.locator('#schedules-error').isHidden(), true);

    const saved = await page.evaluate(async () => (await (await fetch('../api/schedules.php?id=weekdays-203', { credentials: 'same-origin' })).json()).schedule);
    assert.deepEqual(saved.table.rows[0].cells[3], { time: '05:57' });
    assert.ok(saved.events.some((event) => event.t === '05:57' && event.stop === 'monolit'), 'the saved events follow the table');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// The window shows a title as a native tooltip and keeps it up until the pointer moves, even when
// a click has removed the element it belongs to.
test('deleting a row of the sheet editor leaves no tooltip under the pointer', { skip: missing }, async () => {
  const { page, errors, context } = await openConsole();
  try {
    await signInAdmin(page);
    await page.locator('.sheet-item[data-id="weekdays-203"]').getByRole('button', { name: 'Изменить' }).click();
    await page.locator('#schedule-form').waitFor();
    const deletes = page.locator('#schedule-editor').getByRole('button', { name: 'Удалить строку' });
    const before = await deletes.count();
    assert.ok(before > 3, `rows: ${before}`);
    const target = await deletes.nth(1).boundingBox();
    await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForFunction((n) => document.querySelectorAll('#schedule-editor .row-delete button').length === n - 1, before);
    const titled = await page.evaluate(([x, y]) => {
      const found = [];
      for (let node = document.elementFromPoint(x, y); node; node = node.parentElement) if (node.title) found.push(node.title);
      return { underPointer: found, buttons: document.querySelectorAll('#schedule-editor button[title]').length };
    }, [target.x + target.width / 2, target.y + target.height / 2]);
    assert.deepEqual(titled, { underPointer: [], buttons: 0 });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
