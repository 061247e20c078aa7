// The main page's own controller (app.js) against the real service, through the program headless:
// chat deletions heard through `present`/`floor`, shift-tab editing and reloads, the Moscow-midnight
// tab-day reset, the planned exit at start-up and a route-13 pick from the planner.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { startProgram, launchBrowser, makeWebRoot, newHostContext } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';
import { startCutProxy } from '../chat-view/harness.mjs';
import { openViewer, waitForSheet } from './viewer-fixture15.mjs';

const ADMIN = { name: 'nadia', password: 'Passw0rd1', admin: true };
const DRIVER = { name: 'petr', password: 'Passw0rd2' };
const OTHER = { name: 'boris', password: 'Passw0rd3' };

const moscowDay = (date = new Date()) => new Intl.DateTimeFormat('en-CA', { timeZone: 'Europe/Moscow' }).format(date);
const offsetDay = (day, n) => {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(Date.UTC(y, m - 1, d + n)).toISOString().slice(0, 10);
};
const groupOf = (day) => ([0, 6].includes(new Date(`${day}T00:00:00Z`).getUTCDay()) ? 'weekends' : 'weekdays');

let service;
let proxy;
let program;
let webRoot;
let viewer;
const api = {};

// A signed-in client of the service itself, for setting up and checking data.
async function serviceClient(user) {
  const login = await fetch(`${service.origin}/api/login.php`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: user.name, password: user.password }),
  });
  assert.equal(login.status, 200, `login of ${user.name}`);
  const cookie = login.headers.getSetCookie().map((line) => line.split(';')[0]).join('; ');
  return async (file, { method = 'GET', body } = {}) => {
    const answer = await fetch(`${service.origin}/api/${file}`, {
      method, headers: { 'Content-Type': 'application/json', cookie }, body: body && JSON.stringify(body),
    });
    const data = await answer.json().catch(() => ({}));
    if (!answer.ok) throw new Error(`${method} ${file}: ${answer.status} ${JSON.stringify(data)}`);
    return data;
  };
}

before(async () => {
  service = await startService({ users: [ADMIN, DRIVER, OTHER] });
  proxy = await startCutProxy(service.origin);
  webRoot = await makeWebRoot();
  program = await startProgram({ webRoot, remoteApi: proxy.origin });
  viewer = { origin: program.origin, browser: await launchBrowser() };
  api.admin = await serviceClient(ADMIN);
  api.driver = await serviceClient(DRIVER);
  api.other = await serviceClient(OTHER);
});
after(async () => {
  await viewer?.browser.close();
  await program?.stop();
  await proxy?.close();
  await service?.stop();
  if (webRoot) await rm(webRoot, { recursive: true, force: true });
});

async function signIn(page, user) {
  await page.click('#login-btn');
  await page.fill('#login-modal [name="name"]', user.name);
  await page.fill('#login-modal [name="password"]', user.password);
  await page.click('#login-modal button[type="submit"]');
  await page.waitForFunction(() => document.getElementById('login-btn').textContent === 'Выйти');
}

// Shift-tab requests, counted in the page as they are made: { GET, PUT }.
function countTabCalls() {
  window.__tabCalls = { GET: 0, PUT: 0 };
  const real = window.fetch;
  window.fetch = function (input, init) {
    if (String(input?.url ?? input).includes('shift_tabs.php')) window.__tabCalls[init?.method || 'GET'] += 1;
    return real.apply(this, arguments);
  };
}
const tabCalls = (page) => page.evaluate(() => ({ ...window.__tabCalls }));

// Moves the fake clock a second at a time until the page asks for the shift tabs again; the seconds it took.
async function secondsToReload(page, limit = 25) {
  const before = (await tabCalls(page)).GET;
  for (let seconds = 1; seconds <= limit; seconds++) {
    await page.clock.fastForward(1000);
    if ((await tabCalls(page)).GET > before) return seconds;
  }
  return Infinity;
}

