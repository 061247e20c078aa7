// The page's idea of being online, the load-source dot, and whether a service worker runs.

const CONFIRM_RETRY_MS = 3000;
const CONFIRM_URL = 'api/me.php';

// Unset until a native host (or a browser event) reports; then true or false.
let nativeWord;
let confirmTimer = null;
let confirmSeq = 0;

function root() {
  return document.documentElement;
}

function setOfflineAttribute(offline) {
  if (offline) root().dataset.nivoOffline = '1';
  else delete root().dataset.nivoOffline;
}

export function browserOffline() {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

// A request that failed for want of a line, not because the service refused it. 502 is the
// program saying it could not reach the service (restarting, line cut).
export function isOfflineFailure(error, offlineNow = browserOffline()) {
  if (offlineNow || error instanceof TypeError) return true;
  if (error?.status === 502) return true;
  return /fetch|network|failed/i.test(String(error?.message ?? ''));
}

export function isAppOffline() {
  if (nativeWord === true) return false;
  if (nativeWord === false) return true;
  return root().dataset.nivoOffline === '1' || browserOffline();
}

export function setLoadSource(source) {
  const dot = document.getElementById('net-dot');
  if (!dot) return;
  const fromCache = source === 'cache';
  const title = fromCache ? 'Загружено из кэша' : 'Загружено с сайта';
  dot.classList.toggle('from-cache', fromCache);
  dot.classList.toggle('from-net', !fromCache);
  dot.title = title;
  dot.setAttribute('aria-label', title);
}

function cancelConfirmation() {
  confirmSeq++;
  if (confirmTimer !== null) clearTimeout(confirmTimer);
  confirmTimer = null;
}

// Asks the remote service through the host; only a real answer turns the dot green.
function confirmServer() {
  cancelConfirmation();
  if (isAppOffline()) {
    setLoadSource('cache');
    return;
  }
  const seq = confirmSeq;
  const url = new URL(CONFIRM_URL, document.baseURI);
  fetch(url, { cache: 'no-store', credentials: 'same-origin' })
    .then((response) => {
      if (response.headers.get('X-Nivo-Offline') === '1') throw new Error('offline copy');
      if (seq === confirmSeq) setLoadSource('net');
    })
    .catch(() => {
      if (seq !== confirmSeq || isAppOffline()) return;
      confirmTimer = setTimeout(confirmServer, CONFIRM_RETRY_MS);
    });
}

function markOnlineState(online, wasOffline = isAppOffline()) {
  nativeWord = online;
  setOfflineAttribute(!online);
  if (online && wasOffline) {
    window.dispatchEvent(new Event('nivo-online'));
    confirmServer();
  } else if (!online) {
    cancelConfirmation();
    setLoadSource('cache');
  }
}

function userAgent() {
  return (typeof navigator !== 'undefined' && navigator.userAgent) || '';
}

function isDesktopShell() {
  const agent = userAgent();
  return agent.includes('Electron') || agent.includes('NivoLM2Desktop') || Boolean(window.nivoDesktop);
}

function unregisterServiceWorkers() {
  navigator.serviceWorker
    .getRegistrations()
    .then((registrations) => registrations.forEach((registration) => registration.unregister().catch(() => {})))
    .catch(() => {});
}

let workerWanted = false;

function startServiceWorker(registerLater) {
  const workers = navigator.serviceWorker;
  workers.addEventListener('message', (event) => {
    if (event.data && event.data.type === 'load-source') setLoadSource(event.data.source);
  });
  workerWanted = true;
  if (!registerLater) registerServiceWorker();
  if (workers.controller) workers.controller.postMessage({ type: 'what-source' });
}

// Installing the worker fetches every page file and sheet once more: the main page asks for it
// once its first sheet is painted, so that those requests do not queue in front of its own.
export function registerServiceWorker() {
  if (!workerWanted) return;
  workerWanted = false;
  navigator.serviceWorker.register('./sw.js', { updateViaCache: 'none' }).catch(() => {});
}

export function initOffline({ registerLater = false } = {}) {
  setLoadSource('net');
  window.__nivoNet = (online) => markOnlineState(Boolean(online));
  // The browser says "online" only after being offline, even when the page was opened offline
  // and never heard the "offline"; by then navigator.onLine already reads true.
  window.addEventListener('online', () => {
    if (nativeWord !== true) markOnlineState(true, true);
  });
  window.addEventListener('offline', () => {
    if (nativeWord !== true) markOnlineState(false);
  });

  if (window.__nivoNetPending !== undefined) {
    nativeWord = Boolean(window.__nivoNetPending);
    setOfflineAttribute(!nativeWord);
  }

  if (typeof navigator === 'undefined' || !('serviceWorker' in navigator)) return;
  if (isDesktopShell()) return;
  if (userAgent().includes('NivoLM2App')) {
    unregisterServiceWorkers();
    return;
  }
  startServiceWorker(registerLater);
}
