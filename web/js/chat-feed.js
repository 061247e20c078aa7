// The feed on screen: messages merged in by id, in id order, mirrored into the offline cache.
import { isValidMessage, mergeCache, cacheOf } from './chat-cache.js';
import { messageHtml, messageBlockHtml } from './chat-markup.js';

const NEAR_BOTTOM_PX = 40;

export function isMediaMessage(message) {
  return Boolean(message.image) || message.kind === 'video' || message.kind === 'file';
}

export function feedActions(chat, act) {
  const { feed } = chat;
  const isNearBottom = () => !feed || feed.scrollHeight - feed.scrollTop - feed.clientHeight < NEAR_BOTTOM_PX;
  const looks = (message) => ({ own: act.isOwn(message), editing: message.id === chat.editingId });
  const blockHtml = (message) => messageBlockHtml(message, chat.apiRoot(), looks(message));

  function refillMessage(element, message) {
    element.className = 'chat-msg';
    if (act.isOwn(message)) element.classList.add('chat-msg-own');
    if (message.id === chat.editingId) element.classList.add('editing');
    element.innerHTML = messageHtml(message, chat.apiRoot(), looks(message));
    watchImages(element, message);
  }

  // All fresh messages are parsed as one piece of markup: far cheaper than one element at a time.
  function appendMessages(messages) {
    const template = document.createElement('template');
    template.innerHTML = messages.map(blockHtml).join('');
    const blocks = [...template.content.children];
    blocks.forEach((block, i) => {
      chat.shown.set(messages[i].id, block);
      chat.lastId = Math.max(chat.lastId, messages[i].id);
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
    const next = [...chat.shown.entries()].filter(([id]) => id > message.id).sort(([a], [b]) => a - b)[0];
    chat.shown.set(message.id, block);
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
    if (!chat.sessionLive()) act.askLogin();
  }

  function firstPending() {
    return feed.querySelector('.chat-msg-pending, .chat-msg-sending');
  }

  // Splits an answer into messages newer than the feed and late ones that go between shown ones.
  function sortIn(list) {
    const fresh = [];
    const late = [];
    const freshIds = new Set();
    const oldestShown = chat.shown.size ? Math.min(...chat.shown.keys()) : Infinity;
    for (const message of list) {
      const element = chat.shown.get(message.id);
      if (element) refillMessage(element, message);
      else if (freshIds.has(message.id) || chat.removedIds.has(message.id)) continue;
      else if (message.id > chat.lastId) {
        freshIds.add(message.id);
        fresh.push(message);
      } else if (message.id > oldestShown) {
        // Posted while the page was away and answered after a newer one (the page's own queued
        // text, say): it goes where its id puts it.
        freshIds.add(message.id);
        late.push(message);
      }
    }
    return { fresh, late };
  }

  function applyMessages(messages, scroll = false, replaceCache = false, store = true) {
    const list = messages.filter(isValidMessage);
    if (!list.length) return;
    if (list.some((message) => (message.kind === 'video' || message.kind === 'file') && act.isOwn(message))) removeUploadPlaceholders();
    const wasNear = scroll || isNearBottom();
    const { fresh, late } = sortIn(list);
    if (store) act.storeCache(replaceCache ? cacheOf(list) : mergeCache(act.cacheNow(), list));
    if (fresh.length) appendMessages(fresh);
    for (const message of late) insertMessage(message);
    if (chat.open && (scroll || wasNear)) {
      act.followBottom();
      act.markRead();
    }
  }

  function removeMessage(id) {
    chat.removedIds.add(id);
    const element = chat.shown.get(id);
    if (element) element.remove();
    chat.shown.delete(id);
    const cache = act.cacheNow();
    if (cache.some((message) => message.id === id)) act.storeCache(cache.filter((message) => message.id !== id));
    if (chat.editingId === id) act.cancelEdit();
  }

  function clearFeedElements() {
    feed.replaceChildren();
    chat.shown.clear();
    chat.removedIds.clear();
    chat.lastId = 0;
  }

  function emptyFeed() {
    chat.feedEpoch++;
    clearFeedElements();
    act.dropCache();
    chat.lastMarked = 0;
    act.stopEditing();
    chat.field.value = '';
    act.paintOutbox();
  }

  function removeUploadPlaceholders(revoke = true) {
    for (const block of feed.querySelectorAll('.chat-msg-sending')) {
      if (revoke) {
        for (const img of block.querySelectorAll('img')) if (img.src.startsWith('blob:')) URL.revokeObjectURL(img.src);
      }
      block.remove();
    }
  }

  return {
    isNearBottom,
    shownMessages: () => chat.shown.size > 0,
    mediaMissing,
    applyMessages,
    removeMessage,
    clearFeedElements,
    emptyFeed,
    removeUploadPlaceholders,
  };
}
