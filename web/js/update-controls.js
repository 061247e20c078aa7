// The version label, the update button and the download and about dialogs, for all three hosts:
// the desktop program's bridge, the mobile shell's installer, and a plain browser.
import { PUBLIC_ORIGIN, STORE_PAGE_URL, ANDROID_DOWNLOAD_URL, CREDITS } from './settings.js';
import {
  downloadLinks, downloadListSources, DOWNLOADS_LOADING, DOWNLOADS_NONE, DOWNLOADS_FAILED,
} from './downloads.js';

export const UPDATE_CHECK_MS = 30000;
const DESKTOP_DETAIL = 'Можно обновить страницы без полной загрузки программы';
const DESKTOP_FAILED = 'Не удалось обновить страницы';
const START_FAILED = 'Кнопка не смогла запустить загрузку. Скачайте файл в браузере и установите его.';
const ALLOW_INSTALL = 'Разрешите установку из этого приложения в настройках Android, затем нажмите «Обновить» ещё раз. Либо скачайте файл в браузере.';
const DOWNLOAD_FAILED = 'Не удалось скачать обновление. Скачайте файл в браузере и установите его.';
const INSTALLING = 'Должно открыться окно установки. Если его нет, скачайте файл в браузере.';
const WINDOWS_DOWNLOAD_PATH = '/download/nivo-lm2-windows.zip';

export function versionText(name) {
  const text = String(name ?? '').trim();
  if (!text) return '';
  if (/^v\./i.test(text)) return text;
  return `v.${text.replace(/^v/i, '')}`;
}

export function setVersion(element, name) {
  if (!element) return;
  const text = versionText(name);
  element.textContent = text;
  element.hidden = !text;
}

