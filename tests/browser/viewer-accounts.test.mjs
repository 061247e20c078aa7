// Shift tabs and the crew on the map, on the full stack: program headless → real service.
import { test as nodeTest, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { startProgram, launchBrowser, makeWebRoot, REPO_ROOT } from '../support/browser.mjs';
import { openViewer, waitForSheet, scrubTo, axeFindings, shot, hm } from './viewer-fixture15.mjs';
import { stateAt } from '../../web/js/schedule.js';
import { loadShipped } from '../pages/fixtures/real-sheets.mjs';

const SERVICE_MODULE = path.join(REPO_ROOT, 'tests', 'support', 'service.mjs');
const SERVICE_BINARY = process.env.NIVO_SERVICE_BINARY || path.join(REPO_ROOT, 'build', 'nivo-lm2-service');
const missing = existsSync(SERVICE_MODULE) && existsSync(SERVICE_BINARY) ? false : 'the service is not built yet';
const test = (name, fn) => nodeTest(name, { skip: missing }, fn);

const ADMIN = { name: 'nadia', password: 'Passw0rd1', admin: true };
const DRIVER = { name: 'petr', password: 'Passw0rd2' };
const offsetDay = (day, n) => {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(Date.UTC(y, m - 1, d + n)).toISOString().slice(0, 10);
};
const weekdayOf = (day) => new Date(`${day}T00:00:00Z`).getUTCDay();
const moscowDay = () => new Intl.DateTimeFormat('en-CA', { timeZone: 'Europe/Moscow' }).format(new Date());

let service;
let program;
let webRoot;
let viewer;
let adminApi;

// A signed-in client of the service itself, for setting up and checking data.
async function serviceClient(origin, user) {
  const login = await fetch(`${origin}/api/login.php`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: user.name, password: user.password }),
  });
  assert.equal(login.status, 200, `login of ${user.name}`);
  const cookie = login.headers.getSetCookie().map((line) => line.split(';')[0]).join('; ');
  return async (file, { method = 'GET', body } = {}) => {
    const answer = await fetch(`${origin}/api/${file}`, {
      method, headers: { 'Content-Type': 'application/json', cookie }, body: body && JSON.stringify(body),
    });
    const data = await answer.json().catch(() => ({}));
    if (!answer.ok) throw new Error(`${method} ${file}: ${answer.status} ${JSON.stringify(data)}`);
    return data;
  };
}

before(async () => {
  if (missing) return;
  const { startService } = await import(SERVICE_MODULE);
  service = await startService({ users: [ADMIN, DRIVER] });
  webRoot = await makeWebRoot();
  program = await startProgram({ webRoot, remoteApi: service.origin });
  viewer = { origin: program.origin, browser: await launchBrowser() };
  adminApi = await serviceClient(service.origin, ADMIN);
  await adminApi('drivers.php', { method: 'POST', body: { tab_code: '1234', name: 'Пётр Водителев' } });
  await adminApi('drivers.php', { method: 'POST', body: { tab_code: '5678', name: 'Анна Сменщица' } });
});
after(async () => {
  await viewer?.browser.close();
  await program?.stop();
  await service?.stop();
});

async function signIn(page, user) {
  await page.click('#login-btn');
  await page.fill('#login-modal [name="name"]', user.name);
  await page.fill('#login-modal [name="password"]', user.password);
  await page.click('#login-modal button[type="submit"]');
  await page.waitForFunction(() => document.getElementById('login-btn').textContent === 'Выйти');
}

async function waitForTab(api, id, shift, tab) {
  for (let i = 0; i < 50; i += 1) {
    const items = (await api('shift_tabs.php')).items;
    if (items.some((item) => item.id === id && Number(item.shift) === shift && item.tab === tab)) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`${id} shift ${shift} never became ${tab}`);
}

const slot = (id, shift) => `#schedule-menu [data-id="${id}"] [data-shift="${shift}"]`;

async function openMenu(page) {
  if (!(await page.isVisible('#schedule-menu'))) await page.click('#schedule-btn');
  await page.waitForSelector('#schedule-menu.open');
}

