// The duty sheet in Chromium: rendered structure, the styles it relies on, and the moving highlight.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openView } from '../sheet-view/harness.mjs';

let server;
let chromium;
before(async () => {
  server = await startServer();
  chromium = await launchBrowser();
});
after(async () => {
  await chromium?.close();
  await server?.close();
});

async function view(query, viewport) {
  const opened = await openView(chromium.browser, server.origin, query, viewport);
  return opened;
}

// What a rendered cell looks like: classes, colspan and text, by its data-cell key.
function cellsOf(page, keys) {
  return page.evaluate((wanted) => Object.fromEntries(wanted.map((key) => {
    const cell = document.querySelector(`#sheet [data-cell="${key}"]`);
    return [key, cell && { cls: cell.className, span: cell.colSpan, text: cell.textContent }];
  })), keys);
}

const sheetCols = (page) => page.evaluate(() => document.getElementById('sheet').style.getPropertyValue('--sheet-cols'));
const nowKeys = (page) => page.evaluate(() => [...document.querySelectorAll('#sheet .now')].map((cell) => cell.dataset.cell));

test('a line-route sheet: head, meta, column heads and cell shapes', async () => {
  const { page, errors, close } = await view({ sheet: 'weekdays-203', at: '05:00' });
  try {
    assert.equal(await sheetCols(page), '8');
    const head = await page.evaluate(() => ({
      depot: document.querySelector('.sheet-depot').textContent,
      title: [...document.querySelectorAll('.sheet-title > div')].map((d) => d.textContent),
      route: document.querySelector('.sheet-route').textContent,
      meta: [...document.querySelectorAll('.sheet-meta > div')].map((d) => d.textContent),
      full: [...document.querySelectorAll('thead .col-full')].map((s) => s.textContent),
      short: [...document.querySelectorAll('thead .col-short')].map((s) => s.textContent),
      rows: [...document.querySelectorAll('tbody tr')].map((r) => r.dataset.row),
    }));
    assert.deepEqual(head, {
      depot: 'Депо № 5',
      title: ['Будни с 23 марта 2026 г.', 'Расписание'],
      route: 'Маршрут ЛМ-2',
      meta: ['Поезд № 203', 'Выход в 5.40', 'Время прибытия 12.40', 'Пункт начала движения Б'],
      full: ['Ельшанка', 'Пионерская', 'Двор. Спорт', 'стад. «Монолит»', 'ВГТЗ', 'стад. «Монолит»', 'Двор. Спорт', 'пл. Ленина'],
      short: ['Ельш.', 'Пион.', 'Дв. сп.', 'Монол.', 'ВГТЗ', 'Монол.', 'Дв. сп.', 'Ленина'],
      rows: ['0', '1', '2', '3'],
    });
    assert.deepEqual(await cellsOf(page, ['0-0', '0-1', '0-2', '1-4', '2-4', '3-4', '3-6']), {
      '0-0': { cls: 'note', span: 4, text: 'из депо на Монолит' },
      '0-1': { cls: 'time split', span: 1, text: '6.06:12' },
      '0-2': { cls: 'time', span: 1, text: '6.22' },
      '1-4': { cls: 'time split', span: 1, text: '7.46:52' },
      '2-4': { cls: 'time split mark-lunch', span: 1, text: '9.19:29' },
      '3-4': { cls: 'time split mark-change', span: 1, text: '11.25:33' },
      '3-6': { cls: 'empty', span: 2, text: 'в депо' },
    });
    const spans = await page.evaluate(() => [...document.querySelectorAll('[data-cell="0-1"] span')].map((s) => `${s.className}=${s.textContent}`));
    assert.deepEqual(spans, ['t-a=6.06', 't-sep=:', 't-b=12']);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a route-13 sheet sets six columns; the lunch summary and the empty view clear them', async () => {
  const { page, close } = await view({ sheet: 'weekdays-r13-209', at: '05:00' });
  try {
    assert.equal(await sheetCols(page), '6');
    const banner = await page.evaluate(() => {
      const row = document.querySelector('tr[data-row="2"]');
      return { cls: row.className, span: row.cells[0].colSpan, text: row.textContent, shortHeads: [...document.querySelectorAll('.col-short')].map((s) => s.textContent) };
    });
    assert.deepEqual(banner, {
      cls: 'banner mark-change', span: 6, text: 'смена на остановке',
      shortHeads: ['Матрос.', 'Триумф.', 'Металл.', 'Монолит', 'Металл.', 'Триумф.'],
    });

    await page.evaluate(() => window.sheetView.show('weekdays-lunches', 36000));
    assert.equal(await sheetCols(page), '');
    const lunch = await page.evaluate(() => ({
      article: document.querySelector('#sheet article').className,
      title: [...document.querySelectorAll('.sheet-title > div')].map((d) => d.textContent),
      route: document.querySelector('.sheet-route').textContent,
      box: document.querySelector('.sheet-lunches').className,
      sections: [...document.querySelectorAll('.sheet-lunches h3')].map((h) => h.textContent),
      marked: [...document.querySelectorAll('.sheet-lunches td.mark-lunch')].map((td) => td.textContent),
      empty: document.querySelectorAll('.sheet-lunches td.empty').length,
      heads: [...document.querySelectorAll('.lunch-section:first-child th')].map((th) => th.textContent),
    }));
    assert.deepEqual(lunch, {
      article: 'sheet sheet-note',
      title: ['Будни', 'Обеды'],
      route: 'ЛМ и ЛМ-2',
      box: 'sheet-scroll sheet-lunches',
      sections: ['Обеды ЛМ-2', 'Обеды ЛМ'],
      marked: ['09.19/9.29-10.03'],
      empty: 2,
      heads: ['Выход', '1 смена', 'Выход', '2 смена'],
    });

    await page.evaluate(() => window.sheetView.show('weekdays-r13-209', 36000));
    assert.equal(await sheetCols(page), '6');
    await page.evaluate(() => window.sheetView.modules.renderEmpty(document.getElementById('sheet'), 'Нет расписаний маршрута 13'));
    assert.equal(await sheetCols(page), '');
    assert.equal(await page.evaluate(() => document.querySelector('#sheet article.sheet > p.sheet-empty').textContent), 'Нет расписаний маршрута 13');
  } finally {
    await close();
  }
});

test('a relief sheet: banner and handover rows, marks and escaped notes', async () => {
  const { page, close } = await view({ sheet: 'weekdays-916p', at: '05:00' });
  try {
    const rows = await page.evaluate(() => [...document.querySelectorAll('#sheet tbody tr')].map((row) => ({
      cls: row.className,
      first: { cls: row.cells[0].className, span: row.cells[0].colSpan, text: row.cells[0].textContent, key: row.cells[0].dataset.cell ?? null },
      keys: [...row.querySelectorAll('[data-cell]')].map((cell) => cell.dataset.cell),
    })));
    assert.deepEqual(rows[0], { cls: 'banner mark-lunch', first: { cls: 'note', span: 8, text: 'забирает вагон у 209 поезда', key: null }, keys: [] });
    assert.deepEqual(rows[1], {
      cls: 'handover', first: { cls: 'note mark-lunch', span: 4, text: 'забирает вагон у 915 поезда', key: null },
      keys: ['1-0', '1-1', '1-2', '1-3'],
    });
    assert.equal(rows[4].cls, 'banner mark-');
    assert.equal(rows[5].first.text, '<b>разметка</b> & "кавычки"');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#sheet b b, #sheet td b').length), 0);
    assert.deepEqual(await cellsOf(page, ['1-0', '1-1', '2-5', '5-0', '6-4', '6-6']), {
      '1-0': { cls: 'time split mark-lunch', span: 1, text: '7.11:17' },
      '1-1': { cls: 'time', span: 1, text: '7.27' },
      '2-5': { cls: 'note mark-lunch', span: 3, text: 'отдаёт вагон 209п' },
      '5-0': { cls: 'time split', span: 1, text: '16.16:22' },
      '6-4': { cls: 'time split mark-change', span: 1, text: '17.53:18.00' },
      '6-6': { cls: 'empty', span: 2, text: '—' },
    });
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.sheet-meta b')].map((b) => b.textContent)),
      ['916п', '7.11, 16.16', '9.29, 18.20', 'Б, Б']);
  } finally {
    await close();
  }
});