// The main page under a fake clock that runs from `time` (now by default) until told otherwise.
async function openWithClock({ time = new Date(), timezoneId } = {}) {
  const context = await newHostContext(viewer.browser, 'browser', timezoneId ? { timezoneId } : {});
  await context.addInitScript(countTabCalls);
  const page = await context.newPage();
  await page.clock.install({ time });
  await page.goto(viewer.origin);
  await page.waitForFunction(() => !document.documentElement.classList.contains('booting'));
  return { page, close: () => context.close() };
}

const slot = (id, shift) => `#schedule-menu [data-id="${id}"] [data-shift="${shift}"]`;

async function openMenu(page, group) {
  if (!(await page.isVisible('#schedule-menu.open'))) await page.click(`.picker-tabs [data-group="${group}"]`);
  await page.waitForSelector('#schedule-menu.open');
}

const chatBodies = (page) => page.$$eval('#chat-modal .chat-msg[data-id] .chat-msg-body', (items) => items.map((item) => item.textContent));
const cachedBodies = (page) => page.evaluate(() => (JSON.parse(localStorage.getItem('nivo-lm2-chat')) || []).map((m) => m.body));

// `floor`: replaces the service's floor in poll answers, with `present` cut to the ids above it, as
// the service answers once the room holds more messages than it lists.
for (const { name, floor } of [
  { name: 'the ids the service no longer lists' },
  { name: 'only the ids above the floor', floor: true },
]) {
  test(`chat: messages deleted while the page was cut off disappear: ${name}`, async () => {
    const tag = floor ? 'пол' : 'все';
    const ids = [];
    for (const n of [1, 2, 3]) ids.push((await api.other('chat.php', { method: 'POST', body: { body: `${tag} ${n}` } })).message.id);
    const { context, page, errors, close } = await openViewer(viewer, { host: 'desktop' });
    try {
      if (floor) {
        await context.route('**/api/chat.php?after=*', async (route) => {
          const answer = await route.fetch();
          const data = await answer.json();
          if (!route.request().url().endsWith('after=0') && Array.isArray(data.present)) {
            data.floor = ids[0];
            data.present = data.present.filter((id) => id > ids[0]);
          }
          await route.fulfill({ response: answer, json: data });
        });
      }
      await signIn(page, DRIVER);
      await page.click('#chat-btn');
      await page.waitForFunction((last) => [...document.querySelectorAll('#chat-modal .chat-msg-body')].some((b) => b.textContent === last), `${tag} 3`);

      proxy.cut();
      await api.admin('chat.php', { method: 'DELETE', body: { id: ids[0] } });
      await api.admin('chat.php', { method: 'DELETE', body: { id: ids[1] } });
      await api.other('chat.php', { method: 'POST', body: { body: `${tag} 4` } });
      assert.ok((await chatBodies(page)).includes(`${tag} 2`), 'nothing heard while cut off');
      proxy.restore();

      await page.waitForFunction((last) => [...document.querySelectorAll('#chat-modal .chat-msg-body')].some((b) => b.textContent === last), `${tag} 4`, { timeout: 20000 });
      await page.waitForFunction((gone) => ![...document.querySelectorAll('#chat-modal .chat-msg-body')].some((b) => b.textContent === gone), `${tag} 2`);
      const mine = (list) => list.filter((body) => body.startsWith(tag));
      // At or below the floor nothing is judged: the first stays until a fresh load.
      const kept = floor ? [`${tag} 1`, `${tag} 3`, `${tag} 4`] : [`${tag} 3`, `${tag} 4`];
      assert.deepEqual(mine(await chatBodies(page)), kept);
      // The cache is written after the feed is drawn: wait for that write, not merely for the deleted one's absence.
      await page.waitForFunction(({ tag, kept }) => {
        const cached = (JSON.parse(localStorage.getItem('nivo-lm2-chat')) || []).map((m) => m.body).filter((body) => body.startsWith(tag));
        return cached.join('\n') === kept.join('\n');
      }, { tag, kept }).catch(() => {});
      assert.deepEqual(mine(await cachedBodies(page)), kept);
      assert.deepEqual(errors, []);
    } finally {
      proxy.restore();
      await close();
    }
  });
}

