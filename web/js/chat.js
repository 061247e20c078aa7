// The shared chat room: a dialog over the main page, fed live by the chat socket and by polling
// while no socket is open, with an offline cache, an outbox for texts typed without network,
// editing of one's own messages and moderation for administrators.
import { isAppOffline } from './offline.js';
import { escapeHtml } from './table.js';
import { initAttachments } from './chat-attachments.js';
import { initViewer } from './chat-viewer.js';
import { messageTime } from './chat-time.js';

export { messageTime };

export const CACHE_KEY = 'nivo-lm2-chat';
export const OUTBOX_KEY = 'nivo-lm2-outbox';
export const CACHE_LIMIT = 200;
export const NOTIFY_LIMIT = 160;
export const FIRST_SOCKET_DELAY_MS = 1000;
export const MAX_SOCKET_DELAY_MS = 15000;
const OPEN_POLL_MS = 2000;
const UNREAD_POLL_MS = 12000;
const TYPING_REPEAT_MS = 2000;
const TYPING_IDLE_MS = 2500;
const NEAR_BOTTOM_PX = 40;
const MARK_READ_DELAY_MS = 150;
const PIN_MS = 700;
const PIN_RESTORE_MS = [0, 50, 150, 400, 700];
const FOLLOW_RETRY_MS = [50, 250, 800];
const TOUCH_SUBMIT_MS = 700;
const KEYBOARD_PX = 100;
const PHONE_QUERY = '(max-width: 899px)';
const SEND_LABEL = 'Отправить';
const LOGIN_AGAIN = 'Войдите снова, чтобы увидеть фото и видео';

// ---------- Pure helpers ----------

export function badgeText(count) {
  const n = Number(count) || 0;
  if (n <= 0) return '';
  return n > 99 ? '99+' : String(n);
}

export function nextSocketDelay(delay) {
  return Math.min(delay * 2, MAX_SOCKET_DELAY_MS);
}

// The waits before each reconnect while every attempt fails: 1, 2, 4, 8, 15, 15 … seconds.
export function reconnectDelays(count) {
  const delays = [];
  let delay = FIRST_SOCKET_DELAY_MS;
  for (let i = 0; i < count; i++) {
    delays.push(delay);
    delay = nextSocketDelay(delay);
  }
  return delays;
}

export function isValidMessage(message) {
  return message !== null && typeof message === 'object' && Number.isInteger(message.id) && message.id > 0;
}

export function isMediaMessage(message) {
  return Boolean(message.image) || message.kind === 'video' || message.kind === 'file';
}

export function notificationTitle(message) {
  const name = typeof message.name === 'string' ? message.name.trim() : '';
  return name || 'Чат';
}

export function notificationText(message) {
  const text = (typeof message.body === 'string' ? message.body : '').trim().replace(/\s+/g, ' ');
  if (!text) {
    if (message.kind === 'video') return 'Видео';
    if (message.image) return 'Фото';
    return 'Новое сообщение';
  }
  const chars = Array.from(text);
  return chars.length > NOTIFY_LIMIT ? `${chars.slice(0, NOTIFY_LIMIT - 3).join('')}…` : text;
}

// Merges by id (existing entries updated in place, new ones appended) and keeps the newest entries.
export function mergeCache(cache, messages, limit = CACHE_LIMIT) {
  const merged = cache.filter(isCacheable);
  const index = new Map(merged.map((message, i) => [message.id, i]));
  for (const message of messages) {
    if (!isCacheable(message)) continue;
    if (index.has(message.id)) merged[index.get(message.id)] = message;
    else {
      index.set(message.id, merged.length);
      merged.push(message);
    }
  }
  return merged.slice(-limit);
}

export function cacheOf(messages, limit = CACHE_LIMIT) {
  return mergeCache([], messages, limit);
}

function isCacheable(message) {
  return isValidMessage(message) && !String(message.id).startsWith('local');
}

export function parseCache(text) {
  const value = parseJson(text);
  return Array.isArray(value) ? value.filter(isValidMessage) : [];
}

export function parseOutbox(text) {
  const value = parseJson(text);
  return Array.isArray(value) ? value.filter((item) => item && typeof item === 'object' && item.localId) : [];
}

export function outboxForUser(outbox, userId) {
  return outbox.filter((item) => userId && Number(item.user_id) === Number(userId));
}

export function chatSocketUrl(apiRoot) {
  const url = new URL('chat.ws', apiRoot);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  return url.href;
}

