import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startViewer, newHostContext } from '../support/browser.mjs';

let viewer;
before(async () => {
  // A controller that never finishes starting.
  viewer = await startViewer({ files: { 'js/app.js': 'window.__started = true;' } });
});
after(async () => {
  await viewer?.close();
});

async function open(host = 'browser') {
  const context = await newHostContext(viewer.browser, host);
  const page = await context.newPage();
  await page.goto(viewer.origin);
  return { context, page };
}

test('the boot screen covers the half-built page until the controller lifts it', async () => {
  const { context, page } = await open();
  try {
    await page.waitForFunction(() => window.__started === true);
    assert.equal(await page.evaluate(() => document.documentElement.className), 'booting');
    assert.equal(await page.isVisible('#boot-screen'), true);
    assert.equal(await page.locator('.app').evaluate((el) => getComputedStyle(el).visibility), 'hidden');
    const box = await page.locator('#boot-screen').boundingBox();
    assert.deepEqual(box, { x: 0, y: 0, width: 1280, height: 860 });
    await page.evaluate(() => document.documentElement.classList.remove('booting'));
    assert.equal(await page.isVisible('#boot-screen'), false);
    assert.equal(await page.locator('.app').evaluate((el) => getComputedStyle(el).visibility), 'visible');
  } finally {
    await context.close();
  }
});

test('the page shell carries the elements the modules look up', async () => {
  const { context, page } = await open();
  try {
    const shell = await page.evaluate(() => {
      const text = (id) => document.getElementById(id)?.textContent.trim();
      const attr = (id, name) => document.getElementById(id)?.getAttribute(name);
      return {
        title: document.title,
        lang: document.documentElement.lang,
        tabs: [...document.querySelectorAll('.picker-tabs [data-group]')].map((b) => [b.textContent, b.dataset.group, b.getAttribute('aria-expanded'), b.getAttribute('aria-controls')]),
        tablist: [document.querySelector('.picker-tabs').getAttribute('role'), document.querySelector('.picker-tabs').getAttribute('aria-label')],
        lineName: text('line-name'),
        swap: [attr('line-swap', 'title'), attr('line-swap', 'aria-label'), attr('line-swap', 'aria-pressed')],
        menu: [attr('schedule-menu', 'role'), document.getElementById('schedule-menu').hidden, document.getElementById('schedule-menu').className],
        dot: [document.getElementById('net-dot').className, attr('net-dot', 'title'), attr('net-dot', 'aria-label')],
        clock: [text('clock'), text('status'), text('next')],
        live: document.getElementById('live').checked,
        scrub: [attr('scrub', 'min'), attr('scrub', 'max'), attr('scrub', 'value'), attr('scrub', 'aria-label')],
        mapLabel: attr('map', 'aria-label'),
        dialogs: [...document.querySelectorAll('.auth-modal')].map((d) => `${d.id}:${d.hidden}`),
        hiddenAtStart: ['profile-btn', 'app-version', 'app-version-next', 'search-btn', 'chat-btn'].filter((id) => document.getElementById(id).hidden),
        buttons: [text('apk-btn'), text('update-btn'), text('login-btn'), text('search-btn')],
        admin: [document.querySelector('a[href="/admin/index.html"]').textContent, document.querySelector('a[href="/admin/index.html"]').title],
        sheet: document.getElementById('sheet').className,
        miniCal: attr('mini-cal', 'aria-label'),
        bootLabel: [attr('boot-screen', 'role'), attr('boot-screen', 'aria-label')],
      };
    });
    assert.deepEqual(shell, {
      title: 'График ЛМ-2',
      lang: 'ru',
      tabs: [['Будни', 'weekdays', 'false', 'schedule-menu'], ['Выходные', 'weekends', 'false', 'schedule-menu']],
      tablist: ['tablist', 'Тип дня'],
      lineName: 'лм/лм2',
      swap: ['Маршрут 13', 'Маршрут 13', 'false'],
      menu: ['listbox', true, 'menu'],
      dot: ['net-dot from-net', 'Загружено с сайта', 'Загружено с сайта'],
      clock: ['--:--:--', '—', '—'],
      live: true,
      scrub: ['0', '86399', '0', 'Прокрутка дня'],
      mapLabel: 'Схема остановок трамвая',
      dialogs: ['update-modal', 'about-modal', 'apk-modal', 'login-modal', 'profile-modal', 'profile-confirm-modal', 'search-modal', 'chat-modal'].map((id) => `${id}:true`),
      hiddenAtStart: ['profile-btn', 'app-version', 'app-version-next', 'search-btn', 'chat-btn'],
      buttons: ['Скачать', 'Обновить', 'Вход', 'Поиск'],
      admin: ['Админ', 'Админка'],
      sheet: 'sheet-wrap',
      miniCal: 'План выходов',
      bootLabel: ['status', 'Загрузка'],
    });
    // The menu shows only while it has the class "open".
    const menuDisplay = await page.evaluate(() => {
      const menu = document.getElementById('schedule-menu');
      menu.hidden = false;
      const closed = getComputedStyle(menu).display;
      menu.classList.add('open');
      return [closed, getComputedStyle(menu).display];
    });
    assert.deepEqual(menuDisplay, ['none', 'block']);
    // The update button shows only when offered, and only in a host that can install.
    const updateShown = await page.evaluate(() => {
      const button = document.getElementById('update-btn');
      const shown = () => getComputedStyle(button).display !== 'none';
      button.classList.add('is-due');
      const plain = shown();
      document.documentElement.classList.add('desktop-app');
      return [plain, shown()];
    });
    assert.deepEqual(updateShown, [false, true]);
  } finally {
    await context.close();
  }
});

test('the app shell class is set for the mobile user agent only', async () => {
  for (const [host, expected] of [['app', true], ['desktop', false], ['browser', false]]) {
    const { context, page } = await open(host);
    try {
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('app-shell')), expected, host);
      if (host === 'app') assert.equal(await page.isVisible('#apk-btn'), false);
    } finally {
      await context.close();
    }
  }
});

test('a page whose entry module cannot load is not left behind the boot screen', async () => {
  const context = await newHostContext(viewer.browser, 'desktop');
  try {
    const page = await context.newPage();
    // Whatever version suffix the page gives its entry module.
    await page.route((url) => url.pathname.endsWith('/js/app.js'), (route) => route.fulfill({ status: 404, body: 'Not found' }));
    await page.goto(viewer.origin);
    await page.waitForFunction(() => !document.documentElement.classList.contains('booting'), null, { timeout: 5000 });
    assert.equal(await page.isVisible('#boot-screen'), false);
    assert.equal(await page.evaluate(() => window.__started), undefined);
  } finally {
    await context.close();
  }
});
