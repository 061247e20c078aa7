// Offline copy of the viewer for plain browsers: network first, the cache when the network fails.

const CACHE_NAME = 'nivo-lm2-v142';

const SHELL = [
  './',
  './index.html',
  './css/style.css',
  './js/app.js',
  './js/app-state.js',
  './js/app-dom.js',
  './js/app-user.js',
  './js/app-menu.js',
  './js/app-controls.js',
  './js/app-frame.js',
  './js/app-live.js',
  './js/app-account.js',
  './js/app-chat-modules.js',
  './js/offline.js',
  './js/html.js',
  './js/storage.js',
  './js/api.js',
  './js/map.js',
  './js/frame-key.js',
  './js/label-spread.js',
  './js/route13.js',
  './js/line-facts.js',
  './js/schedule.js',
  './js/table.js',
  './js/time.js',
  './js/calendar.js',
  './js/calendar-rules.js',
  './js/calendar-cells.js',
  './js/calendar-plan.js',
  './js/calendar-editing.js',
  './js/auth.js',
  './js/dialogs.js',
  './js/auth-requests.js',
  './js/auth-session.js',
  './js/auth-login.js',
  './js/auth-profile.js',
  './js/auth-search.js',
  './js/account-store.js',
  './js/personnel-number.js',
  './js/shift-tabs.js',
  './js/chat.js',
  './js/chat-state.js',
  './js/chat-shell.js',
  './js/chat-cache.js',
  './js/chat-markup.js',
  './js/chat-feed.js',
  './js/chat-error-line.js',
  './js/chat-polling.js',
  './js/chat-transport.js',
  './js/chat-outbox.js',
  './js/chat-typing.js',
  './js/chat-dialogs.js',
  './js/chat-send.js',
  './js/chat-scroll.js',
  './js/chat-open.js',
  './js/chat-media-rules.js',
  './js/chat-attachments.js',
  './js/chat-prepare.js',
  './js/chat-draft.js',
  './js/chat-camera.js',
  './js/chat-uploads.js',
  './js/chat-viewer.js',
  './js/chat-share.js',
  './js/chat-zoom.js',
  './js/chat-media-view.js',
  './js/chat-doc-sheet.js',
  './js/chat-time.js',
  './js/viewer-status.js',
  './js/schedule-menu.js',
  './js/update-controls.js',
  './js/downloads.js',
  './js/settings.js',
  './js/phone-layout.js',
  './data/index.json',
  './data/stops.json',
  './favicon-32.png',
  './favicon.png',
  './apple-touch-icon.png',
];

const CLIENT_RETRY_MS = 40;
const CLIENT_RETRIES = 25;

let lastSource = 'network';

// Entries are kept without their query, so "app.js?v=95" and "app.js" share one.
function cacheKey(address) {
  const url = new URL(address, self.location.href);
  url.search = '';
  url.hash = '';
  return url.href;
}

function cachedCopy(address) {
  return caches.match(new URL(address, self.location.href).href, { ignoreSearch: true }).catch(() => undefined);
}

// Fetches and stores every address; a failed one keeps any copy an older cache has.
function safeAdd(cache, addresses) {
  return Promise.all(
    addresses.map(async (address) => {
      try {
        const response = await fetch(address, { cache: 'no-cache' });
        if (!response.ok) throw new Error(`${response.status}`);
        await cache.put(cacheKey(address), response);
      } catch {
        try {
          const old = await cachedCopy(address);
          if (old) await cache.put(cacheKey(address), old);
        } catch {
          // Skipped: the address stays uncached.
        }
      }
    }),
  );
}

async function sheetAddresses() {
  try {
    const response = await fetch('./data/index.json', { cache: 'no-cache' });
    if (!response.ok) return [];
    const catalog = await response.json();
    const items = catalog && Array.isArray(catalog.schedules) ? catalog.schedules : [];
    return items.filter((item) => item && typeof item.file === 'string' && item.file).map((item) => `./data/${item.file}`);
  } catch {
    return [];
  }
}

self.addEventListener('install', (event) => {
  event.waitUntil(
    (async () => {
      const cache = await caches.open(CACHE_NAME);
      await safeAdd(cache, SHELL);
      await safeAdd(cache, await sheetAddresses());
      await self.skipWaiting();
    })(),
  );
});

// Sheets known only to an older version stay available.
async function migrateOldCaches() {
  const target = await caches.open(CACHE_NAME);
  const names = (await caches.keys()).filter((name) => name !== CACHE_NAME);
  for (const name of names) {
    try {
      const old = await caches.open(name);
      for (const request of await old.keys()) {
        try {
          if (await target.match(request, { ignoreSearch: true })) continue;
          const response = await old.match(request);
          if (response) await target.put(cacheKey(request.url), response);
        } catch {
          // One entry that cannot be copied does not stop the others.
        }
      }
    } catch {
      // An unreadable old cache is simply dropped.
    }
  }
  await Promise.all(names.map((name) => caches.delete(name).catch(() => false)));
}

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      await migrateOldCaches();
      await self.clients.claim();
    })(),
  );
});

self.addEventListener('message', (event) => {
  if (event.data && event.data.type === 'what-source' && event.source) {
    event.source.postMessage({ type: 'load-source', source: lastSource });
  }
});

async function broadcast(message) {
  const windows = await self.clients.matchAll({ type: 'window', includeUncontrolled: true });
  for (const client of windows) client.postMessage(message);
}

// The page a navigation produces may not exist yet: ask again for a while.
async function postToClient(id, message) {
  for (let attempt = 0; attempt < CLIENT_RETRIES; attempt++) {
    const client = await self.clients.get(id);
    if (client) {
      client.postMessage(message);
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, CLIENT_RETRY_MS));
  }
}

function reportSource(event, source) {
  lastSource = source;
  const message = { type: 'load-source', source };
  const id = event.resultingClientId || event.clientId;
  const delivery = (id ? postToClient(id, message) : broadcast(message)).catch(() => {});
  try {
    event.waitUntil(delivery);
  } catch {
    // The event has ended; the delivery still runs while the worker is alive.
  }
}

function storeCopy(event, response) {
  const stored = caches
    .open(CACHE_NAME)
    .then((cache) => cache.put(cacheKey(event.request.url), response))
    .catch(() => {});
  try {
    event.waitUntil(stored);
  } catch {
    // As above.
  }
}

async function serve(event) {
  const request = event.request;
  const navigation = request.mode === 'navigate';
  let response = null;
  try {
    response = await fetch(request);
  } catch {
    response = null;
  }
  if (response && response.ok) {
    storeCopy(event, response.clone());
    if (navigation) reportSource(event, 'network');
    return response;
  }
  let cached = await cachedCopy(request.url);
  if (!cached && !response && navigation) cached = (await cachedCopy('./index.html')) || (await cachedCopy('./'));
  if (cached) {
    if (navigation) reportSource(event, 'cache');
    return cached;
  }
  if (response) {
    if (navigation) reportSource(event, 'network');
    return response;
  }
  return Response.error();
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  if (url.pathname.endsWith('/sw.js') || url.href.includes('/api/')) return;
  event.respondWith(serve(event));
});