// Download links in the desktop program open on the public site, never on the loopback origin.
export function publicLink(href, origin = PUBLIC_ORIGIN) {
  const text = String(href ?? '');
  if (/^https:\/\//i.test(text)) return text;
  return `${origin}${text.startsWith('/') ? '' : '/'}${text}`;
}

function clampPercent(value) {
  const number = Number(value);
  if (!Number.isFinite(number)) return 0;
  return Math.round(Math.min(100, Math.max(0, number)));
}

export function desktopProgressStep(value) {
  const percent = clampPercent(value);
  return { text: `${percent}%`, progress: percent, detail: percent >= 100 ? 'Открываю новую версию' : `Загрузка ${percent}%` };
}

// What the mobile installer's progress report does; null for a value that is not a number.
export function mobileUpdateStep(value) {
  const number = Number(value);
  if (!Number.isFinite(number)) return null;
  if (number === -2) return { manual: ALLOW_INSTALL };
  if (number < 0) return { manual: DOWNLOAD_FAILED };
  if (number >= 100) return { text: 'Установка', progress: 100, detail: INSTALLING, done: true };
  const percent = Math.round(number);
  return { text: `${percent}%`, progress: percent, detail: `Загрузка ${percent}%` };
}

// A page update that brings only timetables: installed at once, without the button.
export function isDataOnlyUpdate(result) {
  const files = result && Array.isArray(result.files) ? result.files : [];
  return result?.update === true && files.length > 0
    && files.every((file) => typeof file === 'string' && file.startsWith('data/') && !file.split('/').includes('..'));
}

// The revision of a page manifest ("/download/web.json"), or '' when it has none.
export function manifestRevision(manifest) {
  const revision = manifest && typeof manifest === 'object' ? manifest.revision : '';
  return typeof revision === 'string' ? revision : '';
}

export function versionCodeOf(document) {
  const code = Number(document?.versionCode);
  return Number.isFinite(code) ? code : 0;
}

// The mobile shell's bridge; a missing object or method, or one that throws, counts as absent.
function callApp(method, ...args) {
  try {
    const bridge = window.NivoApp;
    if (!bridge || typeof bridge[method] !== 'function') return { ok: false };
    return { ok: true, value: bridge[method](...args) };
  } catch {
    return { ok: false };
  }
}

async function readJson(url) {
  const response = await fetch(url, { cache: 'no-store' });
  if (!response.ok) throw new Error(`Ошибка ${response.status}`);
  return response.json();
}

// desktop: window.nivoDesktop as read once at page start, or undefined.
// onDataUpdate: called when newer timetables are in place, to show them without a reload.
export function initUpdateControls({ desktop, onDataUpdate } = {}) {
  const $ = (id) => document.getElementById(id);
  const root = document.documentElement;
  const button = $('update-btn');
  const updateModal = $('update-modal');
  const statusLine = $('update-status');
  const barFill = $('update-bar-fill');
  const fallback = $('update-fallback');
  const urlLine = updateModal?.querySelector('.update-url');
  const label = $('app-version');
  const nextLabel = $('app-version-next');
  const apkModal = $('apk-modal');
  const apkLink = apkModal?.querySelector('[data-download="apk"]');
  const windowsLink = apkModal?.querySelector('[data-download="windows"]');
  const downloadNote = apkModal?.querySelector('[data-download-note]');
  const aboutModal = $('about-modal');
  const aboutVersion = aboutModal?.querySelector('[data-about-version]');
  const credits = aboutModal?.querySelector('.about-credits');
  const openers = new Map();

  if (credits) credits.textContent = CREDITS;
  if (urlLine) urlLine.textContent = ANDROID_DOWNLOAD_URL;

  const busy = () => Boolean(button && button.classList.contains('is-busy'));
  let quietRevision = '';
  let installingQuietly = false;
  let seenRevision = '';
  const isStoreBuild = () => callApp('isStoreBuild').value === true;

  function showModal(modal) {
    if (!modal || !modal.hidden) return;
    openers.set(modal, document.activeElement);
    modal.hidden = false;
    modal.querySelector('button:not([hidden]), a[href]')?.focus();
  }

  function hideModal(modal) {
    if (!modal || modal.hidden) return;
    modal.hidden = true;
    const opener = openers.get(modal);
    openers.delete(modal);
    if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
  }

  function paintUpdate(text, progress, detail) {
    if (!button) return;
    button.classList.add('is-due');
    button.textContent = text;
    if (progress === undefined || progress === null) {
      button.classList.remove('is-busy');
      button.style.removeProperty('--update-progress');
    } else {
      button.classList.add('is-busy');
      button.style.setProperty('--update-progress', String(clampPercent(progress)));
    }
    if (statusLine) statusLine.textContent = detail || text;
    if (barFill) barFill.style.width = `${progress === undefined || progress === null ? 0 : clampPercent(progress)}%`;
  }

  function showManualDownload(detail) {
    paintUpdate('Скачать', undefined, detail);
    if (button) button.disabled = false;
    showModal(updateModal);
  }

  function hideUpdateOffer() {
    if (!button || busy()) return;
    button.classList.remove('is-due');
    button.disabled = true;
    setVersion(nextLabel, '');
  }

  async function desktopVersionName() {
    for (const url of ['/download/version.json', `${PUBLIC_ORIGIN}/download/version.json`]) {
      try {
        const name = String((await readJson(url))?.versionName ?? '').trim();
        if (name) return name;
      } catch {
        // The next address may answer.
      }
    }
    return '';
  }

  async function checkDesktop() {
    root.classList.add('desktop-app');
    if (fallback) fallback.hidden = true;
    if (urlLine) urlLine.hidden = true;
    const name = await desktopVersionName();
    if (name) setVersion(label, name);
    let result;
    try {
      result = await desktop.check();
    } catch {
      return;
    }
    if (busy()) return;
    if (isDataOnlyUpdate(result)) {
      // A set installed before may still list files the program's own set lacks: installed once.
      if (result.remote !== quietRevision) await installDataQuietly(result.remote);
      hideUpdateOffer();
      return;
    }
    if (result && result.update === true) {
      if (button) button.disabled = false;
      paintUpdate('Обновить', undefined, DESKTOP_DETAIL);
    } else {
      hideUpdateOffer();
    }
  }

  // No dialog, no button: a refusal ("Обновление уже идёт") or a failure waits for the next check.
  async function installDataQuietly(revision) {
    if (installingQuietly) return;
    installingQuietly = true;
    try {
      await desktop.apply();
      quietRevision = String(revision ?? '');
      announceData();
    } catch {
      // Tried again by the next check.
    } finally {
      installingQuietly = false;
    }
  }

  function announceData() {
    try {
      onDataUpdate?.();
    } catch {
      // The viewer's own trouble; the checks go on.
    }
  }

  // Without the desktop bridge the pages' source changes under the page (the program installs
  // timetables by itself, the site publishes a saved sheet): a new revision reloads the catalog.
  async function watchPageRevision() {
    if (document.visibilityState === 'hidden') return;
    let revision;
    try {
      revision = manifestRevision(await readJson('/download/web.json'));
    } catch {
      return;
    }
    if (!revision || revision === seenRevision) return;
    const first = !seenRevision;
    seenRevision = revision;
    if (!first) announceData();
  }

  async function checkElsewhere() {
    const store = isStoreBuild();
    // The Android link shows only when the download list names the package (below).
    if (store && apkLink) apkLink.hidden = true;
    for (const element of [urlLine, fallback]) if (element) element.hidden = store;
    let published;
    try {
      published = await readJson(store ? '/download/store.json' : '/download/version.json');
    } catch {
      return;
    }
    const name = String(published?.versionName ?? '').trim();
    if (!root.classList.contains('app-shell') || !window.NivoApp) {
      setVersion(label, name);
      hideUpdateOffer();
      return;
    }
    const installed = callApp('getVersionCode');
    if (!installed.ok) {
      setVersion(label, name);
      return;
    }
    const installedCode = Number(installed.value) || 0;
    const reported = callApp('getVersionName');
    let installedName = reported.ok ? String(reported.value ?? '').trim() : '';
    const names = published && typeof published.names === 'object' && published.names ? published.names : {};
    if (!installedName) installedName = String(names[String(installedCode)] ?? '').trim();
    setVersion(label, installedName);
    const code = versionCodeOf(published);
    if (code > installedCode && !busy()) {
      setVersion(nextLabel, name);
      if (button) button.disabled = false;
      paintUpdate('Обновить', undefined, `Доступна версия ${name || code}${store ? ' в RuStore' : ''}`);
    } else {
      hideUpdateOffer();
    }
  }

  function checkAppUpdate() {
    if (busy()) return Promise.resolve();
    if (desktop) return checkDesktop().catch(() => {});
    return Promise.all([checkElsewhere(), watchPageRevision()]).catch(() => {});
  }

  async function runDesktopUpdate() {
    if (!desktop || busy()) return;
    if (button) button.disabled = true;
    paintUpdate('0%', 0, 'Загрузка 0%');
    showModal(updateModal);
    let stopListening = null;
    try {
      stopListening = desktop.onProgress((value) => {
        const step = desktopProgressStep(value);
        paintUpdate(step.text, step.progress, step.detail);
      });
    } catch {
      stopListening = null;
    }
    try {
      await desktop.apply();
    } catch (error) {
      showManualDownload((error && error.message) || DESKTOP_FAILED);
      if (fallback) {
        fallback.textContent = 'скачать программу для Windows';
        fallback.hidden = false;
      }
    } finally {
      try {
        if (typeof stopListening === 'function') stopListening();
      } catch {
        // A bridge that cannot unsubscribe stops mattering with the next reload.
      }
    }
  }

  function openStorePage() {
    if (!callApp('openStore').ok) location.href = STORE_PAGE_URL;
  }

  function startMobileUpdate() {
    if (busy()) return;
    if (button) button.disabled = true;
    paintUpdate('0%', 0, 'Загрузка 0%');
    showModal(updateModal);
    if (!callApp('startUpdate').ok) showManualDownload(START_FAILED);
  }

  function onMobileProgress(value) {
    showModal(updateModal);
    const step = mobileUpdateStep(value);
    if (!step) return;
    if (step.manual) {
      showManualDownload(step.manual);
      return;
    }
    paintUpdate(step.text, step.progress, step.detail);
    if (step.done && button) {
      button.classList.remove('is-busy');
      button.disabled = false;
    }
  }

  function closeOnBackdrop(modal) {
    modal?.addEventListener('click', (event) => {
      if (event.target === modal || event.target.closest('[data-close]')) hideModal(modal);
    });
  }

  button?.addEventListener('click', () => {
    if (desktop) runDesktopUpdate();
    else if (isStoreBuild()) openStorePage();
    else startMobileUpdate();
  });

  fallback?.addEventListener('click', () => {
    if (desktop) location.href = WINDOWS_DOWNLOAD_PATH;
    else if (isStoreBuild()) openStorePage();
    else if (!callApp('openDownload').ok) location.href = ANDROID_DOWNLOAD_URL;
  });

  // Asked afresh each time the dialog opens: a deployer may add or remove packages at any time.
  let downloadsAsked = 0;
  async function readDownloadList() {
    for (const source of downloadListSources(location.origin, PUBLIC_ORIGIN)) {
      try {
        return { list: await readJson(source.url), base: source.base };
      } catch {
        // The next site may answer.
      }
    }
    return null;
  }

  function showDownloadNote(text) {
    if (!downloadNote) return;
    downloadNote.textContent = text;
    downloadNote.hidden = !text;
  }

  function paintDownloads(links) {
    apkModal.querySelectorAll('a.apk-get[data-download="deb"]').forEach((link) => link.remove());
    const byKind = (kind) => links.find((link) => link.kind === kind);
    for (const [element, link] of [[windowsLink, byKind('windows')], [apkLink, byKind('apk')]]) {
      if (!element) continue;
      if (link) element.setAttribute('href', link.href);
      element.hidden = !link || (element === apkLink && isStoreBuild());
    }
    let after = windowsLink || apkLink || downloadNote;
    for (const link of links.filter((entry) => entry.kind === 'deb')) {
      const anchor = document.createElement('a');
      anchor.className = 'apk-get';
      anchor.dataset.download = 'deb';
      anchor.href = link.href;
      anchor.textContent = link.text;
      if (after) after.after(anchor);
      else apkModal.querySelector('.auth-card')?.append(anchor);
      after = anchor;
    }
    const shown = apkModal.querySelectorAll('a.apk-get:not([hidden])').length;
    showDownloadNote(shown ? '' : DOWNLOADS_NONE);
  }

  async function refreshDownloads() {
    if (!apkModal) return;
    const asked = ++downloadsAsked;
    if (!apkModal.querySelector('a.apk-get:not([hidden])')) showDownloadNote(DOWNLOADS_LOADING);
    const found = await readDownloadList();
    if (asked !== downloadsAsked || apkModal.hidden) return;
    if (!found) {
      paintDownloads([]);
      showDownloadNote(DOWNLOADS_FAILED);
      return;
    }
    paintDownloads(downloadLinks(found.list, found.base));
  }

  $('apk-btn')?.addEventListener('click', () => {
    showModal(apkModal);
    refreshDownloads();
  });
  closeOnBackdrop(apkModal);
  apkModal?.addEventListener('click', (event) => {
    const link = event.target.closest('a.apk-get');
    if (!link || !desktop) return;
    event.preventDefault();
    location.href = publicLink(link.getAttribute('href'));
  });

  label?.addEventListener('click', () => {
    if (label.hidden) return;
    const text = label.textContent.trim();
    if (aboutVersion) aboutVersion.textContent = text ? `Версия ${text}` : 'Версия';
    showModal(aboutModal);
  });
  closeOnBackdrop(aboutModal);
  // Capturing on the window runs before the other dialogs' Escape handlers.
  window.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !aboutModal || aboutModal.hidden) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    hideModal(aboutModal);
  }, true);

  closeOnBackdrop(updateModal);

  window.__nivoUpdate = onMobileProgress;
  window.__nivoCheckUpdate = () => checkAppUpdate();

  // Wraps the hook installed before (the chat's): the about dialog closes first.
  function installBackHook() {
    const earlier = window.__nivoBack;
    window.__nivoBack = () => {
      if (aboutModal && !aboutModal.hidden) {
        hideModal(aboutModal);
        return 1;
      }
      if (typeof earlier !== 'function') return 0;
      try {
        return earlier();
      } catch {
        return 0;
      }
    };
  }

  function startWatch() {
    checkAppUpdate();
    setInterval(checkAppUpdate, UPDATE_CHECK_MS);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') checkAppUpdate();
    });
    window.addEventListener('nivo-online', () => checkAppUpdate());
  }

  return { checkAppUpdate, installBackHook, startWatch, paintUpdate, showManualDownload, hideUpdateOffer };
}
