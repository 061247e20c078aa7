// What a newcomer trips over in sign-in, the planner, the schedule menu, registration and the
// driver directory, on the full stack: the page in Chromium, the program headless, a real service.
// Screenshots go to test-results/first-use-a/, named with SHOT_TAG (default "after").
import { test as nodeTest, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { startProgram, launchBrowser, makeWebRoot, newHostContext, REPO_ROOT } from '../support/browser.mjs';
import { openViewer, axeFindings } from './viewer-fixture15.mjs';

const SERVICE_MODULE = path.join(REPO_ROOT, 'tests', 'support', 'service.mjs');
const SERVICE_BINARY = process.env.NIVO_SERVICE_BINARY || path.join(REPO_ROOT, 'build', 'nivo-lm2-service');
const missing = existsSync(SERVICE_MODULE) && existsSync(SERVICE_BINARY) ? false : 'the service is not built yet';
const test = (name, fn) => nodeTest(name, { skip: missing }, fn);

const SHOT_DIR = path.join(REPO_ROOT, 'test-results', 'first-use-a');
const SHOT_TAG = process.env.SHOT_TAG || 'after';
// SHOT_SIZES=phone runs one size only (for screenshots of the old pages, which fail at the first).
const SIZES = [
  { name: 'wide', viewport: { width: 1280, height: 860 } },
  { name: 'phone', viewport: { width: 390, height: 844 } },
].filter((size) => !process.env.SHOT_SIZES || process.env.SHOT_SIZES.split(',').includes(size.name));

const ADMIN = { name: 'nadia', password: 'Passw0rd1', admin: true };
const DRIVER = { name: 'petr', password: 'Passw0rd2' };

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
    return { status: answer.status, data: await answer.json().catch(() => ({})) };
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
});
after(async () => {
  await viewer?.browser.close();
  await program?.stop();
  await service?.stop();
  if (webRoot) await rm(webRoot, { recursive: true, force: true });
});

async function shot(page, name) {
  await mkdir(SHOT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(SHOT_DIR, `${name}-${SHOT_TAG}.png`) });
}

const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el ? (el.id || el.className || el.tagName) : '';
});

async function signInWithKeys(page, user) {
  await page.focus('#login-btn');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#login-modal:not([hidden])');
  await page.keyboard.type(user.name);
  await page.keyboard.press('Tab');
  await page.keyboard.type(user.password);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('login-btn').textContent === 'Выйти');
}

async function signIn(page, user) {
  await page.click('#login-btn');
  await page.fill('#login-modal [name="name"]', user.name);
  await page.fill('#login-modal [name="password"]', user.password);
  await page.click('#login-modal button[type="submit"]');
  await page.waitForFunction(() => document.getElementById('login-btn').textContent === 'Выйти');
}

// The first day of the planner in the given day group (four days always hold a weekday).
async function plannerDay(page, group) {
  await page.waitForSelector('#mini-cal .cal-cell');
  return page.$eval(`#mini-cal .cal-cell[data-group="${group}"]`, (cell) => cell.dataset.key);
}
const dayCell = (key) => `#mini-cal .cal-cell[data-key="${key}"]`;

test('a second Enter after signing in with Enter opens the profile instead of signing out', async () => {
  for (const { name, viewport } of SIZES) {
    const { page, close } = await openViewer(viewer, { viewport });
    try {
      await signInWithKeys(page, DRIVER);
      await page.waitForTimeout(200);
      await shot(page, `signin-focus-${name}`);
      assert.equal(await focused(page), 'profile-btn', name);
      await page.keyboard.press('Enter');
      await page.waitForSelector('#profile-modal:not([hidden])');
      assert.equal(await page.textContent('#login-btn'), 'Выйти', 'still signed in');
      assert.deepEqual(await axeFindings(page), []);
    } finally {
      await close();
    }
  }
});

test('an ambiguous or unknown exit leaves the day as it was and says why until the next action', async () => {
  for (const { name, viewport } of SIZES) {
    const { page, close } = await openViewer(viewer, { viewport });
    try {
      await signIn(page, DRIVER);
      const day = await plannerDay(page, 'weekdays');
      await page.click(dayCell(day));
      await page.keyboard.type('201');
      await page.keyboard.press('Enter');
      await page.waitForTimeout(100);
      await shot(page, `planner-ambiguous-${name}`);
      assert.equal(await page.textContent(`${dayCell(day)} .cal-exit`), '—', 'the unique-match rule stays');
      const note = `${dayCell(day)} .cal-note`;
      assert.equal(await page.isVisible(note), true);
      assert.match(await page.textContent(note), /201.*ЛМ-2.*13/);
      assert.equal(await page.getAttribute(note, 'role'), 'status');
      assert.deepEqual(await axeFindings(page), []);
      // The next action takes the note away: here a key press.
      await page.keyboard.press('Shift');
      assert.equal(await page.locator('#mini-cal .cal-note').count(), 0);

      await page.click(dayCell(day));
      await page.keyboard.type('999');
      await page.keyboard.press('Enter');
      assert.match(await page.textContent(note), /999/);
      // A click elsewhere is an action too.
      await page.click('#clock');
      assert.equal(await page.locator('#mini-cal .cal-note').count(), 0);

      // Picking one of the suggestions still works.
      await page.click(dayCell(day));
      await page.keyboard.type('201');
      await page.click(`${dayCell(day)} .cal-hint[data-id="weekdays-r13-201"]`);
      await page.waitForFunction((sel) => document.querySelector(sel).textContent.startsWith('201'), `${dayCell(day)} .cal-exit`);
      await page.click(dayCell(day));
      await page.click(`${dayCell(day)} .cal-ask-btn[data-action="clear"]`);
    } finally {
      await close();
    }
  }
});

