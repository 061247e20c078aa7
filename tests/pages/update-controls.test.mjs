import test from 'node:test';
import assert from 'node:assert/strict';
import {
  versionText, setVersion, publicLink, desktopProgressStep, mobileUpdateStep, versionCodeOf,
  isDataOnlyUpdate, manifestRevision,
} from '../../web/js/update-controls.js';
import { PUBLIC_ORIGIN } from '../../web/js/settings.js';

test('setVersion shows "v." names and hides empty ones', () => {
  const cases = [
    ['1.4.2', 'v.1.4.2'], ['v1.4', 'v.1.4'], ['V2', 'v.2'], ['v.1.4', 'v.1.4'], ['V.1.4', 'V.1.4'],
    ['  3.0 ', 'v.3.0'], ['vv1', 'v.v1'], ['', ''], ['   ', ''], [null, ''], [undefined, ''],
  ];
  for (const [name, shown] of cases) {
    const element = { textContent: 'old', hidden: false };
    setVersion(element, name);
    assert.equal(element.textContent, shown, String(name));
    assert.equal(element.hidden, shown === '', String(name));
    assert.equal(versionText(name), shown);
  }
  assert.doesNotThrow(() => setVersion(null, '1'));
});

test('download links of the desktop program point at the public site', () => {
  assert.equal(PUBLIC_ORIGIN, 'https://lm2.nivo.example');
  assert.equal(publicLink('/download/nivo-lm2.apk'), 'https://lm2.nivo.example/download/nivo-lm2.apk');
  assert.equal(publicLink('download/x.zip'), 'https://lm2.nivo.example/download/x.zip');
  assert.equal(publicLink('https://cdn.example/a.zip'), 'https://cdn.example/a.zip');
  assert.equal(publicLink('http://127.0.0.1:47321/download/a.zip', 'https://o.example'), 'https://o.example/http://127.0.0.1:47321/download/a.zip');
});

test('desktop progress is clamped and says when the new pages open', () => {
  assert.deepEqual(desktopProgressStep(0), { text: '0%', progress: 0, detail: 'Загрузка 0%' });
  assert.deepEqual(desktopProgressStep('42'), { text: '42%', progress: 42, detail: 'Загрузка 42%' });
  assert.deepEqual(desktopProgressStep(-5), { text: '0%', progress: 0, detail: 'Загрузка 0%' });
  assert.deepEqual(desktopProgressStep(250), { text: '100%', progress: 100, detail: 'Открываю новую версию' });
  assert.deepEqual(desktopProgressStep('x'), { text: '0%', progress: 0, detail: 'Загрузка 0%' });
});

test('mobile installer progress: -2, other failures, 100 and plain progress', () => {
  assert.match(mobileUpdateStep(-2).manual, /^Разрешите установку из этого приложения в настройках Android/);
  assert.equal(mobileUpdateStep('-1').manual, 'Не удалось скачать обновление. Скачайте файл в браузере и установите его.');
  assert.notEqual(mobileUpdateStep(-2).manual, mobileUpdateStep(-1).manual);
  assert.deepEqual(mobileUpdateStep(100), {
    text: 'Установка', progress: 100, detail: 'Должно открыться окно установки. Если его нет, скачайте файл в браузере.', done: true,
  });
  assert.equal(mobileUpdateStep(130).done, true);
  assert.deepEqual(mobileUpdateStep(37), { text: '37%', progress: 37, detail: 'Загрузка 37%' });
  assert.equal(mobileUpdateStep('soon'), null);
});

test('a version code that is missing or not a number counts as 0', () => {
  assert.equal(versionCodeOf({ versionCode: 41 }), 41);
  assert.equal(versionCodeOf({ versionCode: '7' }), 7);
  assert.equal(versionCodeOf({ versionCode: 'x' }), 0);
  assert.equal(versionCodeOf({}), 0);
  assert.equal(versionCodeOf(null), 0);
});

test('only an update of timetables alone is installed without the button', () => {
  const cases = [
    [{ update: true, files: ['data/weekdays/203.json'] }, true],
    [{ update: true, files: ['data/index.json', 'data/weekends/203.json'] }, true],
    [{ update: true, files: ['data/index.json', 'js/schedule.js'] }, false],
    [{ update: true, files: ['index.html'] }, false],
    [{ update: true, files: [] }, false],
    [{ update: true }, false],
    [{ update: false, files: ['data/weekdays/203.json'] }, false],
    [{ update: 'true', files: ['data/weekdays/203.json'] }, false],
    [{ update: true, files: ['data/../js/app.js'] }, false],
    [{ update: true, files: ['database.json'] }, false],
    [{ update: true, files: [7] }, false],
    [null, false],
  ];
  for (const [result, quiet] of cases) assert.equal(isDataOnlyUpdate(result), quiet, JSON.stringify(result));
});

test('a manifest revision is its string "revision" or nothing', () => {
  assert.equal(manifestRevision({ revision: 'ab12', files: {} }), 'ab12');
  for (const manifest of [{}, { revision: 5 }, null, 'ab12', []]) assert.equal(manifestRevision(manifest), '');
});