// Attachment paths are relative to the API folder; anything that does not resolve to http(s) is dropped.
export function mediaUrl(path, apiRoot) {
  if (typeof path !== 'string' || !path) return '';
  try {
    const url = new URL(path.replace(/^\//, ''), apiRoot);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : '';
  } catch {
    return '';
  }
}

export function isOfflineFailure(error, browserOffline = false) {
  if (browserOffline || error instanceof TypeError) return true;
  // The program could not reach the service (restarting, line cut): the text waits to be sent again.
  if (error?.status === 502) return true;
  return /fetch|network|failed/i.test(String(error?.message ?? ''));
}

export function needsLogin(message) {
  return /Требуется вход|Нужен вход/.test(String(message ?? ''));
}

export function parseFrame(data) {
  if (typeof data !== 'string') return null;
  const frame = parseJson(data);
  return frame !== null && typeof frame === 'object' && typeof frame.type === 'string' ? frame : null;
}

function parseJson(text) {
  if (typeof text !== 'string') return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function fileNameOf(message) {
  const name = message.fileName ?? message.file_name;
  return typeof name === 'string' ? name : '';
}

function fileExtension(name) {
  const match = /\.([A-Za-z0-9]+)$/.exec(name);
  return match ? match[1].toLowerCase() : 'файл';
}

const PENCIL_SVG = '<svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" focusable="false">'
  + '<path d="M4 20h4L19 9l-4-4L4 16v4zM13.5 6.5l4 4" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round"/></svg>';

// Tapping one's own message edits it; the pencil says so and is the keyboard's way in.
export function editButtonHtml(editing = false) {
  return `<button class="chat-msg-edit" type="button" data-chat-edit aria-label="Изменить сообщение" title="Изменить" aria-pressed="${editing}">${PENCIL_SVG}</button>`;
}

// `sent` is null for queued and uploading blocks: they have no id to edit or delete yet.
function metaHtml(name, createdAt, sent) {
  const edited = sent && sent.edited ? '<span class="chat-msg-edited">ред</span>' : '';
  const edit = sent && sent.own ? editButtonHtml(Boolean(sent.editing)) : '';
  const remove = sent ? '<button class="chat-msg-delete" type="button" data-chat-delete aria-label="Удалить">×</button>' : '';
  return `<div class="chat-msg-meta"><span class="chat-msg-name">${escapeHtml(name)}</span>${edited}`
    + `<span class="chat-msg-time">${escapeHtml(messageTime(createdAt))}</span>${edit}${remove}</div>`;
}

export function attachmentHtml(message, apiRoot) {
  const src = mediaUrl(message.image, apiRoot);
  if (!src) return '';
  if (message.kind === 'file') {
    const name = fileNameOf(message) || 'файл';
    return `<button class="chat-file-chip" type="button" data-chat-file data-file-src="${escapeHtml(src)}" data-file-name="${escapeHtml(name)}" aria-label="Сохранить ${escapeHtml(name)}">`
      + `<span class="chat-file-ext">${escapeHtml(fileExtension(name).toUpperCase())}</span>`
      + `<span class="chat-file-label">${escapeHtml(name)}</span>`
      + '<svg class="chat-file-icon" viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" focusable="false"><path d="M12 4v11m-5-5 5 5 5-5M5 20h14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>'
      + '</button>';
  }
  if (message.kind === 'video') {
    const poster = mediaUrl(message.poster, apiRoot) || src;
    return `<button class="chat-msg-photo" type="button" data-chat-media data-chat-video data-video-src="${escapeHtml(src)}" aria-label="Открыть видео">`
      + `<img class="chat-frame" src="${escapeHtml(poster)}" alt="Видео"><span class="chat-play" aria-hidden="true"></span></button>`;
  }
  return `<button class="chat-msg-photo" type="button" data-chat-media data-chat-photo aria-label="Открыть фото">`
    + `<img src="${escapeHtml(src)}" alt="Фото"></button>`;
}

export function messageHtml(message, apiRoot, { own = false, editing = false } = {}) {
  const body = typeof message.body === 'string' && message.body ? `<div class="chat-msg-body">${escapeHtml(message.body)}</div>` : '';
  const sent = { edited: Boolean(message.edited), own, editing };
  return metaHtml(message.name, message.created_at, sent) + attachmentHtml(message, apiRoot) + body;
}

export function messageBlockHtml(message, apiRoot, { own = false, editing = false } = {}) {
  const classes = `chat-msg${own ? ' chat-msg-own' : ''}${editing ? ' editing' : ''}`;
  return `<div class="${classes}" data-id="${message.id}">${messageHtml(message, apiRoot, { own, editing })}</div>`;
}

export function pendingHtml(item) {
  const photo = typeof item.image === 'string' && item.image.startsWith('data:image/')
    ? `<div class="chat-msg-photo"><img src="${escapeHtml(item.image)}" alt="Фото"></div>` : '';
  const body = item.body ? `<div class="chat-msg-body">${escapeHtml(item.body)}</div>` : '';
  return metaHtml(item.name, item.created_at, null) + photo + body + '<div class="chat-msg-status">отправка</div>';
}

// A queued photo travels as a data URL; the upload needs it back as a file.
export function dataUrlToFile(dataUrl, name) {
  const match = /^data:([^;,]*)((?:;[^,]*)?),(.*)$/s.exec(String(dataUrl));
  if (!match) throw new Error('Не удалось отправить');
  const type = /^[\w.+-]+\/[\w.+-]+$/.test(match[1]) ? match[1] : 'image/jpeg';
  const base64 = /;base64/i.test(match[2]);
  const bytes = base64 ? Uint8Array.from(atob(match[3]), (ch) => ch.charCodeAt(0)) : new TextEncoder().encode(decodeURIComponent(match[3]));
  return new File([bytes], name || 'photo.jpg', { type });
}

// ---------- Storage ----------

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readKey(key) {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// A full or missing storage is not an error for the chat: the screen stays as it is.
function writeKey(key, value) {
  try {
    storage().setItem(key, JSON.stringify(value));
    return true;
  } catch {
    return false;
  }
}

function removeKey(key) {
  try {
    storage()?.removeItem(key);
  } catch {
    // nothing stored, nothing to remove
  }
}

export const readCache = () => parseCache(readKey(CACHE_KEY));
export const readOutbox = () => parseOutbox(readKey(OUTBOX_KEY));

// ---------- The dialog ----------

function callShell(method, ...args) {
  try {
    const bridge = window.NivoApp;
    if (bridge && typeof bridge[method] === 'function') bridge[method](...args);
  } catch {
    // the app shell's bridge is optional
  }
}

function defaultApiRoot() {
  return new URL('api/', document.baseURI).href;
}

export function initChat({
  chatBtn, chatModal, getUser, sessionLive = () => true, apiFetch, apiRoot = defaultApiRoot, isOffline = isAppOffline,
}) {
  if (!chatModal || typeof apiFetch !== 'function') throw new Error('initChat needs the chat dialog and apiFetch');
  const feed = chatModal.querySelector('[data-chat-feed]');
  const form = chatModal.querySelector('form.chat-form') || chatModal.querySelector('form');
  const field = form.elements.body;
  const submitBtn = form.querySelector('button[type="submit"]');
  const errorLine = chatModal.querySelector('[data-chat-error]');
  const typingLine = chatModal.querySelector('[data-chat-typing]');
  const clearBtn = chatModal.querySelector('[data-chat-clear]');
  const badge = chatBtn?.querySelector('[data-chat-badge]');
  const phone = window.matchMedia(PHONE_QUERY);

  const user = () => {
    const current = getUser();
    return current && Number(current.id) ? current : null;
  };
  const isOwn = (message) => Number(message.user_id) === Number(user()?.id);
  const offline = () => isOffline();
  // Any answer of the service proves the way is open, whatever the page was told about the
  // network when it started: queued messages go out and the socket is tried.
  const call = async (path, options) => {
    const data = await apiFetch(path, options);
    if (!flushing) resumeAfterAnswer();
    return data;
  };
  const post = (path, method, body) => call(path, { method, body: JSON.stringify(body) });

  let lastId = 0;
  // Ids this page took away (deleted, or absent from an answer): a late answer never brings them back.
  const removedIds = new Set();
  let unreadCount = 0;
  let unreadKnown = false;
  let unreadSeq = 0;
  let open = false;
  let editingId = 0;
  let sending = false;
  let flushing = false;
  // Queued items that stopped for want of network; a refused one waits for the usual triggers
  // instead of going out again with every answer.
  let outboxAwaitsNetwork = true;
  let socket = null;
  let reconnectTimer = null;
  let socketDelay = FIRST_SOCKET_DELAY_MS;
  let usingSocket = false;
  let openPollTimer = null;
  let unreadPollTimer = null;
  let typingOn = false;
  let typingIdleTimer = null;
  let typingRepeatTimer = null;
  let typingUsers = [];
  let prefetched = false;
  let prefetching = false;
  let askedLogin = false;
  let wasLive = false;
  let historyPushed = false;
  let ignoreNextPop = false;
  let lastMarked = 0;
  let lastLocalStamp = 0;
  // Raised whenever the feed is emptied: answers asked for before then are stale.
  let feedEpoch = 0;
  const shown = new Map();

  // Attachments, the viewer and the document sheet share this module's state through `shared`.
  const shared = {
    chatModal, feed, field, apiRoot, showError, hideError, applyMessages, removeUploadPlaceholders, pollMessages,
    followBottom, stopTyping, isOfflineFailure: (error) => isOfflineFailure(error, navigator.onLine === false),
    isEditing: () => editingId !== 0,
    cancelEdit() {
      stopEditing();
      field.value = '';
      stopTyping();
    },
    userName: () => user()?.name ?? '',
    metaHtml: (name, createdAt) => metaHtml(name, createdAt, null),
  };
  const attachments = initAttachments(shared);
  const viewer = initViewer(shared);
  const media = {
    ...attachments,
    closeViewer: viewer.closeViewer,
    closeSheet: viewer.closeSheet,
    onFeedClick: viewer.onFeedClick,
  };

  // ----- Cache -----

  // The stored cache is mirrored in memory and written a moment later, so that a burst of
  // messages costs one write; another tab's write makes the mirror stale.
  let cacheMirror = null;
  let cacheWriteTimer = null;
  const CACHE_WRITE_DELAY_MS = 250;

  function cacheNow() {
    if (cacheMirror === null) cacheMirror = readCache();
    return cacheMirror;
  }

  function storeCache(list) {
    cacheMirror = list;
    if (cacheWriteTimer === null) cacheWriteTimer = setTimeout(writeCacheNow, CACHE_WRITE_DELAY_MS);
  }

  function writeCacheNow() {
    clearTimeout(cacheWriteTimer);
    cacheWriteTimer = null;
    if (cacheMirror !== null) writeKey(CACHE_KEY, cacheMirror);
  }

  function dropCache() {
    clearTimeout(cacheWriteTimer);
    cacheWriteTimer = null;
    cacheMirror = [];
    removeKey(CACHE_KEY);
  }

  window.addEventListener('storage', (event) => {
    if (event.key === CACHE_KEY || event.key === null) {
      if (cacheWriteTimer === null) cacheMirror = null;
    }
  });
  window.addEventListener('pagehide', () => {
    if (cacheWriteTimer !== null) writeCacheNow();
  });

  // ----- Feed -----

  const isNearBottom = () => !feed || feed.scrollHeight - feed.scrollTop - feed.clientHeight < NEAR_BOTTOM_PX;
  const shownMessages = () => shown.size > 0;

  const blockHtml = (message) => messageBlockHtml(message, apiRoot(), { own: isOwn(message), editing: message.id === editingId });

  function refillMessage(element, message) {
    element.className = 'chat-msg';
    if (isOwn(message)) element.classList.add('chat-msg-own');
    if (message.id === editingId) element.classList.add('editing');
    element.innerHTML = messageHtml(message, apiRoot(), { own: isOwn(message), editing: message.id === editingId });
    watchImages(element, message);
  }

  // All fresh messages are parsed as one piece of markup: far cheaper than one element at a time.
  function appendMessages(messages) {
    const template = document.createElement('template');
    template.innerHTML = messages.map(blockHtml).join('');
    const blocks = [...template.content.children];
    blocks.forEach((block, i) => {
      shown.set(messages[i].id, block);
      lastId = Math.max(lastId, messages[i].id);
    });
    feed.insertBefore(template.content, firstPending());
    // Only images in the page load: inside the template every one reads as broken.
    blocks.forEach((block, i) => {
      if (isMediaMessage(messages[i])) watchImages(block, messages[i]);
    });
  }

  function insertMessage(message) {
    const template = document.createElement('template');
    template.innerHTML = blockHtml(message);
    const block = template.content.firstElementChild;
    const next = [...shown.entries()].filter(([id]) => id > message.id).sort(([a], [b]) => a - b)[0];
    shown.set(message.id, block);
    feed.insertBefore(block, next ? next[1] : firstPending());
    if (isMediaMessage(message)) watchImages(block, message);
  }

  function watchImages(element, message) {
    for (const img of element.querySelectorAll('[data-chat-media] img')) {
      if (img.complete && img.naturalWidth === 0 && img.getAttribute('src')) mediaMissing(img, message.kind === 'video');
    }
  }

  function mediaMissing(img, isVideo) {
    const button = img.closest('[data-chat-media]') || img;
    const miss = document.createElement('span');
    miss.className = 'chat-media-miss';
    miss.textContent = isVideo ? 'Видео' : 'Фото';
    button.replaceWith(miss);
    if (!sessionLive()) askLogin();
  }

  function firstPending() {
    return feed.querySelector('.chat-msg-pending, .chat-msg-sending');
  }

  function applyMessages(messages, scroll = false, replaceCache = false, store = true) {
    const list = messages.filter(isValidMessage);
    if (!list.length) return;
    if (list.some((message) => (message.kind === 'video' || message.kind === 'file') && isOwn(message))) removeUploadPlaceholders();
    const wasNear = scroll || isNearBottom();
    const fresh = [];
    const late = [];
    const freshIds = new Set();
    const oldestShown = shown.size ? Math.min(...shown.keys()) : Infinity;
    for (const message of list) {
      const element = shown.get(message.id);
      if (element) refillMessage(element, message);
      else if (freshIds.has(message.id) || removedIds.has(message.id)) continue;
      else if (message.id > lastId) {
        freshIds.add(message.id);
        fresh.push(message);
      } else if (message.id > oldestShown) {
        // Posted while the page was away and answered after a newer one (the page's own queued
        // text, say): it goes where its id puts it.
        freshIds.add(message.id);
        late.push(message);
      }
    }
    if (store) storeCache(replaceCache ? cacheOf(list) : mergeCache(cacheNow(), list));
    if (fresh.length) appendMessages(fresh);
    for (const message of late) insertMessage(message);
    if (open && (scroll || wasNear)) {
      followBottom();
      markRead();
    }
  }

  function removeMessage(id) {
    removedIds.add(id);
    const element = shown.get(id);
    if (element) element.remove();
    shown.delete(id);
    const cache = cacheNow();
    if (cache.some((message) => message.id === id)) storeCache(cache.filter((message) => message.id !== id));
    if (editingId === id) {
      stopEditing();
      field.value = '';
      stopTyping();
    }
  }

  function clearFeedElements() {
    feed.replaceChildren();
    shown.clear();
    removedIds.clear();
    lastId = 0;
  }

  function emptyFeed() {
    feedEpoch++;
    clearFeedElements();
    dropCache();
    lastMarked = 0;
    stopEditing();
    field.value = '';
    paintOutbox();
  }

  function removeUploadPlaceholders(revoke = true) {
    for (const block of feed.querySelectorAll('.chat-msg-sending')) {
      if (revoke) {
        for (const img of block.querySelectorAll('img')) if (img.src.startsWith('blob:')) URL.revokeObjectURL(img.src);
      }
      block.remove();
    }
  }

  function paintOutbox() {
    for (const block of feed.querySelectorAll('.chat-msg-pending')) block.remove();
    const current = user();
    if (!current) return;
    const fragment = document.createDocumentFragment();
    for (const item of outboxForUser(readOutbox(), current.id)) {
      const block = document.createElement('div');
      block.className = 'chat-msg chat-msg-own chat-msg-pending';
      block.dataset.localId = String(item.localId);
      block.innerHTML = pendingHtml(item);
      fragment.append(block);
    }
    feed.append(fragment);
  }

  // ----- Polling -----

  async function pollMessages() {
    if (!open || !user() || offline()) return;
    const after = lastId;
    const epoch = feedEpoch;
    let data;
    try {
      data = await call(`chat.php?after=${after}`);
    } catch (error) {
      if (needsLogin(error?.message)) askLogin();
      return;
    }
    if (epoch !== feedEpoch || !open || !data || typeof data !== 'object') return;
    if (data.total !== undefined && data.total !== null && Number(data.total) === 0) {
      emptyFeed();
      return;
    }
    const messages = Array.isArray(data.messages) ? data.messages.filter(isValidMessage) : [];
    if (Array.isArray(data.present)) removeAbsent(data.present, Number(data.floor) || 0, after, messages);
    const freshLoad = after === 0;
    if (freshLoad && messages.length) {
      clearFeedElements();
      paintOutbox();
    }
    applyMessages(messages, freshLoad, freshLoad);
    if (isNearBottom()) markRead();
  }

  // Only ids the answer could know about are judged: one that arrived by socket meanwhile stays.
  function removeAbsent(present, floor, after, messages) {
    const known = new Set(present.map(Number));
    const newest = messages.reduce((max, message) => Math.max(max, message.id), after);
    for (const id of [...shown.keys()]) {
      if (id > floor && id <= Math.min(lastId, newest) && !known.has(id)) removeMessage(id);
    }
  }

  function startOpenPoll() {
    if (openPollTimer || !open || usingSocket) return;
    openPollTimer = setInterval(() => {
      if (usingSocket || !open) stopOpenPoll();
      else pollMessages();
    }, OPEN_POLL_MS);
  }

  function stopOpenPoll() {
    clearInterval(openPollTimer);
    openPollTimer = null;
  }

  function startUnreadPoll() {
    if (unreadPollTimer || open || usingSocket || !user()) return;
    fetchUnread();
    unreadPollTimer = setInterval(fetchUnread, UNREAD_POLL_MS);
  }

  function stopUnreadPoll() {
    clearInterval(unreadPollTimer);
    unreadPollTimer = null;
  }

  async function fetchUnread() {
    if (!user() || open || offline()) return;
    const seq = ++unreadSeq;
    let data;
    try {
      data = await call('chat_unread.php');
    } catch {
      return;
    }
    if (seq !== unreadSeq || open || !user()) return;
    const count = Math.max(0, Math.floor(Number(data?.count) || 0));
    if (unreadKnown && count > unreadCount) callShell('showChatNotification', 'Чат', 'Новое сообщение');
    unreadKnown = true;
    setBadge(count);
  }

  function setBadge(count) {
    unreadCount = count;
    if (!badge) return;
    badge.textContent = badgeText(count);
    badge.hidden = count <= 0;
    chatBtn.setAttribute('aria-label', count > 0 ? `Чат, непрочитанных: ${badgeText(count)}` : 'Чат');
  }

  // A burst of messages, or a scroll, asks once: the request goes out a moment after the last ask.
  let markReadTimer = null;
  function markRead() {
    if (markReadTimer === null) markReadTimer = setTimeout(markReadNow, MARK_READ_DELAY_MS);
  }

  async function markReadNow() {
    clearTimeout(markReadTimer);
    markReadTimer = null;
    if (lastId <= 0 || !user() || offline() || !open || lastId === lastMarked) return;
    const id = lastId;
    try {
      await post('chat_read.php', 'POST', { last_read_id: id });
      lastMarked = id;
      unreadSeq++;
      setBadge(0);
    } catch {
      // the next scroll or poll tries again
    }
  }

  async function prefetch() {
    if (prefetched || prefetching || !user() || offline()) return;
    prefetching = true;
    const epoch = feedEpoch;
    try {
      const data = await call('chat.php?after=0');
      if (Array.isArray(data?.messages)) {
        prefetched = true;
        if (epoch === feedEpoch) storeCache(cacheOf(data.messages));
      }
    } catch {
      // the cache stays as it was
    } finally {
      prefetching = false;
    }
  }

  // ----- Socket -----

  function connectSocket() {
    if (!user() || socket || offline()) return;
    let ws;
    try {
      ws = new WebSocket(chatSocketUrl(apiRoot()));
    } catch {
      scheduleReconnect();
      return;
    }
    socket = ws;
    ws.onopen = () => {
      if (ws !== socket) return;
      usingSocket = true;
      // Only a socket that reached the service opens; a refused one errs and closes unopened.
      socketDelay = FIRST_SOCKET_DELAY_MS;
      stopOpenPoll();
      stopUnreadPoll();
      if (typingOn) sendFrame({ type: 'typing', active: true });
      if (open) pollMessages();
      else fetchUnread();
      flushOutbox();
    };
    ws.onmessage = (event) => {
      if (ws !== socket) return;
      handleFrame(parseFrame(event.data));
    };
    ws.onerror = () => {
      try {
        ws.close();
      } catch {
        // already closing
      }
    };
    ws.onclose = () => {
      if (ws !== socket) return;
      socket = null;
      usingSocket = false;
      if (!user()) return;
      if (open) {
        pollMessages();
        startOpenPoll();
      } else startUnreadPoll();
      scheduleReconnect();
    };
  }

  function scheduleReconnect() {
    if (reconnectTimer || !user() || offline()) return;
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null;
      if (!offline()) connectSocket();
    }, socketDelay);
    socketDelay = nextSocketDelay(socketDelay);
  }

  function stopSocket() {
    clearTimeout(reconnectTimer);
    reconnectTimer = null;
    usingSocket = false;
    const ws = socket;
    socket = null;
    if (!ws) return;
    ws.onclose = null;
    try {
      ws.close();
    } catch {
      // already closed
    }
  }

  function sendFrame(frame) {
    if (!socket || socket.readyState !== WebSocket.OPEN) return;
    try {
      socket.send(JSON.stringify(frame));
    } catch {
      // the close handler takes over
    }
  }

  function handleFrame(frame) {
    if (!frame) return;
    switch (frame.type) {
      case 'typing':
        typingUsers = Array.isArray(frame.users) ? frame.users.filter((entry) => entry && typeof entry.name === 'string') : [];
        paintTyping();
        break;
      case 'edit':
        if (isValidMessage(frame.message)) applyMessages([frame.message]);
        break;
      case 'delete':
        if (Number.isInteger(frame.id)) removeMessage(frame.id);
        break;
      case 'clear':
        emptyFeed();
        setBadge(0);
        break;
      case 'message':
        if (isValidMessage(frame.message)) receiveMessage(frame.message);
        break;
      default:
        break;
    }
  }

  function receiveMessage(message) {
    notify(message);
    if (open) applyMessages([message]);
    else {
      storeCache(mergeCache(cacheNow(), [message]));
      if (!isOwn(message)) setBadge(unreadCount + 1);
    }
  }

  function notify(message) {
    if (isOwn(message) || (open && document.visibilityState === 'visible')) return;
    callShell('showChatNotification', notificationTitle(message), notificationText(message));
  }

  // ----- Outbox -----

  async function queueMessage(text, sent) {
    let image = '';
    let imageName = '';
    if (media.hasDraft()) {
      try {
        image = await media.draftDataUrl();
        imageName = media.draftName();
      } catch {
        showError('Не удалось сохранить фото без сети');
        return;
      }
    }
    const current = user();
    const stamp = Math.max(Date.now(), lastLocalStamp + 1);
    lastLocalStamp = stamp;
    const item = {
      localId: `local-${stamp}`, body: text, image, imageName,
      created_at: new Date(stamp).toISOString(), name: current.name, user_id: current.id,
    };
    if (!writeKey(OUTBOX_KEY, [...readOutbox(), item])) {
      // Without room in storage the text would be lost; it stays in the field instead.
      showError('Не удалось отправить');
      return;
    }
    outboxAwaitsNetwork = true;
    takeSent(sent);
    media.cancelPick();
    if (!field.value.trim()) stopTyping();
    stopEditing();
    paintOutbox();
  }

  async function postPhoto(text, file) {
    const body = new FormData();
    body.append('body', text);
    body.append('file', file, file.name);
    const response = await fetch(new URL('chat_photo.php', apiRoot()), { method: 'POST', body, credentials: 'same-origin' });
    let data = {};
    try {
      const parsed = JSON.parse(await response.text());
      if (parsed && typeof parsed === 'object') data = parsed;
    } catch {
      // a body that is not JSON reads as empty
    }
    if (response.ok) return data;
    throw new Error(typeof data.error === 'string' && data.error ? data.error : `Ошибка ${response.status}`);
  }

  function sendQueued(item) {
    if (item.image) return postPhoto(item.body || '', dataUrlToFile(item.image, item.imageName || 'photo.jpg'));
    return post('chat.php', 'POST', { body: item.body || '' });
  }

  function resumeAfterAnswer() {
    const current = user();
    if (!current) return;
    if (!socket && !reconnectTimer) connectSocket();
    if (outboxAwaitsNetwork && outboxForUser(readOutbox(), current.id).length) flushOutbox();
  }

  async function flushOutbox() {
    const current = user();
    if (flushing || !current || offline()) return;
    const mine = outboxForUser(readOutbox(), current.id);
    if (!mine.length) return;
    flushing = true;
    const sent = new Set();
    try {
      for (const item of mine) {
        let data;
        try {
          data = await sendQueued(item);
        } catch (error) {
          outboxAwaitsNetwork = isOfflineFailure(error, navigator.onLine === false);
          if (!outboxAwaitsNetwork) showError(error?.message || 'Не удалось отправить');
          break;
        }
        sent.add(item.localId);
        // Stored at once, so that a reload in the middle never sends an item twice.
        writeKey(OUTBOX_KEY, readOutbox().filter((queued) => !sent.has(queued.localId)));
        if (isValidMessage(data?.message)) {
          if (open) applyMessages([data.message], true);
          else storeCache(mergeCache(cacheNow(), [data.message]));
        }
      }
    } finally {
      if (sent.size) writeKey(OUTBOX_KEY, readOutbox().filter((queued) => !sent.has(queued.localId)));
      flushing = false;
      paintOutbox();
    }
  }

  // ----- Error line -----

  function showError(text) {
    if (!errorLine) return;
    errorLine.textContent = text;
    errorLine.hidden = false;
    const login = text.includes('Войдите снова');
    errorLine.classList.toggle('chat-error-login', login);
    if (login) {
      errorLine.setAttribute('role', 'button');
      errorLine.tabIndex = 0;
    } else {
      errorLine.removeAttribute('role');
      errorLine.removeAttribute('tabindex');
    }
  }

  function hideError() {
    if (!errorLine) return;
    errorLine.hidden = true;
    errorLine.textContent = '';
    errorLine.classList.remove('chat-error-login');
    errorLine.removeAttribute('role');
    errorLine.removeAttribute('tabindex');
  }

  function askLogin() {
    showError(LOGIN_AGAIN);
    if (askedLogin) return;
    askedLogin = true;
    window.dispatchEvent(new Event('nivo-need-login'));
  }

  function reloadFeed() {
    askedLogin = false;
    hideError();
    emptyFeed();
    pollMessages();
  }

  // ----- Typing -----

  function noteTyping() {
    if (!field.value.trim()) {
      stopTyping();
      return;
    }
    clearTimeout(typingIdleTimer);
    typingIdleTimer = setTimeout(stopTyping, TYPING_IDLE_MS);
    if (typingOn) return;
    typingOn = true;
    sendFrame({ type: 'typing', active: true });
    typingRepeatTimer = setInterval(() => sendFrame({ type: 'typing', active: true }), TYPING_REPEAT_MS);
  }

  function stopTyping() {
    clearTimeout(typingIdleTimer);
    clearInterval(typingRepeatTimer);
    typingIdleTimer = null;
    typingRepeatTimer = null;
    if (!typingOn) return;
    typingOn = false;
    sendFrame({ type: 'typing', active: false });
  }

  function paintTyping() {
    if (!typingLine) return;
    typingLine.replaceChildren();
    if (!open) return;
    for (const entry of typingUsers) {
      const name = document.createElement('span');
      name.className = 'chat-typing-name';
      name.textContent = `${entry.name}...`;
      typingLine.append(name);
    }
    while (typingLine.children.length > 1 && typingLine.scrollWidth - typingLine.clientWidth > 1) typingLine.lastElementChild.remove();
  }

  // ----- Editing -----

  function startEditing(block) {
    const id = Number(block.dataset.id);
    const text = block.querySelector('.chat-msg-body')?.textContent ?? '';
    media.cancelPick();
    stopEditing();
    editingId = id;
    markEditing(block, true);
    field.value = text;
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
    noteTyping();
  }

  function stopEditing() {
    if (!editingId) return;
    const block = shown.get(editingId);
    if (block) markEditing(block, false);
    editingId = 0;
  }

  function markEditing(block, on) {
    block.classList.toggle('editing', on);
    block.querySelector('[data-chat-edit]')?.setAttribute('aria-pressed', String(on));
  }

  // The pencil of the message being edited takes the edit back, as Escape does.
  function toggleEditing(block) {
    if (Number(block.dataset.id) !== editingId) {
      startEditing(block);
      return;
    }
    stopEditing();
    field.value = '';
    stopTyping();
  }

  function editedHasAttachment() {
    return Boolean(shown.get(editingId)?.querySelector('[data-chat-media], [data-chat-file], .chat-media-miss'));
  }

  // ----- Sending -----

  // What was typed while a send was on its way stays in the field; only the sent text goes.
  function takeSent(sent) {
    if (field.value === sent) field.value = '';
    else if (field.value.startsWith(sent)) field.value = field.value.slice(sent.length).trimStart();
  }

  async function submit() {
    if (sending || !user()) return;
    const sent = field.value;
    const text = sent.trim();
    const editing = editingId;
    const withDraft = !editing && media.hasDraft();
    if (!text && !withDraft && !(editing && editedHasAttachment())) return;
    if (withDraft && media.draftKind() !== 'photo') {
      await sendUpload(text);
      return;
    }
    sending = true;
    if (!editing) pinFeed(true);
    hideError();
    try {
      if (!editing && offline()) {
        await queueMessage(text, sent);
        pinFeed(true);
        return;
      }
      try {
        let data;
        if (editing) data = await post('chat.php', 'PATCH', { id: editing, body: text });
        else if (withDraft) data = await postPhoto(text, media.draftFile());
        else data = await post('chat.php', 'POST', { body: text });
        takeSent(sent);
        media.cancelPick();
        if (!field.value.trim()) stopTyping();
        stopEditing();
        if (isValidMessage(data?.message)) applyMessages([data.message], !editing);
        else pollMessages();
      } catch (error) {
        if (!editing && isOfflineFailure(error, navigator.onLine === false)) await queueMessage(text, sent);
        else showError(error?.message || 'Не удалось отправить');
      }
      if (!editing) {
        followBottom();
        pinFeed(true);
      }
    } finally {
      sending = false;
      submitBtn.textContent = SEND_LABEL;
      if (open && !phone.matches && document.activeElement !== field) field.focus();
    }
  }

  // Videos and documents are never queued: they go up at once, with a progress bar.
  async function sendUpload(text) {
    const refusal = media.uploadRefusal(offline());
    if (refusal) {
      showError(refusal);
      return;
    }
    sending = true;
    hideError();
    try {
      await media.sendUpload(text);
    } finally {
      sending = false;
      submitBtn.textContent = SEND_LABEL;
      followBottom();
      pinFeed(true);
      if (open && !phone.matches && document.activeElement !== field) field.focus();
    }
  }

  async function deleteMessage(id) {
    if (!window.confirm('Удалить это сообщение?')) return;
    try {
      await post('chat.php', 'DELETE', { id });
      removeMessage(id);
    } catch (error) {
      showError(error?.message || 'Не удалось удалить');
    }
  }

  async function clearRoom() {
    if (!window.confirm('Удалить все сообщения?')) return;
    try {
      await post('chat.php', 'DELETE', { all: true });
      emptyFeed();
      setBadge(0);
    } catch (error) {
      showError(error?.message || 'Не удалось удалить');
    }
  }

  // ----- Scrolling and the phone keyboard -----

  let followToken = 0;
  let pin = null;
  let pinTimers = [];
  let tallestViewport = window.visualViewport ? window.visualViewport.height : window.innerHeight;
  let viewportWidth = window.innerWidth;
  let touchSubmitAt = -Infinity;

  function scrollToEnd() {
    const end = feed.scrollHeight - feed.clientHeight;
    if (Math.abs(feed.scrollTop - end) > 1) feed.scrollTop = end;
  }

  function followBottom() {
    const token = ++followToken;
    const step = () => {
      if (token === followToken && open) scrollToEnd();
    };
    step();
    requestAnimationFrame(() => {
      step();
      requestAnimationFrame(step);
    });
    for (const img of feed.querySelectorAll('img')) {
      if (img.complete) continue;
      img.addEventListener('load', step, { once: true });
      img.addEventListener('error', step, { once: true });
    }
    for (const ms of FOLLOW_RETRY_MS) setTimeout(step, ms);
  }

  const pinValid = () => pin !== null && performance.now() <= pin.until;

  function restorePin() {
    if (!pin) return;
    if (pin.stick) scrollToEnd();
    else if (feed.scrollTop !== pin.top) feed.scrollTop = pin.top;
  }

  function pinFeed(force) {
    for (const timer of pinTimers) clearTimeout(timer);
    pin = { stick: force || isNearBottom(), top: feed.scrollTop, until: performance.now() + PIN_MS };
    restorePin();
    pinTimers = PIN_RESTORE_MS.map((ms) => setTimeout(restorePin, ms));
  }

  function dropPin() {
    for (const timer of pinTimers) clearTimeout(timer);
    pinTimers = [];
    pin = null;
  }

  const viewportHeight = () => (window.visualViewport ? window.visualViewport.height : window.innerHeight);
  const typingInDialog = () => open && phone.matches && document.activeElement === field;

  function keyboardInset() {
    if (window.innerWidth !== viewportWidth) {
      // A turned phone has other heights: start measuring again.
      viewportWidth = window.innerWidth;
      tallestViewport = 0;
    }
    const height = viewportHeight();
    if (!typingInDialog()) tallestViewport = Math.max(tallestViewport, height);
    return Math.max(0, tallestViewport - height);
  }

  function updateKeyboard() {
    const inset = keyboardInset();
    if (typingInDialog() && inset > KEYBOARD_PX) {
      const viewport = window.visualViewport;
      chatModal.classList.add('chat-keyboard');
      chatModal.style.top = `${viewport ? viewport.offsetTop : 0}px`;
      chatModal.style.height = `${viewportHeight()}px`;
      requestAnimationFrame(restorePin);
      return;
    }
    const wasUp = chatModal.classList.contains('chat-keyboard');
    chatModal.classList.remove('chat-keyboard');
    chatModal.style.removeProperty('top');
    chatModal.style.removeProperty('height');
    if (wasUp && document.activeElement === field && inset <= KEYBOARD_PX) {
      pinFeed(false);
      field.blur();
    }
  }

  function dropKeyboardPin() {
    dropPin();
    chatModal.classList.remove('chat-keyboard');
    chatModal.style.removeProperty('top');
    chatModal.style.removeProperty('height');
  }

  function relayout() {
    requestAnimationFrame(() => window.dispatchEvent(new Event('resize')));
  }

  // ----- Opening and closing -----

  async function openChat() {
    if (!user() || open) return;
    keyboardInset();
    open = true;
    chatModal.hidden = false;
    callShell('clearChatNotification');
    if (!historyPushed) {
      history.pushState({ nivoChat: true }, '');
      historyPushed = true;
    }
    hideError();
    stopEditing();
    clearFeedElements();
    applyMessages(cacheNow(), true, false, false);
    paintOutbox();
    const cachedLastId = lastId;
    lastId = 0;
    await pollMessages();
    if (!open) return;
    if (lastId === 0) {
      if (!shownMessages()) applyMessages(cacheNow(), true, false, false);
      if (lastId === 0) lastId = cachedLastId;
    }
    paintOutbox();
    flushOutbox();
    paintTyping();
    if (!usingSocket) startOpenPoll();
    stopUnreadPoll();
    setBadge(0);
    if (!phone.matches) field.focus();
    relayout();
  }

  function closeChat(fromPop = false) {
    if (!open) return;
    if (markReadTimer !== null) markReadNow();
    open = false;
    media.closeMenu();
    chatModal.hidden = true;
    stopOpenPoll();
    stopTyping();
    stopEditing();
    field.blur();
    field.value = '';
    media.cancelPick();
    media.closeViewer();
    media.closeSheet();
    dropKeyboardPin();
    paintTyping();
    if (historyPushed) {
      historyPushed = false;
      if (!fromPop) {
        ignoreNextPop = true;
        history.back();
      }
    }
    relayout();
    if (user()) startUnreadPoll();
  }

  function backStep() {
    if (open && phone.matches && document.activeElement === field && keyboardInset() > KEYBOARD_PX) {
      field.blur();
      return 1;
    }
    if (media.closeViewer() || media.closeSheet() || media.stopCamera() || media.closeMenu()) return 1;
    if (open) {
      closeChat(false);
      return 1;
    }
    return 0;
  }

  function escapeStep() {
    if (media.closeViewer() || media.closeSheet() || media.stopCamera() || media.closeMenu()) return;
    if (editingId) {
      stopEditing();
      field.value = '';
      stopTyping();
      return;
    }
    closeChat(false);
  }

  // ----- Visibility of the chat for the signed-in state -----

  function paintVisibility() {
    const current = user();
    const admin = current?.role === 'admin';
    feed.classList.toggle('chat-admin', admin);
    if (clearBtn) clearBtn.hidden = !admin;
    if (chatBtn) chatBtn.hidden = !current;
    if (!current) {
      closeChat(false);
      typingUsers = [];
      paintTyping();
      stopUnreadPoll();
      stopSocket();
      unreadKnown = false;
      setBadge(0);
      return;
    }
    connectSocket();
    callShell('requestChatNotifications');
    prefetch();
    if (!usingSocket) startUnreadPoll();
  }

  function onAuthChange() {
    paintVisibility();
    const live = Boolean(user()) && sessionLive();
    if (open && live && !wasLive) reloadFeed();
    else if (open && !live && wasLive && user()) askLogin();
    wasLive = live;
  }

  function clearLocal() {
    dropCache();
    removeKey(OUTBOX_KEY);
    feedEpoch++;
    clearFeedElements();
    lastMarked = 0;
    prefetched = false;
  }

  // ----- Wiring -----

  chatBtn?.addEventListener('click', () => {
    if (!user()) return;
    if (open) closeChat(false);
    else openChat();
  });

  chatModal.addEventListener('click', (event) => {
    if (event.target === chatModal || event.target.closest('[data-close]')) closeChat(false);
  });

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    submit();
  });

  field.addEventListener('input', noteTyping);
  field.addEventListener('keydown', (event) => {
    // On a keyboard Enter sends and Shift+Enter starts a new line; phones keep Enter for new lines.
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing && !phone.matches) {
      event.preventDefault();
      form.requestSubmit();
    }
  });
  field.addEventListener('pointerdown', () => pinFeed(true));
  field.addEventListener('touchstart', () => pinFeed(true), { passive: true });
  field.addEventListener('focus', () => {
    if (!pinValid()) pinFeed(false);
    updateKeyboard();
  });
  field.addEventListener('blur', () => {
    if (!pinValid()) pinFeed(false);
    setTimeout(updateKeyboard, 60);
  });

  submitBtn.addEventListener('touchstart', (event) => {
    event.preventDefault();
    if (!editingId) pinFeed(true);
  }, { passive: false });
  submitBtn.addEventListener('touchend', (event) => {
    const touch = event.changedTouches[0];
    const box = submitBtn.getBoundingClientRect();
    event.preventDefault();
    if (!touch || touch.clientX < box.left || touch.clientX > box.right || touch.clientY < box.top || touch.clientY > box.bottom) return;
    touchSubmitAt = performance.now();
    form.requestSubmit();
  }, { passive: false });
  submitBtn.addEventListener('mousedown', (event) => {
    event.preventDefault();
    if (performance.now() - touchSubmitAt < TOUCH_SUBMIT_MS) return;
    if (!editingId) pinFeed(true);
  });
  submitBtn.addEventListener('click', (event) => {
    if (performance.now() - touchSubmitAt < TOUCH_SUBMIT_MS) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  });

  feed.addEventListener('click', (event) => {
    const remove = event.target.closest('[data-chat-delete]');
    if (remove) {
      const block = remove.closest('.chat-msg');
      if (block?.dataset.id) deleteMessage(Number(block.dataset.id));
      return;
    }
    if (event.target.closest('[data-chat-media], [data-chat-file]')) {
      media.onFeedClick(event);
      return;
    }
    const edit = event.target.closest('[data-chat-edit]');
    if (edit) {
      const block = edit.closest('.chat-msg[data-id]');
      if (block) toggleEditing(block);
      return;
    }
    const block = event.target.closest('.chat-msg');
    if (!block || block.classList.contains('chat-msg-sending') || !block.classList.contains('chat-msg-own')) return;
    if (block.classList.contains('chat-msg-pending')) {
      stopEditing();
      field.value = block.querySelector('.chat-msg-body')?.textContent ?? '';
      field.focus();
      noteTyping();
      return;
    }
    if (block.dataset.id) startEditing(block);
  });
  // Images do not bubble their errors; the capture phase sees every one of them.
  feed.addEventListener('error', (event) => {
    const img = event.target;
    if (img instanceof HTMLImageElement && img.closest('[data-chat-media]')) mediaMissing(img, img.classList.contains('chat-frame'));
  }, true);
  feed.addEventListener('pointerdown', (event) => {
    followToken++;
    viewer.onFeedPointerDown(event);
  });
  feed.addEventListener('wheel', () => { followToken++; }, { passive: true });
  feed.addEventListener('scroll', () => {
    if (pinValid()) restorePin();
    else if (isNearBottom()) markRead();
  }, { passive: true });

  clearBtn?.addEventListener('click', clearRoom);

  errorLine?.addEventListener('click', () => {
    if (errorLine.classList.contains('chat-error-login') && !sessionLive()) window.dispatchEvent(new Event('nivo-need-login'));
  });
  errorLine?.addEventListener('keydown', (event) => {
    if ((event.key === 'Enter' || event.key === ' ') && errorLine.classList.contains('chat-error-login')) {
      event.preventDefault();
      errorLine.click();
    }
  });

  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !open) return;
    escapeStep();
  });

  window.addEventListener('popstate', () => {
    if (ignoreNextPop) {
      ignoreNextPop = false;
      return;
    }
    if (open) closeChat(true);
  });

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') {
      if (cacheWriteTimer !== null) writeCacheNow();
      stopOpenPoll();
      stopUnreadPoll();
      return;
    }
    if (!user()) return;
    flushOutbox();
    if (usingSocket) {
      if (open) pollMessages();
      else fetchUnread();
      return;
    }
    connectSocket();
    if (open) {
      pollMessages();
      startOpenPoll();
    } else startUnreadPoll();
  });

  window.addEventListener('nivo-online', () => {
    prefetched = false;
    if (!user()) return;
    connectSocket();
    flushOutbox();
    prefetch();
    if (open) pollMessages();
    else if (!usingSocket) startUnreadPoll();
  });

  window.addEventListener('nivo-session-live', () => {
    askedLogin = false;
    if (open) reloadFeed();
  });

  window.addEventListener('resize', () => {
    if (open) paintTyping();
  });

  phone.addEventListener('change', () => {
    updateKeyboard();
    if (open) relayout();
  });
  window.visualViewport?.addEventListener('resize', updateKeyboard);
  window.visualViewport?.addEventListener('scroll', updateKeyboard);

  window.__nivoOpenChat = () => {
    if (!user()) return 0;
    if (!open) openChat();
    return 1;
  };
  window.__nivoBack = backStep;

  wasLive = Boolean(user()) && sessionLive();

  return { onAuthChange, paintVisibility, clearLocal };
}