test('a signed-in driver sees the personnel numbers in the menu and peeks a name', async () => {
  const today = moscowDay();
  await adminApi('shift_tabs.php', { method: 'PUT', body: { id: 'weekdays-203', shift: 1, tab: '1234', day: today } });
  await adminApi('shift_tabs.php', { method: 'PUT', body: { id: 'weekdays-203', shift: 2, tab: '999', day: today } });
  const { page, close } = await openViewer(viewer);
  try {
    await waitForSheet(page);
    await openMenu(page);
    assert.equal(await page.locator('#schedule-menu .menu-time-tab').count(), 0, 'signed out: no numbers');
    await page.click('#sheet');
    await signIn(page, DRIVER);
    await page.waitForTimeout(300);
    await openMenu(page);
    await page.waitForSelector(`${slot('weekdays-203', 1)} .menu-time-tab`);
    assert.equal(await page.textContent(`${slot('weekdays-203', 1)} .menu-time-tab`), '1234');
    assert.equal(await page.getAttribute(`${slot('weekdays-203', 1)} .menu-time-tab`, 'title'), 'Пётр Водителев');
    assert.equal(await page.getAttribute(`${slot('weekdays-203', 2)} .menu-time-tab`, 'title'), 'Нет в списках');
    assert.equal(await page.locator(`${slot('weekdays-203', 1)} .menu-time`).count(), 0, 'drivers cannot edit');
    await page.click(`${slot('weekdays-203', 1)} .menu-time-tab`);
    assert.equal(await page.textContent(`${slot('weekdays-203', 1)} .menu-tab-name`), 'Пётр Водителев');
    assert.equal(await page.isVisible('#schedule-menu'), true, 'the peek keeps the menu open');
    await page.click(`${slot('weekdays-203', 2)} .menu-time-tab`);
    assert.equal(await page.locator('#schedule-menu .menu-tab-name').count(), 1, 'an unknown number cannot be peeked');
    assert.deepEqual(await axeFindings(page), []);
  } finally {
    await close();
  }
});

test('an administrator edits and clears a shift tab; another browser sees it after the next load', async () => {
  const admin = await openViewer(viewer, { viewport: { width: 1280, height: 860 } });
  const driver = await openViewer(viewer);
  try {
    await signIn(admin.page, ADMIN);
    await signIn(driver.page, DRIVER);
    const page = admin.page;
    await openMenu(page);
    await page.click(`${slot('weekdays-204', 2)} .menu-time`);
    const field = `${slot('weekdays-204', 2)} .menu-tab-input`;
    await page.waitForSelector(field);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'menu-tab-input');
    await page.keyboard.type('56a/78-9');
    assert.equal(await page.inputValue(field), '56/789');
    await shot(page, 'wide-admin-editing');
    await page.keyboard.press('Enter');
    await page.waitForSelector(`${slot('weekdays-204', 2)} .menu-time-tab`);
    assert.equal(await page.textContent(`${slot('weekdays-204', 2)} .menu-time-tab`), '56/789');
    const stored = (await adminApi('shift_tabs.php')).items.filter((item) => item.id === 'weekdays-204' && Number(item.shift) === 2);
    assert.deepEqual(stored.map((item) => [item.tab, item.day]), [['56/789', moscowDay()]]);

    await driver.page.reload();
    await driver.page.waitForFunction(() => !document.documentElement.classList.contains('booting'));
    await openMenu(driver.page);
    await driver.page.waitForSelector(`${slot('weekdays-204', 2)} .menu-time-tab`);
    assert.equal(await driver.page.textContent(`${slot('weekdays-204', 2)} .menu-time-tab`), '56/789');

    // A save that fails keeps the old number.
    await page.route('**/api/shift_tabs.php', (route) => (route.request().method() === 'PUT'
      ? route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"Ошибка"}' }) : route.continue()));
    await page.click(`${slot('weekdays-204', 2)} .menu-time`);
    await page.click(`${slot('weekdays-204', 2)} [data-tab-ask="edit"]`);
    await page.fill(field, '1');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(300);
    assert.equal(await page.textContent(`${slot('weekdays-204', 2)} .menu-time-tab`), '56/789');
    await page.unroute('**/api/shift_tabs.php');

    // Leaving the field for the page outside the menu saves too.
    await page.click(`${slot('weekdays-204', 2)} .menu-time`);
    await page.click(`${slot('weekdays-204', 2)} [data-tab-ask="edit"]`);
    await page.fill(field, '77');
    await page.click('#sheet');
    await waitForTab(adminApi, 'weekdays-204', 2, '77');
    await openMenu(page);
    assert.equal(await page.textContent(`${slot('weekdays-204', 2)} .menu-time-tab`), '77');

    await page.click(`${slot('weekdays-204', 2)} .menu-time`);
    assert.match(await page.getAttribute(`${slot('weekdays-204', 2)} .menu-time`, 'class'), /is-asking/);
    await shot(page, 'wide-admin-asking');
    await page.click(`${slot('weekdays-204', 2)} [data-tab-ask="delete"]`);
    await page.waitForFunction((selector) => !document.querySelector(selector), `${slot('weekdays-204', 2)} .menu-time-tab`);
    assert.equal((await adminApi('shift_tabs.php')).items.filter((item) => item.id === 'weekdays-204' && Number(item.shift) === 2).length, 0);

    await driver.page.reload();
    await driver.page.waitForFunction(() => !document.documentElement.classList.contains('booting'));
    await openMenu(driver.page);
    await driver.page.waitForTimeout(500);
    assert.equal(await driver.page.locator(`${slot('weekdays-204', 2)} .menu-time-tab`).count(), 0);
  } finally {
    await admin.close();
    await driver.close();
  }
});

