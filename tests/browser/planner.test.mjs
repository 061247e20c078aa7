// The exit planner on the real page shell, with the plan service scripted in the browser.
// The device clock is fixed at Friday 6 March 2026, 10:00 UTC (the browser's zone).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startViewer, newHostContext } from '../support/browser.mjs';
import {
  accountFiles, accountReady, testLog, storedUserScript, scriptedApi, axeFindings, screenshot,
} from './account-fixture.mjs';

const DRIVER = { id: 7, name: 'Петров', role: 'user', tab_code: '' };
const ADMIN = { id: 1, name: 'Админ', role: 'admin', tab_code: '' };
const FRIDAY = '2026-03-06';
const SATURDAY = '2026-03-07';
const NOW = new Date('2026-03-06T10:00:00Z');

let viewer;
before(async () => {
  viewer = await startViewer({ files: await accountFiles() });
});
after(async () => {
  await viewer?.close();
});

async function openPlanner({ user = DRIVER, plan = {}, storage = {}, answers, viewport, timezoneId = 'UTC' } = {}) {
  const context = await newHostContext(viewer.browser, 'desktop', { timezoneId, ...(viewport ? { viewport } : {}) });
  const api = { user, plan, answers };
  await scriptedApi(context, api);
  await context.addInitScript(storedUserScript(user, storage));
  const page = await context.newPage();
  await page.clock.setFixedTime(NOW);
  await page.goto(viewer.origin);
  await accountReady(page);
  return { context, page, api };
}

const cell = (key) => `#mini-cal .cal-cell[data-key="${key}"]`;
const cellTexts = (page) => page.$$eval('#mini-cal .cal-cell', (cells) => cells.map((c) => `${c.querySelector('.cal-exit').textContent}|${c.querySelector('.cal-date').textContent}`));
const puts = (api) => api.calls.filter((c) => c.path === 'plan.php' && c.method === 'PUT').map((c) => c.body.plan);
const hints = (page, key) => page.$$eval(`${cell(key)} .cal-hint`, (buttons) => buttons.map((b) => `${b.dataset.id}:${b.textContent}`));
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);

async function waitForPut(api, count) {
  for (let i = 0; i < 100 && puts(api).length < count; i++) await new Promise((r) => setTimeout(r, 50));
  return puts(api);
}

test('four days from today with their labels, groups and accessible names', async () => {
  const { context, page } = await openPlanner();
  try {
    const cells = await page.$$eval('#mini-cal .cal-cell', (list) => list.map((c) => [c.dataset.key, c.dataset.group, c.className, c.getAttribute('role'), c.getAttribute('aria-label'), c.tabIndex]));
    assert.deepEqual(cells, [
      [FRIDAY, 'weekdays', 'cal-cell today', 'button', 'Выход 6.03', 0],
      [SATURDAY, 'weekends', 'cal-cell weekend', 'button', 'Выход 7.03', 0],
      ['2026-03-08', 'weekends', 'cal-cell weekend', 'button', 'Выход 8.03', 0],
      ['2026-03-09', 'weekdays', 'cal-cell', 'button', 'Выход 9.03', 0],
    ]);
    assert.deepEqual(await cellTexts(page), ['—|6.03', '—|7.03', '—|8.03', '—|9.03']);
  } finally {
    await context.close();
  }
});

test('a Latin p finds "915п" on a weekend day; Enter assigns it, saves on the device and the service', async () => {
  const { context, page, api } = await openPlanner();
  try {
    await page.click(cell(SATURDAY));
    assert.equal(await page.evaluate(() => document.activeElement.className), 'cal-input');
    await page.keyboard.type('915p');
    assert.deepEqual(await hints(page, SATURDAY), ['weekends-915п:915плм']);
    await page.keyboard.press('Enter');
    const entry = { id: 'weekends-915п', exit: '915п', route: 'ЛМ' };
    assert.deepEqual(await waitForPut(api, 1), [{ [SATURDAY]: entry }]);
    assert.deepEqual(await stored(page, 'nivo-lm2-plan:7'), { [SATURDAY]: entry });
    assert.deepEqual(await cellTexts(page), ['—|6.03', '915плм|7.03', '—|8.03', '—|9.03']);
    assert.equal(await page.getAttribute(cell(SATURDAY), 'aria-label'), 'Выход 915п лм, 7.03');
    assert.equal(await page.getAttribute(`${cell(SATURDAY)} .cal-route`, 'class'), 'cal-route lm');
    // Not today: the page is not asked to switch.
    assert.ok(!(await testLog(page)).some((e) => e.startsWith('pick:')));
  } finally {
    await context.close();
  }
});