test('the highlight follows the rules at chosen seconds', async () => {
  const { page, close } = await view({ sheet: 'weekdays-203', at: '05:00' });
  try {
    const cases = [
      ['weekdays-203', '05:59:59', []],
      ['weekdays-203', '06:06:00', ['0-1']],
      ['weekdays-203', '06:11:00', ['0-1']],
      ['weekdays-203', '06:57:00', ['0-4']],
      ['weekdays-203', '09:25:00', ['2-4']],
      ['weekdays-203', '09:41:00', ['2-4']],
      ['weekdays-203', '09:41:01', []],
      ['weekdays-203', '10:03:00', ['2-5']],
      ['weekdays-203', '11:55:00', ['3-5']],
      ['weekdays-203', '11:55:01', []],
      ['weekdays-916p', '07:12:00', ['1-0']],
      ['weekdays-916p', '16:17:00', ['5-0']],
      ['weekdays-r13-904n', '00:02:00', ['4-5']],
      ['weekdays-r13-904n', '23:51:00', ['4-2']],
      ['weekdays-lunches', '10:00:00', []],
    ];
    for (const [id, at, expected] of cases) {
      const [h, m, s] = at.split(':').map(Number);
      await page.evaluate(([sheet, sec]) => window.sheetView.show(sheet, sec), [id, h * 3600 + m * 60 + s]);
      assert.deepEqual(await nowKeys(page), expected, `${id} at ${at}`);
    }
    // moving the highlight without re-rendering leaves one outlined cell
    await page.evaluate(() => window.sheetView.show('weekdays-203', 6 * 3600 + 7 * 60));
    await page.evaluate(() => {
      const { modules, state } = window.sheetView;
      modules.highlightTable(document.getElementById('sheet'), state.sheet, 7 * 3600 + 15 * 60);
    });
    assert.deepEqual(await nowKeys(page), ['1-1']);
    // the same second again after the sheet is rendered anew outlines the new cell
    await page.evaluate(() => {
      const { modules, state } = window.sheetView;
      const root = document.getElementById('sheet');
      modules.renderTable(root, state.sheet);
      modules.highlightTable(root, state.sheet, 7 * 3600 + 15 * 60);
    });
    assert.deepEqual(await nowKeys(page), ['1-1']);
  } finally {
    await close();
  }
});

