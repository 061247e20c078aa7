// A sheet saved in the console reaches the drivers: the public site (the service's own origin, where a
// driver's browser and the app shell load the catalog from) shows the new time in the sheet, and the
// tram of that duty stands on the map where the new time puts it.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { REPO_ROOT, makeWebRoot, startProgram, launchBrowser, newHostContext } from '../support/browser.mjs';
import { compileEvents, stateAt } from '../../web/js/schedule.js';
import { lineY, COLORS } from '../../web/js/map.js';
import { hm } from '../../web/js/time.js';
import { loadShipped } from '../pages/fixtures/real-sheets.mjs';
import { screenshot } from './admin-pages.mjs';

const SERVICE_BINARY = process.env.NIVO_SERVICE_BINARY || path.join(REPO_ROOT, 'build', 'nivo-lm2-service');
const missing = existsSync(SERVICE_BINARY) ? false : 'the service is not built yet';

const ADMIN = { name: 'admin', password: 'Passw0rd1', admin: true };
// Second trip of exit 203: the Monolit time moves from 07:33 to 07:38. At 07:35 the old sheet has the
// tram past Monolit towards VGTZ, the new one still between Dvorets Sporta and Monolit.
const EDIT = { row: 1, cell: 3, before: '7.33', after: '7.38' };
const MOMENT = '07:35';
const MOSCOW_MOMENT = new Date(`2026-03-23T${MOMENT}:00+03:00`); // a Monday
const LINE_X = 132;

const hexRgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const near = (pixel, rgb) => Math.max(...rgb.map((value, i) => Math.abs(value - pixel[i]))) <= 12;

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

async function saveEditInConsole() {
  const context = await newHostContext(browser, 'browser');
  try {
    const page = await context.newPage();
    await page.goto(`${program.origin}admin/index.html`);
    const form = page.locator('#login-form');
    await form.getByLabel('Имя').fill(ADMIN.name);
    await form.getByLabel('Пароль').fill(ADMIN.password);
    await form.getByRole('button', { name: 'Войти' }).click();
    await page.locator('.sheet-item[data-id="weekdays-203"]').getByRole('button', { name: 'Изменить' }).click();
    const cell = page.locator(`#schedule-editor input[data-row="${EDIT.row}"][data-cell="${EDIT.cell}"]`);
    assert.equal(await cell.inputValue(), EDIT.before);
    await cell.fill(EDIT.after);
    await page.getByRole('button', { name: 'Сохранить на сайт' }).click();
    await page.locator('#schedule-editor').waitFor({ state: 'hidden' });
    assert.equal(await page.locator('#schedules-error').isHidden(), true);
  } finally {
    await context.close();
  }
}

// Canvas pixel at CSS coordinates of the map.
const mapPixel = (page, x, y) => page.evaluate(([px, py]) => {
  const canvas = document.getElementById('map');
  const ratio = canvas.width / parseFloat(canvas.style.width);
  return Array.from(canvas.getContext('2d').getImageData(Math.floor(px * ratio), Math.floor(py * ratio), 1, 1).data);
}, [x, y]);

test('a saved time reaches the public site: the sheet shows it and the tram runs by it', { skip: missing }, async () => {
  await saveEditInConsole();

  const { stops, byId } = loadShipped();
  const published = await (await fetch(`${service.origin}/data/weekdays/203.json`)).json();
  const at = hm(MOMENT);
  const oldS = stateAt(stops, byId('weekdays-203').events, at).s;
  const newS = stateAt(stops, compileEvents(stops, published.events), at).s;
  assert.ok(Math.abs(lineY(newS) - lineY(oldS)) > 40, `the edit moves the tram at ${MOMENT}: ${oldS} → ${newS}`);

  const context = await newHostContext(browser, 'browser', { timezoneId: 'Europe/Moscow' });
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.clock.setFixedTime(MOSCOW_MOMENT);
    await page.goto(`${service.origin}/`);
    await page.waitForFunction(() => document.querySelector('#sheet .sheet-meta b')?.textContent === '203');
    assert.equal(await page.textContent('#clock'), `${MOMENT}:00`);

    const cell = page.locator(`#sheet tbody tr:nth-child(${EDIT.row + 1}) td:nth-child(${EDIT.cell + 1})`);
    assert.equal((await cell.textContent()).trim(), EDIT.after);

    // Seven pixels left of a marker's centre is clear of its arrow.
    const selected = hexRgb(COLORS.selected);
    await page.waitForFunction(() => document.getElementById('map').width > 0);
    const atNew = await mapPixel(page, LINE_X - 7, lineY(newS));
    const atOld = await mapPixel(page, LINE_X - 7, lineY(oldS));
    await screenshot(page, 'sheet-publish-viewer', { fullPage: false });
    assert.ok(near(atNew, selected), `the selected tram where the new time puts it: rgb(${atNew.slice(0, 3)})`);
    assert.ok(!near(atOld, selected), `nothing selected where the old time put it: rgb(${atOld.slice(0, 3)})`);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