test('a weekend day offers the route 13 sheets valid on every day', async () => {
  const { context, page } = await openPlanner();
  try {
    await page.click(cell(SATURDAY));
    await page.keyboard.type('20');
    assert.deepEqual(await hints(page, SATURDAY), ['weekdays-r13-208:20813', 'weekends-203:203лм2']);
    await page.keyboard.press('Escape');
    assert.deepEqual(await cellTexts(page), ['—|6.03', '—|7.03', '—|8.03', '—|9.03']);
    assert.equal(await page.$(`${cell(SATURDAY)}.editing`), null);
  } finally {
    await context.close();
  }
});

test('several matches assign nothing on Enter; a picked suggestion for today opens that sheet', async () => {
  const { context, page, api } = await openPlanner();
  try {
    await page.click(cell(FRIDAY));
    await page.keyboard.type('20');
    assert.deepEqual((await hints(page, FRIDAY)).map((h) => h.split(':')[0]), ['weekdays-201', 'weekdays-r13-201', 'weekdays-203', 'weekdays-205', 'weekdays-r13-208']);
    await page.keyboard.press('Enter');
    assert.deepEqual(await cellTexts(page), ['—|6.03', '—|7.03', '—|8.03', '—|9.03']);

    await page.click(cell(FRIDAY));
    await page.keyboard.type('201');
    assert.deepEqual(await hints(page, FRIDAY), ['weekdays-201:201лм2', 'weekdays-r13-201:20113']);
    await page.keyboard.press('Enter');
    assert.deepEqual(await cellTexts(page), ['—|6.03', '—|7.03', '—|8.03', '—|9.03']);
    assert.deepEqual(puts(api), []);

    await page.click(cell(FRIDAY));
    await page.keyboard.type('201');
    await page.click(`${cell(FRIDAY)} .cal-hint[data-id="weekdays-r13-201"]`);
    assert.deepEqual(await cellTexts(page), ['20113|6.03', '—|7.03', '—|8.03', '—|9.03']);
    assert.ok((await testLog(page)).includes('pick:weekdays-r13-201'));
    assert.deepEqual(await waitForPut(api, 1), [{ [FRIDAY]: { id: 'weekdays-r13-201', exit: '201', route: '13' } }]);
  } finally {
    await context.close();
  }
});

test('an assigned day asks before changing; an empty confirmed field and "Удалить" both clear', async () => {
  const entry = { id: 'weekdays-205', exit: '205', route: 'ЛМ' };
  const { context, page, api } = await openPlanner({ plan: { '2026-03-09': entry, [SATURDAY]: { id: 'weekends-203', exit: '203', route: 'ЛМ-2' } } });
  try {
    await page.waitForFunction(() => document.querySelectorAll('#mini-cal .cal-route').length === 2);
    await page.click(cell('2026-03-09'));
    assert.equal(await page.isVisible(`${cell('2026-03-09')} .cal-ask`), true);
    assert.equal(await page.getAttribute(cell('2026-03-09'), 'role'), 'group');
    // A click elsewhere on the page closes the question.
    await page.click('#clock');
    assert.equal(await page.isVisible(`${cell('2026-03-09')} .cal-ask`), false);

    await page.click(cell('2026-03-09'));
    await page.click(`${cell('2026-03-09')} .cal-ask-btn[data-action="edit"]`);
    assert.equal(await page.inputValue(`${cell('2026-03-09')} .cal-input`), '');
    await page.keyboard.press('Enter');
    await page.click(cell(SATURDAY));
    await page.click(`${cell(SATURDAY)} .cal-ask-btn[data-action="clear"]`);
    assert.deepEqual(await cellTexts(page), ['—|6.03', '—|7.03', '—|8.03', '—|9.03']);
    assert.deepEqual((await waitForPut(api, 2)).at(-1), {});
    assert.deepEqual(await stored(page, 'nivo-lm2-plan:7'), {});
  } finally {
    await context.close();
  }
});

test('typing and then clicking another day saves the typed exit first', async () => {
  const { context, page } = await openPlanner();
  try {
    await page.click(cell('2026-03-09'));
    await page.keyboard.type('203');
    await page.click(cell(FRIDAY));
    assert.deepEqual(await cellTexts(page), ['—|6.03', '—|7.03', '—|8.03', '203лм2|9.03']);
    assert.equal(await page.$eval(cell(FRIDAY), (c) => c.classList.contains('editing')), true);
  } finally {
    await context.close();
  }
});

