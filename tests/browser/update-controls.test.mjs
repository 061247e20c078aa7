// The version label, update button and dialogs in the three hosts, with doubles of the hosts' bridges.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startViewer } from '../support/browser.mjs';
import { openViewer, axeFindings, PUBLIC } from './viewer-fixture15.mjs';

let viewer;
before(async () => {
  viewer = await startViewer();
});
after(async () => {
  await viewer?.close();
});

// The desktop program's bridge: check answers at once, apply waits for the test.
function desktopBridge() {
  const bridge = { checks: 0, applies: 0, listeners: [], update: true, checkFails: false, checkThrows: false };
  window.__bridge = bridge;
  window.nivoDesktop = {
    check() {
      bridge.checks++;
      if (bridge.checkThrows) throw new Error('gone');
      return bridge.checkFails ? Promise.reject(new Error('no network')) : Promise.resolve({ update: bridge.update, files: bridge.files, remote: bridge.remote });
    },
    apply() {
      bridge.applies++;
      return new Promise((resolve, reject) => { bridge.finish = { resolve, reject }; });
    },
    onProgress(fn) {
      bridge.listeners.push(fn);
      return () => { bridge.listeners = bridge.listeners.filter((listener) => listener !== fn); };
    },
  };
}

const json = (body) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
const publicVersion = (url) => (url.endsWith('/download/version.json') ? json({ versionName: '2.5' }) : null);

const buttonState = (page) => page.evaluate(() => {
  const button = document.getElementById('update-btn');
  return {
    text: button.textContent,
    shown: getComputedStyle(button).display !== 'none',
    disabled: button.disabled,
    due: button.classList.contains('is-due'),
    busy: button.classList.contains('is-busy'),
    progress: button.style.getPropertyValue('--update-progress'),
    dialog: !document.getElementById('update-modal').hidden,
    status: document.getElementById('update-status').textContent,
    bar: document.getElementById('update-bar-fill').style.width,
    fallback: document.getElementById('update-fallback').hidden ? null : document.getElementById('update-fallback').textContent,
  };
});