test('shift tabs: Escape cancels without saving; the 20 s timer and a return to the page reload them', async () => {
  const today = moscowDay();
  const group = groupOf(today);
  const id = `${group}-203`;
  const { page, close } = await openWithClock();
  try {
    await signIn(page, ADMIN);
    await page.waitForFunction(() => document.querySelector('#mini-cal .cal-cell'));
    await openMenu(page, group);
    await page.waitForSelector(`${slot(id, 2)} .menu-time`);

    // Typed, then Escape: the pop-up closes, nothing is sent, and the next edit starts afresh.
    await page.click(`${slot(id, 2)} .menu-time`);
    await page.waitForSelector(`${slot(id, 2)} .menu-tab-input`);
    await page.keyboard.type('4242');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('#schedule-menu .menu-tab-pop'));
    assert.equal(await page.isVisible('#schedule-menu.open'), true, 'Escape in the field leaves the menu open');
    await page.click('#sheet');
    await page.waitForTimeout(300);
    assert.equal((await tabCalls(page)).PUT, 0, 'no save after Escape, nor when the focus leaves');
    assert.equal((await api.admin('shift_tabs.php')).items.filter((item) => item.id === id).length, 0);
    await openMenu(page, group);
    await page.click(`${slot(id, 2)} .menu-time`);
    assert.equal(await page.inputValue(`${slot(id, 2)} .menu-tab-input`), '');
    await page.keyboard.press('Escape');

    // Changed elsewhere: the open menu shows it after the next timed reload; they come 20 s apart.
    // The clock stands still meanwhile, so that only the steps count.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 100));
    await api.admin('shift_tabs.php', { method: 'PUT', body: { id, shift: 1, tab: '1717', day: today } });
    assert.ok(await secondsToReload(page) <= 20);
    await page.waitForFunction((selector) => document.querySelector(selector)?.textContent === '1717', `${slot(id, 1)} .menu-time-tab`, { polling: 100 });
    assert.equal(await secondsToReload(page), 20);
    await page.clock.resume();

    // Hidden, nothing is loaded; visible again, at once.
    await api.admin('shift_tabs.php', { method: 'PUT', body: { id, shift: 1, tab: '2828', day: today } });
    const setVisibility = (state) => page.evaluate((value) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => value });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
    await setVisibility('hidden');
    assert.equal(await secondsToReload(page, 45), Infinity, 'no reload while hidden');
    const gets = (await tabCalls(page)).GET;
    await setVisibility('visible');
    assert.equal((await tabCalls(page)).GET, gets + 1, 'one reload on return');
    await page.waitForFunction((selector) => document.querySelector(selector)?.textContent === '2828', `${slot(id, 1)} .menu-time-tab`);
    assert.equal((await tabCalls(page)).PUT, 0);
  } finally {
    await api.admin('shift_tabs.php', { method: 'PUT', body: { id, shift: 1, tab: '', day: today } });
    await close();
  }
});