test('a plan arriving while a day is typed keeps the typed text and the focus', async () => {
  let release;
  const wait = new Promise((resolve) => { release = resolve; });
  const { context, page } = await openPlanner({ answers: { 'plan.php': { wait, body: { plan: { [SATURDAY]: { id: 'weekends-203', exit: '203', route: 'ЛМ-2' } } } } } });
  try {
    await page.click(cell('2026-03-09'));
    await page.keyboard.type('20');
    release();
    await page.waitForFunction(() => document.querySelectorAll('#mini-cal .cal-exit .cal-route').length === 1);
    assert.equal(await page.inputValue(`${cell('2026-03-09')} .cal-input`), '20');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'cal-input');
    await page.keyboard.type('3');
    await page.keyboard.press('Enter');
    assert.deepEqual(await cellTexts(page), ['—|6.03', '203лм2|7.03', '—|8.03', '203лм2|9.03']);
  } finally {
    await context.close();
  }
});

test('the service plan wins; today\'s planned sheet is opened; old days are pruned', async () => {
  const old = { id: 'weekdays-203', exit: '203', route: 'ЛМ-2' };
  const { context, page, api } = await openPlanner({
    plan: { [FRIDAY]: { id: 'weekdays-205', exit: '205', route: 'ЛМ' }, '2026-02-20': old, '2026-02-19': old },
    storage: { 'nivo-lm2-plan:7': JSON.stringify({ '2026-03-09': old }) },
  });
  try {
    await page.waitForFunction(() => document.querySelector('#mini-cal .cal-cell').textContent.startsWith('205'));
    assert.deepEqual(await cellTexts(page), ['205лм|6.03', '—|7.03', '—|8.03', '—|9.03']);
    assert.deepEqual(await stored(page, 'nivo-lm2-plan:7'), { [FRIDAY]: { id: 'weekdays-205', exit: '205', route: 'ЛМ' }, '2026-02-20': old });
    assert.ok((await testLog(page)).includes('pick:weekdays-205'));
    assert.deepEqual(await page.evaluate(() => window.__nivoTest.calendar.todayAssignment()), { id: 'weekdays-205', exit: '205', route: 'ЛМ' });
    assert.deepEqual(puts(api), []);
  } finally {
    await context.close();
  }
});

test('an empty service plan takes the old account-less plan, uploads it and forgets the old key', async () => {
  const entry = { id: 'weekdays-203', exit: '203', route: 'ЛМ-2' };
  const { context, page, api } = await openPlanner({
    storage: { 'nivo-lm2-plan': JSON.stringify({ '2026-03-09': entry, '2026-01-01': entry }), 'nivo-lm2-plan:7': '{broken' },
  });
  try {
    assert.deepEqual(await waitForPut(api, 1), [{ '2026-03-09': entry }]);
    assert.equal(await page.evaluate(() => localStorage.getItem('nivo-lm2-plan')), null);
    assert.deepEqual(await stored(page, 'nivo-lm2-plan:7'), { '2026-03-09': entry });
    assert.deepEqual(await cellTexts(page), ['—|6.03', '—|7.03', '—|8.03', '203лм2|9.03']);
  } finally {
    await context.close();
  }
});

test('a service answering 500 or non-JSON leaves the device copy in use', async () => {
  const entry = { id: 'weekends-203', exit: '203', route: 'ЛМ-2' };
  const { context, page } = await openPlanner({ answers: { 'plan.php': { status: 500, body: '<h1>broken</h1>' } }, storage: { 'nivo-lm2-plan:7': JSON.stringify({ [SATURDAY]: entry }) } });
  try {
    await page.waitForTimeout(300);
    assert.deepEqual(await cellTexts(page), ['—|6.03', '203лм2|7.03', '—|8.03', '—|9.03']);
    await page.click(cell(FRIDAY));
    await page.keyboard.type('205');
    await page.keyboard.press('Enter');
    assert.deepEqual(Object.keys(await stored(page, 'nivo-lm2-plan:7')), [SATURDAY, FRIDAY]);
  } finally {
    await context.close();
  }
});

test('edits made offline reach the service when the network is back', async () => {
  const { context, page, api } = await openPlanner();
  try {
    await context.setOffline(true);
    await page.waitForFunction(() => window.__nivoTest.isAppOffline());
    await page.click(cell(SATURDAY));
    await page.keyboard.type('203');
    await page.keyboard.press('Enter');
    const entry = { id: 'weekends-203', exit: '203', route: 'ЛМ-2' };
    assert.deepEqual(await stored(page, 'nivo-lm2-plan:7'), { [SATURDAY]: entry });
    const before = puts(api).length;
    await context.setOffline(false);
    const sent = await waitForPut(api, before + 1);
    assert.deepEqual(sent.at(-1), { [SATURDAY]: entry });
    assert.deepEqual(api.plan, { [SATURDAY]: entry });
  } finally {
    await context.close();
  }
});