test('desktop: the bridge offers new pages; two quick clicks start one update; progress, then a failure offers the download', async () => {
  const { page, errors, close } = await openViewer(viewer, { host: 'desktop', init: desktopBridge, publicSite: publicVersion });
  try {
    await page.waitForFunction(() => document.getElementById('update-btn').classList.contains('is-due'));
    assert.equal(await page.textContent('#app-version'), 'v.2.5', 'version from the public site after the local 502');
    let state = await buttonState(page);
    assert.deepEqual([state.text, state.shown, state.disabled, state.busy, state.fallback], ['Обновить', true, false, false, null]);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('desktop-app')), true);
    assert.equal(await page.isHidden('#update-modal .update-url'), true);

    await page.evaluate(() => { const b = document.getElementById('update-btn'); b.click(); b.click(); });
    assert.equal(await page.evaluate(() => window.__bridge.applies), 1);
    state = await buttonState(page);
    assert.deepEqual([state.text, state.busy, state.disabled, state.dialog, state.status, state.progress], ['0%', true, true, true, 'Загрузка 0%', '0']);

    await page.evaluate(() => window.__bridge.listeners.forEach((fn) => fn(40)));
    state = await buttonState(page);
    assert.deepEqual([state.text, state.progress, state.status, state.bar], ['40%', '40', 'Загрузка 40%', '40%']);
    await page.evaluate(() => window.__bridge.listeners.forEach((fn) => fn(100)));
    assert.equal((await buttonState(page)).status, 'Открываю новую версию');
    // A check while busy changes nothing.
    await page.evaluate(() => window.__nivoCheckUpdate());
    assert.equal((await buttonState(page)).text, '100%');

    await page.evaluate(() => window.__bridge.finish.reject(new Error('Файл повреждён')));
    await page.waitForFunction(() => document.getElementById('update-btn').textContent === 'Скачать');
    state = await buttonState(page);
    assert.deepEqual([state.busy, state.disabled, state.dialog, state.status, state.bar, state.fallback], [false, false, true, 'Файл повреждён', '0%', 'скачать программу для Windows']);
    assert.equal(await page.evaluate(() => window.__bridge.listeners.length), 0, 'progress no longer listened to');
    assert.deepEqual(await axeFindings(page), []);

    // The fallback hands the program's archive to the window host, which opens the system browser.
    const request = page.waitForRequest((r) => r.url().endsWith('/download/nivo-lm2-windows.zip'));
    await page.click('#update-fallback');
    assert.equal(new URL((await request).url()).origin, new URL(viewer.origin).origin);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('desktop: a check that rejects or throws leaves the button as it was and shows no error', async () => {
  for (const flag of ['checkFails', 'checkThrows']) {
    const init = `(${desktopBridge})(); window.__bridge.${flag} = true;`;
    const { page, errors, close } = await openViewer(viewer, { host: 'desktop', init, publicSite: publicVersion });
    try {
      await page.waitForFunction(() => window.__bridge.checks > 0);
      await page.waitForTimeout(200);
      const state = await buttonState(page);
      assert.deepEqual([state.shown, state.due, state.disabled, state.dialog], [false, false, true, false], flag);
      assert.deepEqual(errors, [], flag);
    } finally {
      await close();
    }
  }
});

test('desktop: timetables alone install without the button or a dialog, once, and the catalog reloads in place', async () => {
  const init = `(${desktopBridge})(); Object.assign(window.__bridge, { files: ['data/weekdays/203.json'], remote: 'r1' });`;
  const { page, errors, close } = await openViewer(viewer, { host: 'desktop', init, publicSite: publicVersion });
  try {
    await page.waitForFunction(() => window.__bridge.applies === 1);
    const quiet = async (what) => {
      const state = await buttonState(page);
      assert.deepEqual([state.shown, state.due, state.dialog], [false, false, false], what);
    };
    await quiet('while installing');
    // Refused or failed: nothing shows, the next check tries again.
    await page.evaluate(() => window.__bridge.finish.reject(new Error('Обновление уже идёт')));
    await page.waitForTimeout(200);
    await quiet('after a refusal');
    await page.evaluate(() => { window.__sameLoad = true; window.__nivoCheckUpdate(); });
    await page.waitForFunction(() => window.__bridge.applies === 2);

    const catalog = page.waitForRequest((r) => r.url().endsWith('/data/index.json?nivo-live=1'));
    const sheet = page.waitForRequest((r) => r.url().endsWith('/data/weekdays/203.json?nivo-live=1'));
    await page.evaluate(() => window.__bridge.finish.resolve({ ok: true }));
    await Promise.all([catalog, sheet]);
    await quiet('after the install');
    // The same set again (a file the program's own set lacks stays listed): not installed twice.
    await page.evaluate(() => window.__nivoCheckUpdate());
    await page.waitForFunction(() => window.__bridge.checks >= 3);
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__bridge.applies), 2);
    assert.equal(await page.evaluate(() => window.__sameLoad), true, 'no full reload');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('desktop: download links open the public site; the dialog closes on its backdrop', async () => {
  // The public site lists the Windows archive only: the program itself has no packages.
  const publicSite = (url) => (url.endsWith('/download/files.json')
    ? json({ files: [{ kind: 'windows', name: 'nivo-lm2-windows.zip', size: 1 }] })
    : publicVersion(url));
  const { page, publicRequests, close } = await openViewer(viewer, { host: 'desktop', init: desktopBridge, publicSite });
  try {
    await page.click('#apk-btn');
    assert.equal(await page.isVisible('#apk-modal'), true);
    await page.waitForSelector('#apk-modal [data-download="windows"]:not([hidden])');
    assert.equal(await page.isHidden('#apk-modal [data-download="apk"]'), true);
    await page.mouse.click(5, 5);
    assert.equal(await page.isVisible('#apk-modal'), false);
    await page.click('#apk-btn');
    const navigation = page.waitForRequest((r) => r.url().includes('nivo-lm2-windows.zip'));
    await page.click('text=скачать для Windows');
    assert.equal((await navigation).url(), `${PUBLIC}/download/nivo-lm2-windows.zip`);
    assert.ok(publicRequests.includes(`${PUBLIC}/download/nivo-lm2-windows.zip`));
  } finally {
    await close();
  }
});

// The mobile shell's bridge; installed build 5 with no name of its own.
function appBridge() {
  const calls = [];
  window.__calls = calls;
  window.NivoApp = {
    isStoreBuild: () => false,
    getVersionCode: () => 5,
    getVersionName: () => '',
    startUpdate: () => { calls.push('startUpdate'); if (window.__startFails) throw new Error('old shell'); },
    openDownload: () => { calls.push('openDownload'); },
  };
}

async function withVersion(context, body) {
  await context.route('**/download/version.json', (route) => route.fulfill(json(body)));
}

test('mobile shell: a newer build is offered; installer progress -2, -1 and 100', async () => {
  const opened = await openViewer(viewer, { host: 'app', init: appBridge });
  const { page, context, close } = opened;
  try {
    await withVersion(context, { versionCode: 7, versionName: '1.7', names: { 5: '1.5' } });
    await page.evaluate(() => window.__nivoCheckUpdate());
    await page.waitForFunction(() => document.getElementById('update-btn').classList.contains('is-due'));
    assert.equal(await page.textContent('#app-version'), 'v.1.5');
    assert.equal(await page.textContent('#app-version-next'), 'v.1.7');
    let state = await buttonState(page);
    assert.deepEqual([state.text, state.shown, state.disabled], ['Обновить', true, false]);
    assert.equal(state.status, 'Доступна версия 1.7');

    await page.click('#update-btn');
    assert.deepEqual(await page.evaluate(() => window.__calls), ['startUpdate']);
    state = await buttonState(page);
    assert.deepEqual([state.text, state.busy, state.dialog], ['0%', true, true]);

    await page.evaluate(() => window.__nivoUpdate(55));
    assert.deepEqual((({ text, status, bar }) => [text, status, bar])(await buttonState(page)), ['55%', 'Загрузка 55%', '55%']);
    await page.evaluate(() => window.__nivoUpdate(-2));
    const denied = await buttonState(page);
    assert.match(denied.status, /^Разрешите установку/);
    assert.deepEqual([denied.text, denied.busy, denied.disabled], ['Скачать', false, false]);
    await page.evaluate(() => window.__nivoUpdate(-1));
    const failed = await buttonState(page);
    assert.equal(failed.status, 'Не удалось скачать обновление. Скачайте файл в браузере и установите его.');
    await page.evaluate(() => window.__nivoUpdate(100));
    state = await buttonState(page);
    assert.deepEqual([state.text, state.busy, state.disabled, state.bar], ['Установка', false, false, '100%']);
    assert.equal(state.status, 'Должно открыться окно установки. Если его нет, скачайте файл в браузере.');

    await page.click('#update-fallback');
    assert.deepEqual(await page.evaluate(() => window.__calls), ['startUpdate', 'openDownload']);
  } finally {
    await close();
  }
});

test('mobile shell: a start that fails offers the manual download', async () => {
  const { page, context, close } = await openViewer(viewer, { host: 'app', init: `(${appBridge})(); window.__startFails = true;` });
  try {
    await withVersion(context, { versionCode: 9, versionName: '1.9' });
    await page.evaluate(() => window.__nivoCheckUpdate());
    await page.waitForFunction(() => document.getElementById('update-btn').classList.contains('is-due'));
    await page.click('#update-btn');
    const state = await buttonState(page);
    assert.equal(state.status, 'Кнопка не смогла запустить загрузку. Скачайте файл в браузере и установите его.');
    assert.deepEqual([state.text, state.disabled, state.dialog], ['Скачать', false, true]);
  } finally {
    await close();
  }
});

test('plain browser: the published version shows, the update button never does', async () => {
  const { page, context, close } = await openViewer(viewer);
  try {
    await withVersion(context, { versionCode: 999, versionName: 'v3.0' });
    await page.evaluate(() => window.__nivoCheckUpdate());
    await page.waitForFunction(() => !document.getElementById('app-version').hidden);
    assert.equal(await page.textContent('#app-version'), 'v.3.0');
    const state = await buttonState(page);
    assert.deepEqual([state.shown, state.due], [false, false]);
  } finally {
    await close();
  }
});

test('the about dialog: opens from the version, closes on Escape (kept from other handlers) and on the back hook', async () => {
  const { page, context, close } = await openViewer(viewer, { host: 'app', init: appBridge });
  try {
    await withVersion(context, { versionCode: 5, versionName: '1.5', names: { 5: '1.5' } });
    await page.evaluate(() => window.__nivoCheckUpdate());
    await page.waitForFunction(() => !document.getElementById('app-version').hidden);
    await page.evaluate(() => {
      window.__escapes = 0;
      document.addEventListener('keydown', (event) => { if (event.key === 'Escape') window.__escapes++; });
    });
    await page.click('#app-version');
    assert.equal(await page.textContent('#about-modal [data-about-version]'), 'Версия v.1.5');
    assert.match(await page.textContent('#about-modal'), /Программа создана любителями удобства/);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#about-modal'), false);
    assert.equal(await page.evaluate(() => window.__escapes), 0);

    await page.click('#app-version');
    const chatOpenBefore = await page.evaluate(() => !document.getElementById('chat-modal').hidden);
    assert.equal(await page.evaluate(() => window.__nivoBack()), 1);
    assert.equal(await page.isVisible('#about-modal'), false);
    assert.equal(await page.evaluate(() => !document.getElementById('chat-modal').hidden), chatOpenBefore, 'the chat is not touched');
    assert.equal(await page.evaluate(() => window.__nivoBack()), 0, 'nothing left to close');
  } finally {
    await close();
  }
});
