// The main page as a whole, on the real program in headless mode (no remote service needed).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startViewer } from '../support/browser.mjs';
import { openViewer, waitForSheet, axeFindings, scrubTo, shot } from './viewer-fixture15.mjs';

let viewer;
before(async () => {
  viewer = await startViewer();
});
after(async () => {
  await viewer?.close();
});

const read = (page) => page.evaluate(() => ({
  clock: document.getElementById('clock').textContent,
  status: document.getElementById('status').textContent,
  next: document.getElementById('next').textContent,
  exit: document.querySelector('#sheet .sheet-meta b')?.textContent,
  route: document.querySelector('#sheet .sheet-route')?.textContent,
  line: document.getElementById('line-name').textContent,
  pressed: document.getElementById('line-swap').getAttribute('aria-pressed'),
}));

test('the page boots to the default sheet with the map drawn and the clock running', async () => {
  const { page, errors, close } = await openViewer(viewer);
  try {
    await waitForSheet(page);
    const first = await read(page);
    assert.equal(first.exit, '203');
    assert.match(first.clock, /^\d\d:\d\d:\d\d$/);
    assert.notEqual(first.status, '—');
    assert.notEqual(first.next, '—');
    await page.waitForFunction((shown) => document.getElementById('clock').textContent !== shown, first.clock);
    const map = await page.evaluate(() => {
      const canvas = document.getElementById('map');
      const ctx = canvas.getContext('2d');
      const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      let painted = 0;
      for (let i = 3; i < data.length; i += 4 * 97) if (data[i] > 0) painted++;
      return { width: canvas.width, height: canvas.height, painted };
    });
    assert.ok(map.width >= 320 && map.height >= 800, `canvas ${map.width}×${map.height}`);
    assert.ok(map.painted > 100, 'the diagram is drawn');
    const tabs = await page.evaluate(() => [...document.querySelectorAll('.picker-tabs [data-group]')].map((t) => [t.textContent, t.className.includes('current'), t.hidden]));
    assert.deepEqual(tabs, [['Будни', true, false], ['Выходные', false, false]]);
    // One instance of the catalog module, whichever module imports it.
    const loads = await page.evaluate(() => performance.getEntriesByType('resource').filter((e) => /\/js\/schedule\.js/.test(e.name)).map((e) => new URL(e.name).search));
    assert.deepEqual(loads, ['']);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('the menu lists both route columns and the note block, and selects an exit', async () => {
  const { page, close } = await openViewer(viewer);
  try {
    await waitForSheet(page);
    await page.click('#schedule-btn');
    const menu = await page.evaluate(() => ({
      open: document.getElementById('schedule-menu').classList.contains('open'),
      expanded: document.getElementById('schedule-btn').getAttribute('aria-expanded'),
      labels: [...document.querySelectorAll('#schedule-menu .menu-label')].map((e) => e.textContent),
      notes: [...document.querySelectorAll('#schedule-menu .menu-notes [data-id]')].map((e) => e.dataset.id),
      active: document.querySelector('#schedule-menu .menu-item.active')?.dataset.id,
      top: document.getElementById('schedule-menu').getBoundingClientRect().top,
      tabsBottom: document.querySelector('.picker-tabs').getBoundingClientRect().bottom,
    }));
    assert.equal(menu.open, true);
    assert.equal(menu.expanded, 'true');
    assert.deepEqual(menu.labels, ['ЛМ-2', 'ЛМ']);
    assert.deepEqual(menu.notes, ['weekdays-lunches']);
    assert.equal(menu.active, 'weekdays-203');
    assert.equal(menu.top, Math.round(menu.tabsBottom + 8));
    await page.click('#schedule-menu [data-id="weekdays-902"]');
    const after = await read(page);
    assert.equal(after.exit, '902');
    assert.equal(await page.isVisible('#schedule-menu'), false);
    assert.equal(await page.getAttribute('#schedule-btn', 'aria-expanded'), 'false');
    // The lunch summary: a note sheet with its own lines.
    await page.click('#schedule-btn');
    await page.click('#schedule-menu [data-id="weekdays-lunches"]');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Обеды');
    assert.equal(await page.textContent('#next'), 'Сводка по ЛМ и ЛМ-2');
    // A click elsewhere closes an open menu; a second click on the tab closes it too.
    await page.click('text=Выходные');
    assert.equal(await page.getAttribute('.picker-tabs [data-group="weekends"]', 'aria-expanded'), 'true');
    await page.click('#sheet');
    assert.equal(await page.isVisible('#schedule-menu'), false);
    await page.click('text=Выходные');
    await page.click('text=Выходные');
    assert.equal(await page.isVisible('#schedule-menu'), false);
  } finally {
    await close();
  }
});

test('the line swap selects weekdays-r13-208 first and returns to the previous exit', async () => {
  const { page, close } = await openViewer(viewer);
  try {
    await waitForSheet(page);
    await page.click('#schedule-btn');
    await page.click('#schedule-menu [data-id="weekdays-206"]');
    await page.click('#line-swap');
    let shown = await read(page);
    assert.deepEqual([shown.exit, shown.route, shown.line, shown.pressed], ['208', 'Маршрут 13', '13', 'true']);
    const tabs = await page.evaluate(() => [...document.querySelectorAll('.picker-tabs [data-group]')].map((t) => [t.textContent, t.hidden, t.classList.contains('in-weekend-slot')]));
    assert.deepEqual(tabs, [['Выходы', false, true], ['Выходные', true, false]]);
    await page.click('#schedule-btn');
    const listed = await page.$$eval('#schedule-menu [data-id]', (items) => items.map((i) => i.dataset.id));
    assert.ok(listed.length > 5 && listed.every((id) => id.includes('-r13-')));
    await page.click('#schedule-menu [data-id="weekdays-r13-904n"]');
    await page.click('#line-swap');
    shown = await read(page);
    assert.deepEqual([shown.exit, shown.line, shown.pressed], ['206', 'лм/лм2', 'false']);
    await page.click('#line-swap');
    assert.equal((await read(page)).exit, '904н', 'route 13 remembers its exit too');
  } finally {
    await close();
  }
});

test('scrubbing to 00:02 shows the night exit on its last stretch; live jumps back', async () => {
  const { page, close } = await openViewer(viewer);
  try {
    await waitForSheet(page);
    await page.click('#line-swap');
    await page.click('#schedule-btn');
    await page.click('#schedule-menu [data-id="weekdays-r13-904n"]');
    assert.equal(await page.evaluate(() => Number(document.getElementById('scrub').max)), 86640);
    await scrubTo(page, '00:02');
    assert.equal(await page.isChecked('#live'), false);
    const shown = await read(page);
    assert.equal(shown.status, 'В пути: ул. Триумфальная → Депо');
    assert.equal(shown.next, 'Следующая: Депо');
    await page.waitForFunction(() => document.querySelector('#sheet td.now')?.textContent === '0.02');
    // Stopped: the clock stays where the scrub is.
    await page.waitForTimeout(1200);
    assert.equal(await page.textContent('#clock'), '00:02:00');
    await page.check('#live');
    const back = await page.evaluate(() => {
      const d = new Date();
      return { scrub: Number(document.getElementById('scrub').value), now: d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds() };
    });
    assert.ok(Math.abs(back.scrub - back.now) <= 2, `scrub ${back.scrub}, now ${back.now}`);
  } finally {
    await close();
  }
});

test('the page passes axe-core with the menu closed and open', async () => {
  const { page, close } = await openViewer(viewer);
  try {
    await waitForSheet(page);
    assert.deepEqual(await axeFindings(page), []);
    await page.click('#schedule-btn');
    assert.deepEqual(await axeFindings(page), []);
  } finally {
    await close();
  }
});

for (const [name, viewport] of [['wide', { width: 1280, height: 860 }], ['phone', { width: 390, height: 844 }]]) {
  test(`screenshots: ${name}, signed out, menu closed and open`, async () => {
    const { page, close } = await openViewer(viewer, { viewport });
    try {
      await waitForSheet(page);
      await shot(page, `${name}-signed-out`);
      await page.click('#schedule-btn');
      await shot(page, `${name}-signed-out-menu`);
      const menu = await page.locator('#schedule-menu').boundingBox();
      assert.ok(menu.x >= 0 && menu.x + menu.width <= viewport.width, 'the menu stays inside the window');
      assert.ok(menu.y + menu.height <= viewport.height, 'the menu ends inside the window');
    } finally {
      await close();
    }
  });
}

test('mobile shell: a live refresh with identical sheets leaves the sheet alone; a changed sheet is shown', async () => {
  const { page, context, close } = await openViewer(viewer, { host: 'app' });
  try {
    await waitForSheet(page);
    // The start-up live load has run: nothing changed, so the sheet element is the one first painted.
    await page.waitForFunction(() => performance.getEntriesByType('resource').filter((e) => e.name.includes('nivo-live=1')).length > 40);
    await page.evaluate(() => { document.querySelector('#sheet .sheet').dataset.first = '1'; });
    await page.waitForTimeout(300);
    assert.equal(await page.getAttribute('#sheet .sheet', 'data-first'), '1');

    const original = await (await fetch(`${viewer.origin}/data/weekdays/203.json`)).json();
    await context.route('**/data/weekdays/203.json?nivo-live=1', (route) => route.fulfill({
      status: 200, contentType: 'application/json', body: JSON.stringify({ ...original, depot: 'Депо № 7' }),
    }));
    await page.evaluate(() => { window.__nivoNet(false); window.__nivoNet(true); });
    await page.waitForFunction(() => document.querySelector('#sheet .sheet-depot')?.textContent === 'Депо № 7');
    assert.equal(await page.getAttribute('#sheet .sheet', 'data-first'), null, 'repainted');
    assert.equal(await page.textContent('#sheet .sheet-meta b'), '203', 'the selection survives');
  } finally {
    await close();
  }
});

test('plain browser and desktop never run the live refresh', async () => {
  for (const host of ['browser', 'desktop']) {
    const { page, close } = await openViewer(viewer, { host });
    try {
      await waitForSheet(page);
      await page.waitForTimeout(500);
      const live = await page.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.name.includes('nivo-live=1')).length);
      assert.equal(live, 0, host);
    } finally {
      await close();
    }
  }
});