test('an administrator picks the day for shift tabs; midnight brings the selection back to today', async () => {
  const { context, page } = await openPlanner({ user: ADMIN, plan: { [SATURDAY]: { id: 'weekends-203', exit: '203', route: 'ЛМ-2' } } });
  try {
    await page.click(cell('2026-03-08'));
    assert.deepEqual(await page.$$eval('#mini-cal .cal-cell.today', (cells) => cells.map((c) => c.dataset.key)), ['2026-03-08']);
    await page.click(cell(SATURDAY));
    assert.equal(await page.$('#mini-cal .cal-ask:not([hidden]), #mini-cal .cal-input:not([hidden])'), null);
    await page.keyboard.press('ArrowLeft');
    await page.focus(cell('2026-03-09'));
    await page.keyboard.press('Enter');
    const log = await testLog(page);
    assert.deepEqual(log.filter((e) => e.startsWith('admin-day')), ['admin-day:2', 'admin-day:1', 'admin-day:3']);

    assert.equal(await page.evaluate(() => window.__nivoTest.calendar.syncDay()), null);
    await page.clock.setFixedTime(new Date('2026-03-07T00:00:01Z'));
    assert.deepEqual(await page.evaluate(() => window.__nivoTest.calendar.syncDay()), { id: 'weekends-203', exit: '203', route: 'ЛМ-2' });
    assert.equal((await testLog(page)).at(-1), 'admin-day:0');
    assert.deepEqual(await page.$$eval('#mini-cal .cal-cell.today', (cells) => cells.map((c) => c.dataset.key)), [SATURDAY]);
  } finally {
    await context.close();
  }
});

test('a repaint after Moscow midnight does not hide the new day from the next tick', async () => {
  const { context, page } = await openPlanner({
    user: ADMIN, timezoneId: 'Europe/Moscow', plan: { [SATURDAY]: { id: 'weekends-203', exit: '203', route: 'ЛМ-2' } },
  });
  try {
    await page.click(cell('2026-03-08'));
    assert.equal(await page.evaluate(() => window.__nivoTest.calendar.syncDay()), null);
    // 00:00:05 on Saturday in Moscow; the device woke up and the network came back.
    await page.clock.setFixedTime(new Date('2026-03-06T21:00:05Z'));
    await page.evaluate(() => window.dispatchEvent(new Event('nivo-online')));
    await page.waitForFunction(() => document.querySelector('#mini-cal .cal-cell')?.dataset.key === '2026-03-07');
    assert.deepEqual(await page.evaluate(() => window.__nivoTest.calendar.syncDay()), { id: 'weekends-203', exit: '203', route: 'ЛМ-2' });
    assert.equal((await testLog(page)).filter((e) => e.startsWith('admin-day')).at(-1), 'admin-day:0');
    assert.deepEqual(await page.$$eval('#mini-cal .cal-cell.today', (cells) => cells.map((c) => c.dataset.key)), [SATURDAY]);
    assert.equal(await page.evaluate(() => window.__nivoTest.calendar.syncDay()), null, 'once per day');
  } finally {
    await context.close();
  }
});

test('the strip passes axe-core in every state and reads well at both window sizes', async () => {
  for (const [name, viewport] of [['wide', { width: 1280, height: 860 }], ['phone', { width: 390, height: 844 }]]) {
    const { context, page } = await openPlanner({ viewport, plan: { [FRIDAY]: { id: 'weekdays-203', exit: '203', route: 'ЛМ-2' }, [SATURDAY]: { id: 'weekdays-r13-208', exit: '208', route: '13' } } });
    try {
      await page.waitForFunction(() => document.querySelectorAll('#mini-cal .cal-route').length === 2);
      assert.deepEqual(await axeFindings(page, '#mini-cal'), [], `${name} idle`);
      await page.click(cell('2026-03-08'));
      await page.keyboard.type('2');
      await screenshot(page, `planner-suggest-${name}`);
      assert.deepEqual(await axeFindings(page, '#mini-cal'), [], `${name} editing`);
      const box = await page.locator(`${cell('2026-03-08')} .cal-suggest`).boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= viewport.width, `${name} suggestions inside the window`);
      await page.keyboard.press('Escape');
      await page.click(cell(FRIDAY));
      await screenshot(page, `planner-ask-${name}`);
      assert.deepEqual(await axeFindings(page, '#mini-cal'), [], `${name} asking`);
    } finally {
      await context.close();
    }
  }
});
