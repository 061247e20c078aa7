// Sign-in, profile, driver search and the planner on the full stack: the page shell in the
// browser, the desktop program in headless mode relaying to a real service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { REPO_ROOT, makeWebRoot, startProgram, launchBrowser, newHostContext } from '../support/browser.mjs';
import { accountFiles, accountReady, testLog } from './account-fixture.mjs';

const SERVICE_MODULE = path.join(REPO_ROOT, 'tests/support/service.mjs');
const noService = existsSync(SERVICE_MODULE) ? false : 'the service harness is not there yet';

const USERS = [
  { name: 'petrov', password: 'Passw0rd1', admin: false },
  { name: 'sidorova', password: 'Passw0rd2', admin: false },
  { name: 'ivanov', password: 'Passw0rd3', admin: false },
  { name: 'kuznecov', password: 'Passw0rd4', admin: false },
  { name: 'boss', password: 'Adm1nPass1', admin: true },
];
const DIRECTORY = [
  { tab_code: '1201', name: 'Петров Пётр' },
  { tab_code: '3300/4412', name: 'Сидорова <Анна>' },
];

let service;
let program;
let browser;
let webRoot;

before(async () => {
  if (noService) return;
  const { startService } = await import(SERVICE_MODULE);
  service = await startService({ users: USERS });
  webRoot = await makeWebRoot(await accountFiles());
  program = await startProgram({ webRoot, remoteApi: service.origin });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close().catch(() => {});
  await program?.stop();
  await service?.stop();
  if (webRoot) await rm(webRoot, { recursive: true, force: true });
});

async function openPage() {
  const context = await newHostContext(browser, 'desktop');
  const page = await context.newPage();
  await page.goto(program.origin);
  await accountReady(page);
  return { context, page };
}

async function signIn(page, name, password) {
  await page.click('#login-btn');
  await page.fill('#login-modal input[name="name"]', name);
  await page.fill('#login-modal input[name="password"]', password);
  await page.click('#login-modal button[type="submit"]');
}

async function signedInAs(page, name) {
  await page.waitForFunction((n) => document.getElementById('profile-btn').textContent === n && !document.getElementById('profile-btn').hidden, name);
}

const storedUser = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('nivo-lm2-user')));
const pageApi = (page, method, name, body) => page.evaluate(async ([m, n, b]) => {
  const response = await fetch(`api/${n}`, { method: m, credentials: 'same-origin', headers: { 'Content-Type': 'application/json' }, body: b === undefined ? undefined : JSON.stringify(b) });
  return { status: response.status, data: await response.json().catch(() => ({})) };
}, [method, name, body]);

test('a wrong password shows the service\'s text; the right one signs in and survives a reload', { skip: noService }, async () => {
  const { context, page } = await openPage();
  try {
    const refused = await fetch(`${service.origin}/api/login.php`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'petrov', password: 'wrong' }) });
    const { error } = await refused.json();
    assert.ok(error, 'the service explains a refused sign-in');

    await signIn(page, 'petrov', 'wrong');
    await page.waitForSelector('[data-login-error]:not([hidden])');
    assert.equal(await page.textContent('[data-login-error]'), error);
    assert.equal(await page.isVisible('#login-modal'), true);

    await page.fill('#login-modal input[name="name"]', '  petrov ');
    await page.fill('#login-modal input[name="password"]', 'Passw0rd1');
    await page.click('#login-modal button[type="submit"]');
    await signedInAs(page, 'petrov');
    assert.equal(await page.isVisible('#login-modal'), false);
    assert.equal(await page.textContent('#login-btn'), 'Выйти');
    assert.equal((await storedUser(page)).name, 'petrov');
    assert.equal(await page.evaluate(() => window.__nivoTest.auth.sessionLive()), true);
    assert.ok((await testLog(page)).includes('session-live'));

    await page.reload();
    await accountReady(page);
    await signedInAs(page, 'petrov');
    assert.equal(await page.evaluate(() => window.__nivoTest.auth.sessionLive()), true);
  } finally {
    await context.close();
  }
});