test('shift tabs: at Moscow midnight an administrator\'s tab day moves on, though the device\'s day has not', async () => {
  const day = moscowDay();
  const next = offsetDay(day, 1);
  const [first, second] = [`${groupOf(day)}-203`, `${groupOf(next)}-203`];
  await api.admin('shift_tabs.php', { method: 'PUT', body: { id: first, shift: 1, tab: '1111', day } });
  await api.admin('shift_tabs.php', { method: 'PUT', body: { id: second, shift: 1, tab: '2222', day: next } });
  // 23:59:30 in Moscow is 15:59:30 in New York: only the Moscow day rolls over.
  const { page, close } = await openWithClock({ time: new Date(`${day}T20:59:30Z`), timezoneId: 'America/New_York' });
  try {
    await signIn(page, ADMIN);
    await openMenu(page, groupOf(day));
    await page.waitForFunction((selector) => document.querySelector(selector)?.textContent === '1111', `${slot(first, 1)} .menu-time-tab`);
    const localDay = await page.evaluate(() => new Date().getDate());
    // A number being typed for the day that ends is not saved for the next one.
    await page.click(`${slot(first, 2)} .menu-time`);
    await page.waitForSelector(`${slot(first, 2)} .menu-tab-input`);
    await page.keyboard.type('55');

    await page.clock.fastForward(60000);
    await page.waitForFunction((selector) => !document.querySelector(selector), `${slot(first, 1)} .menu-time-tab`);
    assert.equal(await page.evaluate(() => new Date().getDate()), localDay, 'the device is still on its day');
    assert.equal(await page.locator('#schedule-menu .menu-tab-pop').count(), 0, 'the edit ended with its day');
    await page.keyboard.press('Enter');
    await page.click('#sheet');
    await page.waitForTimeout(300);
    assert.equal((await tabCalls(page)).PUT, 0);
    assert.deepEqual((await api.admin('shift_tabs.php')).items.filter((item) => item.tab === '55'), []);
    await page.click('#sheet');
    await openMenu(page, groupOf(next));
    await page.waitForFunction((selector) => document.querySelector(selector)?.textContent === '2222', `${slot(second, 1)} .menu-time-tab`);
  } finally {
    await close();
    await api.admin('shift_tabs.php', { method: 'PUT', body: { id: first, shift: 1, tab: '', day } });
    await api.admin('shift_tabs.php', { method: 'PUT', body: { id: second, shift: 1, tab: '', day: next } });
  }
});

const shownExit = (page) => page.textContent('#sheet .sheet-meta b');
const onLine13 = (page) => page.evaluate(() => document.getElementById('line-swap').getAttribute('aria-pressed') === 'true'
  && document.getElementById('line-name').textContent === '13');

test('planner: today\'s planned route-13 exit opens at start-up on line 13; a route-13 pick switches the line', async () => {
  const { page, close } = await openViewer(viewer);
  try {
    const today = await page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    });
    await api.driver('plan.php', { method: 'PUT', body: { plan: { [today]: { id: 'weekdays-r13-209', exit: '209', route: '13' } } } });
    await signIn(page, DRIVER);
    await page.reload();
    await page.waitForFunction(() => !document.documentElement.classList.contains('booting'));
    await waitForSheet(page);
    await page.waitForFunction(() => document.querySelector('#sheet .sheet-meta b')?.textContent === '209');
    assert.equal(await onLine13(page), true, 'the planned exit\'s line is shown');

    // Back on the line routes, a route-13 exit typed for today switches the line again.
    await page.click('#line-swap');
    await page.waitForFunction(() => document.getElementById('line-swap').getAttribute('aria-pressed') === 'false');
    assert.notEqual(await shownExit(page), '209');
    const cell = `#mini-cal .cal-cell[data-key="${today}"]`;
    await page.click(cell);
    await page.click(`${cell} .cal-ask button >> text=Изменить`);
    await page.waitForSelector(`${cell} .cal-input`);
    await page.keyboard.type('904');
    await page.waitForSelector(`${cell} .cal-hint[data-id="weekdays-r13-904n"]`);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#sheet .sheet-meta b')?.textContent === '904н');
    assert.equal(await onLine13(page), true, 'the pick switched to line 13');
    const plan = (await api.driver('plan.php')).plan;
    assert.equal(plan[today].id, 'weekdays-r13-904n');
  } finally {
    await api.driver('plan.php', { method: 'PUT', body: { plan: {} } });
    await close();
  }
});