test('Escape closes the schedule menu opened from a day tab, and the focus stays on the tab', async () => {
  for (const { name, viewport } of SIZES) {
    const { page, close } = await openViewer(viewer, { viewport });
    try {
      await page.click('#schedule-btn');
      await page.waitForSelector('#schedule-menu.open');
      assert.equal(await focused(page), 'schedule-btn');
      await page.keyboard.press('Escape');
      await page.waitForTimeout(100);
      await shot(page, `menu-escape-${name}`);
      assert.equal(await page.isVisible('#schedule-menu'), false, name);
      assert.equal(await page.getAttribute('#schedule-btn', 'aria-expanded'), 'false');
      assert.equal(await focused(page), 'schedule-btn');

      // From the keyboard alone: open with Enter on the tab, close with Escape.
      await page.keyboard.press('Enter');
      await page.waitForSelector('#schedule-menu.open');
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#schedule-menu'), false);
    } finally {
      await close();
    }
  }
});

test('registration names the missing kind of character, then signs the newcomer in', async () => {
  for (const { name, viewport } of SIZES) {
    const invite = await adminApi('invites.php', { method: 'POST', body: {} });
    assert.equal(invite.status, 200);
    const context = await newHostContext(viewer.browser, 'browser', { viewport });
    const page = await context.newPage();
    try {
      await page.goto(`${viewer.origin}invite.html?token=${encodeURIComponent(invite.data.token)}`);
      await page.waitForSelector('#register-form:not([hidden])');
      const newcomer = `novik-${name}`;
      await page.fill('[name="name"]', newcomer);
      for (const [password, missingKind] of [['abcdefgh', /заглавн.*цифр/], ['ABCDEFG1', /строчн/], ['Abcdefgh', /цифр/]]) {
        const before = await page.textContent('#register-error');
        await page.fill('[name="password"]', password);
        await page.fill('[name="password2"]', password);
        await page.click('#register-form button[type="submit"]');
        await page.waitForFunction((text) => !document.getElementById('register-error').hidden
          && document.getElementById('register-error').textContent !== text, before);
        if (password === 'abcdefgh') await shot(page, `register-error-${name}`);
        assert.match(await page.textContent('#register-error'), missingKind, password);
      }
      await page.fill('[name="password"]', 'Goodpass1');
      await page.fill('[name="password2"]', 'Goodpass1');
      await page.click('#register-form button[type="submit"]');
      await page.waitForSelector('#invite-done:not([hidden])');
      assert.match(await page.textContent('#invite-done'), /Регистрация завершена\./);
      await page.waitForSelector('#invite-signed-in:not([hidden])');
      assert.match(await page.textContent('#invite-signed-in'), new RegExp(newcomer));
      assert.deepEqual(await axeFindings(page), []);
      await shot(page, `register-done-${name}`);

      await page.click('#invite-done a');
      await page.waitForFunction(() => !document.documentElement.classList.contains('booting'));
      await page.waitForFunction((n) => document.getElementById('profile-btn').textContent === n, newcomer);
      assert.equal(await page.textContent('#login-btn'), 'Выйти');
      assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('nivo-lm2-user')).name), newcomer);
      await shot(page, `register-main-page-${name}`);
    } finally {
      await context.close();
    }
  }
});

