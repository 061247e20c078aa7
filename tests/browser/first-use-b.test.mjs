// What a new user trips over, on the full stack (the program relaying to a real service):
// the sheet editor refusing a mistyped time and saying when a save went through, and a phone
// bringing the picked sheet into view.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { REPO_ROOT, makeWebRoot, startProgram, launchBrowser, newHostContext } from '../support/browser.mjs';
import { seriousAxeFindings } from './admin-pages.mjs';

const SERVICE_BINARY = process.env.NIVO_SERVICE_BINARY || path.join(REPO_ROOT, 'build', 'nivo-lm2-service');
const missing = existsSync(SERVICE_BINARY) ? false : 'the service is not built yet';
const SHOTS = path.join(REPO_ROOT, 'test-results', 'first-use-b');

const ADMIN = { name: 'admin', password: 'Passw0rd1', admin: true };
const PHONE = { width: 390, height: 844 };
const WIDE = { width: 1280, height: 860 };

let service;
let program;
let browser;
before(async () => {
  if (missing) return;
  const { startService } = await import('../support/service.mjs');
  service = await startService({ users: [ADMIN] });
  program = await startProgram({ webRoot: await makeWebRoot(), remoteApi: service.origin });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close().catch(() => {});
  await program?.stop();
  await service?.stop();
});