test('an administrator picks a tab day in the planner: the menu shows and saves that day', async () => {
  const today = moscowDay();
  const later = offsetDay(today, 2);
  const group = weekdayOf(later) === 0 || weekdayOf(later) === 6 ? 'weekends' : 'weekdays';
  const id = `${group}-203`;
  await adminApi('shift_tabs.php', { method: 'PUT', body: { id, shift: 1, tab: '4321', day: later } });
  const { page, close } = await openViewer(viewer);
  try {
    await signIn(page, ADMIN);
    await page.waitForSelector('#mini-cal .cal-cell');
    await page.locator('#mini-cal .cal-cell').nth(2).click();
    await page.waitForFunction(() => document.querySelectorAll('#mini-cal .cal-cell')[2].classList.contains('today'));
    await page.click(`.picker-tabs [data-group="${group}"]`);
    await page.waitForSelector(`${slot(id, 1)} .menu-time-tab`);
    assert.equal(await page.textContent(`${slot(id, 1)} .menu-time-tab`), '4321');
    await page.click(`${slot(id, 2)} .menu-time`);
    await page.keyboard.type('31');
    await page.keyboard.press('Enter');
    await page.waitForSelector(`${slot(id, 2)} .menu-time-tab`);
    const saved = (await adminApi('shift_tabs.php')).items.filter((item) => item.id === id && Number(item.shift) === 2 && item.tab === '31');
    assert.deepEqual(saved.map((item) => item.day), [later]);
    // Back to today: the other day's numbers leave the menu.
    await page.locator('#mini-cal .cal-cell').nth(0).click();
    await page.waitForTimeout(300);
    assert.equal(await page.isVisible('#schedule-menu'), true, 'the open menu is reopened on the chosen day');
    const shown = await page.locator(`#schedule-menu .menu-time-tab`).allTextContents();
    assert.ok(!shown.includes('4321') && !shown.includes('31'), `today's numbers only: ${shown}`);
  } finally {
    await close();
  }
});

// Gold pixels (personnel numbers) in a box of the map canvas.
const goldIn = (page, box) => page.evaluate(([x0, y0, w, h]) => {
  const canvas = document.getElementById('map');
  const ratio = canvas.width / parseFloat(canvas.style.width);
  const data = canvas.getContext('2d').getImageData(x0 * ratio, y0 * ratio, w * ratio, h * ratio).data;
  let count = 0;
  for (let i = 0; i < data.length; i += 4) if (Math.abs(data[i] - 240) < 20 && Math.abs(data[i + 1] - 195) < 20 && Math.abs(data[i + 2] - 106) < 20) count++;
  return count;
}, box);

test('a click on a tram reveals its crew and selects its exit; a click on empty space hides it', async () => {
  await adminApi('shift_tabs.php', { method: 'PUT', body: { id: 'weekdays-206', shift: 1, tab: '5678', day: moscowDay() } });
  const { stops, byId } = loadShipped();
  const y = 116 + stateAt(stops, byId('weekdays-206').events, hm('08:00')).s * 36;
  const { page, close } = await openViewer(viewer);
  try {
    await waitForSheet(page);
    await signIn(page, DRIVER);
    await page.waitForFunction(() => getComputedStyle(document.getElementById('map')).cursor !== undefined);
    await scrubTo(page, '08:00');
    const canvas = await page.locator('#map').boundingBox();
    const crewBox = [140, y - 34, 200, 48];
    const before = await goldIn(page, crewBox);
    await page.mouse.click(canvas.x + 132, canvas.y + y);
    await page.waitForFunction(() => document.querySelector('#sheet .sheet-meta b')?.textContent === '206');
    await page.waitForTimeout(200);
    const shown = await goldIn(page, crewBox);
    assert.ok(shown > before + 20, `the personnel number is drawn (${before} → ${shown} gold pixels)`);
    await shot(page, 'wide-driver-crew');
    await page.mouse.click(canvas.x + 300, canvas.y + 20);
    await page.waitForTimeout(200);
    assert.ok(await goldIn(page, crewBox) < shown - 20, 'the crew is hidden again');
    assert.equal(await page.textContent('#sheet .sheet-meta b'), '206', 'the selection stays');
  } finally {
    await close();
  }
});

for (const [name, viewport] of [['wide', { width: 1280, height: 860 }], ['phone', { width: 390, height: 844 }]]) {
  test(`screenshots: ${name}, an administrator with the menu open`, async () => {
    const { page, close } = await openViewer(viewer, { viewport });
    try {
      await signIn(page, ADMIN);
      await openMenu(page);
      await page.waitForTimeout(300);
      await shot(page, `${name}-admin-menu`);
      await page.click(`${slot('weekdays-203', 2)} .menu-time`);
      await page.waitForSelector('#schedule-menu .menu-tab-pop');
      await shot(page, `${name}-admin-menu-pop`);
      const pop = await page.locator('#schedule-menu .menu-tab-pop').boundingBox();
      assert.ok(pop.x >= 8 && pop.x + pop.width <= viewport.width - 8 + 0.5, `pop-up inside the window: ${JSON.stringify(pop)}`);
      assert.deepEqual(await axeFindings(page), []);
    } finally {
      await close();
    }
  });
}