test('the profile refuses a number that is not one and confirms a saved one', async () => {
  for (const { name, viewport } of SIZES) {
    const { page, close } = await openViewer(viewer, { viewport });
    try {
      await signIn(page, DRIVER);
      await page.click('#profile-btn');
      const field = '#profile-tab-form [name="tab_code"]';
      await page.fill(field, 'abc');
      await page.click('#profile-tab-form button[type="submit"]');
      await page.waitForTimeout(300);
      await shot(page, `profile-refused-${name}`);
      await page.waitForSelector('[data-profile-error]:not([hidden])', { timeout: 2000 });
      assert.match(await page.textContent('[data-profile-error]'), /цифр/);
      await page.fill(field, '1234/5678');
      await page.click('#profile-tab-form button[type="submit"]');
      await page.waitForTimeout(300);
      await shot(page, `profile-saved-${name}`);
      await page.waitForSelector('[data-profile-note]:not([hidden])', { timeout: 2000 });
      assert.equal(await page.textContent('[data-profile-note]'), 'Табельный сохранён');
      assert.equal(await page.isVisible('[data-profile-error]'), false);
      assert.deepEqual(await axeFindings(page), []);
      const me = await page.evaluate(() => fetch('api/me.php').then((r) => r.json()));
      assert.equal(me.user.tab_code, '1234/5678');
    } finally {
      await close();
    }
  }
  const ivan = await serviceClient(service.origin, DRIVER);
  const refused = await ivan('profile.php', { method: 'PATCH', body: { tab_code: 'abc' } });
  assert.equal(refused.status, 400, 'the service keeps the same rule');
});

test('a visitor filling the planner is told that signing in keeps it, and signing in does', async () => {
  for (const { name, viewport } of SIZES) {
    const { page, close } = await openViewer(viewer, { viewport });
    try {
      const day = await plannerDay(page, 'weekdays');
      await page.click(dayCell(day));
      await page.keyboard.type('204');
      await page.keyboard.press('Enter');
      await page.waitForFunction((sel) => document.querySelector(sel).textContent.startsWith('204'), `${dayCell(day)} .cal-exit`);
      await page.waitForTimeout(100);
      await shot(page, `planner-visitor-${name}`);
      const note = `${dayCell(day)} .cal-note`;
      assert.equal(await page.isVisible(note), true);
      assert.match(await page.textContent(note), /Войдите/);
      await page.click('#clock');

      await signIn(page, DRIVER);
      const plan = await page.evaluate(async () => {
        for (let i = 0; i < 50; i++) {
          const answer = await fetch('api/plan.php').then((r) => r.json());
          if (Object.keys(answer.plan || {}).length) return answer.plan;
          await new Promise((r) => setTimeout(r, 100));
        }
        return {};
      });
      assert.equal(plan[day]?.id, 'weekdays-204', name);
      await page.reload();
      await page.waitForFunction((sel) => document.querySelector(sel)?.textContent.startsWith('204'), `${dayCell(day)} .cal-exit`);
      // Cleared again for the next round.
      await page.click(dayCell(day));
      await page.click(`${dayCell(day)} .cal-ask-btn[data-action="clear"]`);
      await page.waitForFunction((sel) => document.querySelector(sel).textContent === '—', `${dayCell(day)} .cal-exit`);
    } finally {
      await close();
    }
  }
});

test('the driver directory takes only personnel numbers, on the page and in the service', async () => {
  for (const { name, viewport } of SIZES) {
    const context = await newHostContext(viewer.browser, 'browser', { viewport });
    const page = await context.newPage();
    const posts = [];
    page.on('request', (request) => { if (request.url().endsWith('/drivers.php') && request.method() === 'POST') posts.push(request.url()); });
    try {
      await page.goto(`${viewer.origin}admin/index.html`);
      await page.waitForSelector('#login-card:not([hidden])');
      await page.fill('#login-form [name="name"]', ADMIN.name);
      await page.fill('#login-form [name="password"]', ADMIN.password);
      await page.click('#login-form button[type="submit"]');
      await page.waitForSelector('#panel:not([hidden])');
      await page.fill('#driver-form [name="tab_code"]', 'abc');
      await page.fill('#driver-form [name="name"]', 'Проверка');
      await page.click('#driver-submit');
      await page.waitForTimeout(300);
      await page.locator('#driver-form').scrollIntoViewIfNeeded();
      await shot(page, `directory-refused-${name}`);
      await page.waitForSelector('#driver-error:not([hidden])', { timeout: 2000 });
      assert.match(await page.textContent('#driver-error'), /цифр/);
      assert.equal(await page.getAttribute('#driver-form [name="tab_code"]', 'aria-invalid'), 'true');
      assert.deepEqual(posts, [], 'nothing is sent');
      assert.deepEqual(await axeFindings(page), []);

      await page.fill('#driver-form [name="tab_code"]', `12${name.length}/34`);
      await page.click('#driver-submit');
      await page.waitForFunction((tab) => [...document.querySelectorAll('#drivers-body td')].some((td) => td.textContent === tab), `12${name.length}/34`);
      assert.equal(await page.isVisible('#driver-error'), false);
      assert.equal(await page.getAttribute('#driver-form [name="tab_code"]', 'aria-invalid'), null);
    } finally {
      await context.close();
    }
  }
  for (const tab of ['abc', '12a', '/12', '12/']) {
    const refused = await adminApi('drivers.php', { method: 'POST', body: { tab_code: tab, name: 'Проверка' } });
    assert.equal(refused.status, 400, tab);
  }
});