async function shot(page, name) {
  await mkdir(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
}

async function openPage(address, viewport = WIDE) {
  const context = await newHostContext(browser, 'browser', { viewport, timezoneId: 'Europe/Moscow' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(address);
  return { context, page, errors };
}

// ---- the sheet editor

// Second trip of exit 203 at Monolit: 07:33 in the shipped sheet.
const CELL = { row: 1, cell: 3 };
const editorCell = (page) => page.locator(`#schedule-editor input[data-row="${CELL.row}"][data-cell="${CELL.cell}"]`);
const publishedCell = async () => {
  const sheet = await (await fetch(`${service.origin}/data/weekdays/203.json`)).json();
  return sheet.table.rows[CELL.row].cells[CELL.cell];
};

async function openEditorAs203(viewport) {
  const opened = await openPage(`${program.origin}admin/index.html`, viewport);
  const form = opened.page.locator('#login-form');
  await form.getByLabel('Имя').fill(ADMIN.name);
  await form.getByLabel('Пароль').fill(ADMIN.password);
  await form.getByRole('button', { name: 'Войти' }).click();
  await opened.page.locator('.sheet-item[data-id="weekdays-203"]').getByRole('button', { name: 'Изменить' }).click();
  await opened.page.locator('#schedule-form').waitFor();
  return opened;
}

test('the editor refuses a cell that looks like a time, marks it, and says when a save went through', { skip: missing }, async () => {
  const rounds = [[WIDE, 1280, '7.33', '7.38'], [PHONE, 390, '7.38', '7.33']];
  for (const [viewport, size, was, good] of rounds) {
    const { context, page, errors } = await openEditorAs203(viewport);
    const clock = (text) => `0${text.replace('.', ':')}`;
    try {
      const cell = editorCell(page);
      const td = cell.locator('xpath=..');
      assert.equal(await cell.inputValue(), was);
      await cell.fill('7.2x');
      await page.getByRole('button', { name: 'Сохранить на сайт' }).click();

      const refusal = page.locator('#schedule-editor .editor-error');
      await refusal.waitFor();
      assert.match(await refusal.textContent(), /^Не похоже на время: «7\.2x»\..*Не сохранено\.$/);
      assert.equal(await cell.getAttribute('aria-invalid'), 'true');
      assert.match(await td.getAttribute('class'), /\bcell-error\b/);
      assert.equal(await cell.evaluate((input) => input === document.activeElement), true);
      assert.equal(await page.locator('#schedules-saved').isHidden(), true);
      assert.deepEqual(await publishedCell(), { time: clock(was) }, 'nothing reached the service');
      assert.deepEqual(await seriousAxeFindings(page), []);
      await shot(page, `editor-refused-${size}`);

      // Typing over the cell takes the mark away; a good save closes the editor and says so.
      await cell.fill(good);
      assert.equal(await cell.getAttribute('aria-invalid'), null);
      assert.equal(await refusal.isHidden(), true);
      await page.getByRole('button', { name: 'Сохранить на сайт' }).click();
      await page.locator('#schedule-editor').waitFor({ state: 'hidden' });
      const saved = page.locator('#schedules-saved');
      await saved.waitFor();
      assert.equal(await saved.textContent(), 'Сохранено: выход 203.');
      assert.equal(await saved.getAttribute('role'), 'status');
      assert.equal(await saved.evaluate((line) => line.getBoundingClientRect().bottom <= window.innerHeight), true, 'the line is in view');
      assert.deepEqual(await publishedCell(), { time: clock(good) });
      assert.deepEqual(await seriousAxeFindings(page), []);
      await shot(page, `editor-saved-${size}`);

      // The next action takes the line away.
      await page.locator('.sheet-item[data-id="weekdays-203"]').getByRole('button', { name: 'Изменить' }).click();
      await page.locator('#schedule-form').waitFor();
      assert.equal(await saved.isHidden(), true);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  }
});

// ---- the viewer

const waitForExit = (page, exit) => page.waitForFunction((want) => document.querySelector('#sheet .sheet-meta b')?.textContent === want, exit);

async function viewerReady(page) {
  await page.waitForFunction(() => !document.documentElement.classList.contains('booting') && document.querySelector('#sheet .sheet-meta b'));
}

async function pickFromMenu(page, id) {
  const group = id.split('-')[0];
  await page.click(`.day-tab[data-group="${group}"]`);
  await page.locator(`#schedule-menu .menu-item[data-id="${id}"]`).click();
}

// ---- the phone layout

const box = (page, selector) => page.$eval(selector, (node) => {
  const rect = node.getBoundingClientRect();
  return { top: rect.top, bottom: rect.bottom, height: rect.height };
});

test('on a phone a picked exit scrolls its sheet into view and the top panel folds; wide windows stay put', { skip: missing }, async () => {
  const { context, page, errors } = await openPage(program.origin, PHONE);
  try {
    await viewerReady(page);
    const full = await box(page, '.panel.top');
    assert.ok(full.height > PHONE.height / 5, `the unfolded panel holds the planner, links and clock (${full.height} px)`);
    // The page shell's order: panel, map, controls, sheet.
    const order = await Promise.all(['.panel.top', '.map-wrap', '.panel.controls', '#sheet'].map((s) => box(page, s)));
    for (let i = 1; i < order.length; i++) assert.ok(order[i].top >= order[i - 1].bottom, `block ${i} below block ${i - 1}`);
    await shot(page, 'phone-start-390');

    await pickFromMenu(page, 'weekdays-207');
    await waitForExit(page, '207');
    await page.waitForFunction(() => {
      const sheet = document.querySelector('#sheet .sheet').getBoundingClientRect();
      const panel = document.querySelector('.panel.top').getBoundingClientRect();
      return sheet.top >= panel.bottom && sheet.top < window.innerHeight / 2;
    });
    const folded = await box(page, '.panel.top');
    assert.ok(folded.height < PHONE.height / 12, `the folded panel is one row (${folded.height} px)`);
    assert.equal(await page.isVisible('#clock'), true);
    assert.equal(await page.isVisible('#schedule-btn'), true);
    assert.equal(await page.isVisible('#line-swap'), true);
    const overlaps = await page.evaluate(() => {
      const boxes = ['.picker-tabs', '#line-swap', '.clock-line'].map((s) => document.querySelector(s).getBoundingClientRect());
      return boxes.slice(1).filter((b, i) => b.left < boxes[i].right).length;
    });
    assert.equal(overlaps, 0, 'tabs, line swap and clock sit side by side');
    assert.deepEqual(await seriousAxeFindings(page), []);
    await shot(page, 'phone-picked-390');

    // Back at the top the panel unfolds, and the blocks have not moved meanwhile.
    const sheetTopInPage = await page.evaluate(() => document.querySelector('#sheet').getBoundingClientRect().top + window.scrollY);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForFunction((height) => document.querySelector('.panel.top').getBoundingClientRect().height === height, full.height);
    assert.equal(await page.evaluate(() => document.querySelector('#sheet').getBoundingClientRect().top + window.scrollY), sheetTopInPage);

    // The menu still opens under the tabs of a folded panel.
    await page.evaluate(() => window.scrollTo(0, 400));
    await page.waitForFunction(() => document.documentElement.classList.contains('top-folded'));
    await page.click('.day-tab[data-group="weekdays"]');
    const menu = await box(page, '#schedule-menu');
    const tabs = await box(page, '.picker-tabs');
    assert.ok(menu.top >= tabs.bottom && menu.top < tabs.bottom + 20, `menu at ${menu.top}, tabs end at ${tabs.bottom}`);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }

  const wide = await openPage(program.origin, WIDE);
  try {
    await viewerReady(wide.page);
    await pickFromMenu(wide.page, 'weekdays-207');
    await waitForExit(wide.page, '207');
    await wide.page.waitForTimeout(300);
    assert.equal(await wide.page.evaluate(() => window.scrollY), 0);
    assert.equal(await wide.page.evaluate(() => document.documentElement.classList.contains('top-folded')), false);
    await shot(wide.page, 'wide-picked-1280');
    assert.deepEqual(wide.errors, []);
  } finally {
    await wide.context.close();
  }
});