test('the personnel number is saved and cleared; name and password change', { skip: noService }, async () => {
  const { context, page } = await openPage();
  try {
    await signIn(page, 'sidorova', 'Passw0rd2');
    await signedInAs(page, 'sidorova');
    await page.click('#profile-btn');
    assert.equal(await page.isVisible('#profile-tab-clear'), false);
    await page.fill('#profile-tab-form input[name="tab_code"]', ' 3300/4412 ');
    await page.click('#profile-tab-form button[type="submit"]');
    await page.waitForSelector('#profile-tab-clear:not([hidden])');
    assert.equal((await storedUser(page)).tab_code, '3300/4412');
    assert.equal((await pageApi(page, 'GET', 'me.php')).data.user.tab_code, '3300/4412');

    await page.click('#profile-tab-clear');
    await page.waitForSelector('#profile-tab-clear', { state: 'hidden' });
    assert.equal((await storedUser(page)).tab_code, '');
    assert.equal(await page.inputValue('#profile-tab-form input[name="tab_code"]'), '');

    // Two different passwords: the service refuses and the user stays as it was.
    await page.click('#profile-edit-btn');
    assert.equal(await page.inputValue('#profile-edit-form input[name="name"]'), 'sidorova');
    await page.fill('#profile-edit-form input[name="name"]', 'sidorova2');
    await page.fill('#profile-edit-form input[name="current_password"]', 'Passw0rd2');
    await page.fill('#profile-edit-form input[name="password"]', 'NewPassw0rd');
    await page.fill('#profile-edit-form input[name="password2"]', 'OtherPassw0rd');
    await page.click('#profile-edit-form button[type="submit"]');
    await page.waitForSelector('[data-profile-edit-error]:not([hidden])');
    assert.equal((await storedUser(page)).name, 'sidorova');

    await page.fill('#profile-edit-form input[name="password2"]', 'NewPassw0rd');
    await page.click('#profile-edit-form button[type="submit"]');
    await signedInAs(page, 'sidorova2');
    assert.equal(await page.isVisible('#profile-edit-form'), false);
    await page.keyboard.press('Escape');

    await page.click('#login-btn');
    await page.waitForFunction(() => document.getElementById('login-btn').textContent === 'Вход');
    await signIn(page, 'sidorova2', 'NewPassw0rd');
    await signedInAs(page, 'sidorova2');
  } finally {
    await context.close();
  }
});

test('deleting the account takes both confirmations and signs out for good', { skip: noService }, async () => {
  const { context, page } = await openPage();
  try {
    await signIn(page, 'ivanov', 'Passw0rd3');
    await signedInAs(page, 'ivanov');
    await page.click('#profile-btn');
    await page.click('#profile-delete');
    assert.equal(await page.isVisible('#profile-ask'), true);
    await page.click('#profile-ask-no');
    assert.equal(await page.isVisible('#profile-ask'), false);
    await page.click('#profile-delete');
    await page.click('#profile-ask-yes');
    assert.equal(await page.isVisible('#profile-modal'), false);
    assert.equal(await page.isVisible('#profile-confirm-modal'), true);
    await page.click('#profile-confirm-delete');
    await page.waitForFunction(() => document.getElementById('login-btn').textContent === 'Вход');
    assert.equal(await storedUser(page), null);
    assert.ok((await testLog(page)).includes('logout'));

    await signIn(page, 'ivanov', 'Passw0rd3');
    await page.waitForSelector('[data-login-error]:not([hidden])');
  } finally {
    await context.close();
  }
});

test('a lapsed session keeps the user shown and not live; a late me.php after sign-out is dropped', { skip: noService }, async () => {
  const { context, page } = await openPage();
  try {
    await signIn(page, 'kuznecov', 'Passw0rd4');
    await signedInAs(page, 'kuznecov');
    await context.clearCookies();
    await page.reload();
    await accountReady(page);
    await signedInAs(page, 'kuznecov');
    assert.equal(await page.evaluate(() => window.__nivoTest.auth.sessionLive()), false);

    // Sign in again; then hold the next me.php until after the sign-out.
    await page.click('#login-btn');
    await page.waitForFunction(() => document.getElementById('login-btn').textContent === 'Вход');
    await signIn(page, 'kuznecov', 'Passw0rd4');
    await signedInAs(page, 'kuznecov');
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/me.php', async (route) => {
      await held;
      await route.continue();
    });
    const refreshed = page.evaluate(() => window.__nivoTest.auth.refresh());
    await page.click('#login-btn');
    release();
    assert.equal(await refreshed, null);
    assert.equal(await page.textContent('#login-btn'), 'Вход');
    assert.equal(await storedUser(page), null);
  } finally {
    await context.close();
  }
});

