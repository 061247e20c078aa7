// The main page with bad input: no catalog, odd sheets, and page modules that are missing or broken.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startViewer, newHostContext } from '../support/browser.mjs';
import { PUBLIC } from './viewer-fixture15.mjs';

let viewer;
before(async () => {
  viewer = await startViewer();
});
after(async () => {
  await viewer?.close();
});

// Opens the page with some answers replaced: `routes` maps a URL pattern to a fulfil object.
async function openWith(routes) {
  const context = await newHostContext(viewer.browser);
  await context.route(`${PUBLIC}/**`, (route) => route.abort());
  for (const [pattern, answer] of Object.entries(routes)) await context.route(pattern, (route) => route.fulfill(answer));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(viewer.origin);
  await page.waitForFunction(() => !document.documentElement.classList.contains('booting'), null, { timeout: 15000 });
  return { page, errors, close: () => context.close() };
}

const clockRuns = (page) => page.evaluate(async () => {
  const first = document.getElementById('clock').textContent;
  await new Promise((resolve) => setTimeout(resolve, 1300));
  return [first, document.getElementById('clock').textContent];
});

test('a catalog that cannot be loaded leaves the boot screen lifted and the controls usable', async () => {
  const { page, close } = await openWith({ '**/data/index.json*': { status: 500, body: 'broken' } });
  try {
    await page.waitForFunction(() => document.querySelector('#sheet .sheet-empty'));
    assert.equal(await page.textContent('#sheet .sheet-empty'), 'Нет расписания');
    assert.equal(await page.textContent('#status'), 'Нет расписания');
    const [before, later] = await clockRuns(page);
    assert.match(before, /^\d\d:\d\d:\d\d$/);
    assert.notEqual(before, later);
    await page.click('#line-swap');
    assert.equal(await page.textContent('#next'), 'Нет выходов маршрута 13');
    assert.equal(await page.textContent('#sheet .sheet-empty'), 'Нет расписаний маршрута 13');
    await page.click('#schedule-btn');
    assert.match(await page.textContent('#schedule-menu'), /Нет/);
    await page.click('#login-btn');
    assert.equal(await page.isVisible('#login-modal'), true);
  } finally {
    await close();
  }
});

test('a sheet with odd data never stops the frame loop; the other sheets still show', async () => {
  const odd = {
    id: 'weekdays-203', exit: { no: 1 }, route: 'ЛМ-2', startTime: null, endTime: 7,
    table: { columns: 'x', rows: [{ cells: [null, { time: 5 }, { arrive: '25:99' }] }, null] },
    events: [{ t: '05:40', stop: 'nowhere' }, { t: '05:50', stop: 'vgtz', mode: 'change' }, { t: '23:00', stop: 'vgtz', mode: 'off' }],
  };
  const { page, errors, close } = await openWith({ '**/data/weekdays/203.json*': { status: 200, contentType: 'application/json', body: JSON.stringify(odd) } });
  try {
    const [before, later] = await clockRuns(page);
    assert.notEqual(before, later);
    await page.click('#schedule-btn');
    await page.click('#schedule-menu [data-id="weekdays-204"]');
    assert.equal(await page.textContent('#sheet .sheet-meta b'), '204');
    const [again, moved] = await clockRuns(page);
    assert.notEqual(again, moved);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('missing or broken sign-in, chat and planner modules leave the viewer working', async () => {
  const missing = { status: 404, body: '' };
  const broken = { status: 200, contentType: 'text/javascript', body: 'export const = ;' };
  for (const answer of [missing, broken]) {
    const { page, close } = await openWith({
      '**/js/auth.js*': answer, '**/js/chat.js*': answer, '**/js/calendar.js*': answer, '**/js/account-store.js*': answer,
    });
    try {
      await page.waitForFunction(() => document.querySelector('#sheet .sheet-meta'));
      assert.equal(await page.textContent('#sheet .sheet-meta b'), '203');
      const [before, later] = await clockRuns(page);
      assert.notEqual(before, later);
      await page.click('#line-swap');
      assert.equal(await page.textContent('#sheet .sheet-meta b'), '208');
    } finally {
      await close();
    }
  }
});
