// The offline copy of the feed: the newest messages in local storage, mirrored in memory.
import { readText, writeJson, removeKey } from './storage.js';

export const CACHE_KEY = 'nivo-lm2-chat';
export const CACHE_LIMIT = 200;
const CACHE_WRITE_DELAY_MS = 250;

export function isValidMessage(message) {
  return message !== null && typeof message === 'object' && Number.isInteger(message.id) && message.id > 0;
}

export function parseJson(text) {
  if (typeof text !== 'string') return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function isCacheable(message) {
  return isValidMessage(message) && !String(message.id).startsWith('local');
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

export function parseCache(text) {
  const value = parseJson(text);
  return Array.isArray(value) ? value.filter(isValidMessage) : [];
}

export const readCache = () => parseCache(readText(CACHE_KEY));

// The mirror is written a moment later, so that a burst of messages costs one write; another
// tab's write makes the mirror stale. A full or missing storage leaves the screen as it is.
export function cacheActions(chat) {
  function cacheNow() {
    if (chat.cacheMirror === null) chat.cacheMirror = readCache();
    return chat.cacheMirror;
  }

  function storeCache(list) {
    chat.cacheMirror = list;
    if (chat.cacheWriteTimer === null) chat.cacheWriteTimer = setTimeout(writeCacheNow, CACHE_WRITE_DELAY_MS);
  }

  function writeCacheNow() {
    clearTimeout(chat.cacheWriteTimer);
    chat.cacheWriteTimer = null;
    if (chat.cacheMirror !== null) writeJson(CACHE_KEY, chat.cacheMirror);
  }

  function dropCache() {
    clearTimeout(chat.cacheWriteTimer);
    chat.cacheWriteTimer = null;
    chat.cacheMirror = [];
    removeKey(CACHE_KEY);
  }

  return { cacheNow, storeCache, writeCacheNow, dropCache };
}

export function watchCache(chat, act) {
  window.addEventListener('storage', (event) => {
    if (event.key === CACHE_KEY || event.key === null) {
      if (chat.cacheWriteTimer === null) chat.cacheMirror = null;
    }
  });
  window.addEventListener('pagehide', () => {
    if (chat.cacheWriteTimer !== null) act.writeCacheNow();
  });
}