test('the search asks the service online and the stored directory offline; an administrator picks a day', { skip: noService }, async () => {
  const admin = await openPage();
  const { context, page } = await openPage();
  try {
    await signIn(admin.page, 'boss', 'Adm1nPass1');
    await signedInAs(admin.page, 'boss');
    for (const row of DIRECTORY) assert.equal((await pageApi(admin.page, 'POST', 'drivers.php', row)).status, 200);
    // For an administrator the strip only picks the day of the shift tabs.
    await admin.page.click('#mini-cal .cal-cell:nth-child(3)');
    assert.equal((await testLog(admin.page)).at(-1), 'admin-day:2');
    assert.equal(await admin.page.$eval('#mini-cal .cal-cell:nth-child(3)', (c) => c.className.includes('today') && !c.className.includes('editing')), true);

    await signIn(page, 'petrov', 'Passw0rd1');
    await signedInAs(page, 'petrov');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('nivo-lm2-drivers') || '[]').length === 2);
    await page.click('#search-btn');
    await page.fill('.search-input', '4412');
    await page.waitForSelector('.search-hit');
    const online = await page.$$eval('.search-hit', (rows) => rows.map((r) => r.textContent));
    assert.equal(online.length, 1);
    assert.match(online[0], /Сидорова <Анна>/);
    assert.match(await page.innerHTML('.search-hit'), /Сидорова &lt;Анна&gt;/);

    await context.setOffline(true);
    await page.fill('.search-input', 'петр');
    await page.waitForFunction(() => document.querySelector('.search-hit')?.textContent === '1201 Петров Пётр');
  } finally {
    await context.close();
    await admin.context.close();
  }
});

const firstDay = (page) => page.$eval('#mini-cal .cal-cell[data-key]', (c) => c.dataset.key);

test('a plan typed on one device appears on another; offline edits go up when the network is back', { skip: noService }, async () => {
  const first = await openPage();
  const second = await openPage();
  try {
    await signIn(first.page, 'petrov', 'Passw0rd1');
    await signedInAs(first.page, 'petrov');
    const today = await firstDay(first.page);
    const tomorrow = await first.page.$eval('#mini-cal .cal-cell:nth-child(2)', (c) => c.dataset.key);
    await first.page.click(`#mini-cal .cal-cell[data-key="${tomorrow}"]`);
    await first.page.keyboard.type('203');
    await first.page.keyboard.press('Enter');
    await first.page.waitForFunction(() => document.querySelectorAll('#mini-cal .cal-route').length === 1);

    await signIn(second.page, 'petrov', 'Passw0rd1');
    await signedInAs(second.page, 'petrov');
    await second.page.waitForFunction((key) => document.querySelector(`#mini-cal .cal-cell[data-key="${key}"] .cal-exit`).textContent.startsWith('203'), tomorrow);

    // Offline on the second device: the change stays there until the network is back.
    await second.context.setOffline(true);
    await second.page.waitForFunction(() => window.__nivoTest.isAppOffline());
    const weekend = await second.page.$eval('#mini-cal .cal-cell', (c) => c.dataset.group === 'weekends');
    const offlineEntry = weekend ? { id: 'weekends-915п', exit: '915п', route: 'ЛМ' } : { id: 'weekdays-205', exit: '205', route: 'ЛМ' };
    await second.page.click(`#mini-cal .cal-cell[data-key="${today}"]`);
    await second.page.keyboard.type(weekend ? '915' : '205');
    await second.page.keyboard.press('Enter');
    await second.context.setOffline(false);
    await second.page.waitForFunction(() => !window.__nivoTest.isAppOffline());

    let plan = {};
    for (let i = 0; i < 50 && !plan[today]; i++) {
      plan = (await pageApi(first.page, 'GET', 'plan.php')).data.plan || {};
      if (!plan[today]) await first.page.waitForTimeout(100);
    }
    assert.deepEqual(plan[today], offlineEntry);
    assert.equal(plan[tomorrow].exit, '203');
    await first.page.reload();
    await accountReady(first.page);
    await first.page.waitForFunction(([key, exit]) => document.querySelector(`#mini-cal .cal-cell[data-key="${key}"] .cal-exit`).textContent.startsWith(exit), [today, offlineEntry.exit]);
  } finally {
    await first.context.close();
    await second.context.close();
  }
});