test('the outlined cell and the marks are styled; compact layouts swap the column heads', async () => {
  const wide = await view({ sheet: 'weekdays-203', at: '09:25' });
  try {
    const look = await wide.page.evaluate(() => {
      const now = getComputedStyle(document.querySelector('#sheet .now'));
      const change = getComputedStyle(document.querySelector('[data-cell="3-4"]'));
      return {
        now: [now.backgroundColor, now.outlineColor, now.outlineWidth, now.outlineOffset],
        change: [change.backgroundColor, change.fontWeight],
        empty: getComputedStyle(document.querySelector('[data-cell="3-6"]')).color,
        short: getComputedStyle(document.querySelector('.col-short')).display,
        full: getComputedStyle(document.querySelector('.col-full')).display,
      };
    });
    assert.deepEqual(look, {
      now: ['rgb(255, 210, 173)', 'rgb(255, 122, 26)', '3px', '-3px'],
      change: ['rgb(244, 199, 194)', '800'],
      empty: 'rgb(136, 136, 136)',
      short: 'none',
      full: 'inline',
    });
  } finally {
    await wide.close();
  }
  const narrow = await view({ sheet: 'weekdays-r13-209', at: '06:26' }, { width: 390, height: 844 });
  try {
    const look = await narrow.page.evaluate(() => {
      const table = document.querySelector('.sheet-table');
      const widths = [...table.querySelectorAll('thead th')].map((th) => th.getBoundingClientRect().width);
      return {
        layout: getComputedStyle(table).tableLayout,
        short: getComputedStyle(document.querySelector('.col-short')).display,
        full: getComputedStyle(document.querySelector('.col-full')).display,
        sep: getComputedStyle(document.querySelector('.split .t-sep')).display,
        second: getComputedStyle(document.querySelector('.split .t-b')).color,
        spread: Math.max(...widths) - Math.min(...widths),
        fits: table.getBoundingClientRect().width <= document.querySelector('.sheet-scroll').clientWidth + 0.5,
      };
    });
    assert.deepEqual(look, { layout: 'fixed', short: 'inline', full: 'none', sep: 'none', second: 'rgb(68, 68, 68)', spread: look.spread, fits: true });
    assert.ok(look.spread < 1, `equal columns, spread ${look.spread}`);
  } finally {
    await narrow.close();
  }
  // the mobile app shell takes the compact layout at any width
  const shell = await view({ sheet: 'weekdays-203', at: '09:25' });
  try {
    const look = await shell.page.evaluate(() => {
      document.documentElement.classList.add('app-shell');
      return {
        layout: getComputedStyle(document.querySelector('.sheet-table')).tableLayout,
        short: getComputedStyle(document.querySelector('.col-short')).display,
        full: getComputedStyle(document.querySelector('.col-full')).display,
      };
    });
    assert.deepEqual(look, { layout: 'fixed', short: 'inline', full: 'none' });
  } finally {
    await shell.close();
  }
});
