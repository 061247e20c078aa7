// Asking the service while no socket is open: the feed every 2 s while the dialog is open, the
// unread count every 12 s while it is closed; and telling it what has been read.
import { isValidMessage, cacheOf } from './chat-cache.js';
import { callShell } from './chat-shell.js';

const OPEN_POLL_MS = 2000;
const UNREAD_POLL_MS = 12000;
const MARK_READ_DELAY_MS = 150;

export function badgeText(count) {
  const n = Number(count) || 0;
  if (n <= 0) return '';
  return n > 99 ? '99+' : String(n);
}

export function needsLogin(message) {
  return /Требуется вход|Нужен вход/.test(String(message ?? ''));
}

export function pollingActions(chat, act) {
  async function pollMessages() {
    if (!chat.open || !act.user() || act.offline()) return;
    const after = chat.lastId;
    const epoch = chat.feedEpoch;
    let data;
    try {
      data = await act.call(`chat.php?after=${after}`);
    } catch (error) {
      if (needsLogin(error?.message)) act.askLogin();
      return;
    }
    if (epoch !== chat.feedEpoch || !chat.open || !data || typeof data !== 'object') return;
    if (data.total !== undefined && data.total !== null && Number(data.total) === 0) {
      act.emptyFeed();
      return;
    }
    const messages = Array.isArray(data.messages) ? data.messages.filter(isValidMessage) : [];
    if (Array.isArray(data.present)) removeAbsent(data.present, Number(data.floor) || 0, after, messages);
    const freshLoad = after === 0;
    if (freshLoad && messages.length) {
      act.clearFeedElements();
      act.paintOutbox();
    }
    act.applyMessages(messages, freshLoad, freshLoad);
    if (act.isNearBottom()) markRead();
  }

  // Only ids the answer could know about are judged: one that arrived by socket meanwhile stays.
  function removeAbsent(present, floor, after, messages) {
    const known = new Set(present.map(Number));
    const newest = messages.reduce((max, message) => Math.max(max, message.id), after);
    for (const id of [...chat.shown.keys()]) {
      if (id > floor && id <= Math.min(chat.lastId, newest) && !known.has(id)) act.removeMessage(id);
    }
  }

  function startOpenPoll() {
    if (chat.openPollTimer || !chat.open || chat.usingSocket) return;
    chat.openPollTimer = setInterval(() => {
      if (chat.usingSocket || !chat.open) stopOpenPoll();
      else pollMessages();
    }, OPEN_POLL_MS);
  }

  function stopOpenPoll() {
    clearInterval(chat.openPollTimer);
    chat.openPollTimer = null;
  }

  function startUnreadPoll() {
    if (chat.unreadPollTimer || chat.open || chat.usingSocket || !act.user()) return;
    fetchUnread();
    chat.unreadPollTimer = setInterval(fetchUnread, UNREAD_POLL_MS);
  }

  function stopUnreadPoll() {
    clearInterval(chat.unreadPollTimer);
    chat.unreadPollTimer = null;
  }

  async function fetchUnread() {
    if (!act.user() || chat.open || act.offline()) return;
    const seq = ++chat.unreadSeq;
    let data;
    try {
      data = await act.call('chat_unread.php');
    } catch {
      return;
    }
    if (seq !== chat.unreadSeq || chat.open || !act.user()) return;
    const count = Math.max(0, Math.floor(Number(data?.count) || 0));
    if (chat.unreadKnown && count > chat.unreadCount) callShell('showChatNotification', 'Чат', 'Новое сообщение');
    chat.unreadKnown = true;
    setBadge(count);
  }

  function setBadge(count) {
    chat.unreadCount = count;
    const { badge, chatBtn } = chat;
    if (!badge) return;
    badge.textContent = badgeText(count);
    badge.hidden = count <= 0;
    chatBtn.setAttribute('aria-label', count > 0 ? `Чат, непрочитанных: ${badgeText(count)}` : 'Чат');
  }

  // A burst of messages, or a scroll, asks once: the request goes out a moment after the last ask.
  function markRead() {
    if (chat.markReadTimer === null) chat.markReadTimer = setTimeout(markReadNow, MARK_READ_DELAY_MS);
  }

  async function markReadNow() {
    clearTimeout(chat.markReadTimer);
    chat.markReadTimer = null;
    if (chat.lastId <= 0 || !act.user() || act.offline() || !chat.open || chat.lastId === chat.lastMarked) return;
    const id = chat.lastId;
    try {
      await act.call('chat_read.php', { method: 'POST', body: JSON.stringify({ last_read_id: id }), keepalive: true });
      chat.lastMarked = id;
      chat.unreadSeq++;
      setBadge(0);
    } catch {
      // the next scroll or poll tries again
    }
  }

  async function prefetch() {
    if (chat.prefetched || chat.prefetching || !act.user() || act.offline()) return;
    chat.prefetching = true;
    const epoch = chat.feedEpoch;
    try {
      const data = await act.call('chat.php?after=0');
      if (Array.isArray(data?.messages)) {
        chat.prefetched = true;
        if (epoch === chat.feedEpoch) act.storeCache(cacheOf(data.messages));
      }
    } catch {
      // the cache stays as it was
    } finally {
      chat.prefetching = false;
    }
  }

  return {
    pollMessages, startOpenPoll, stopOpenPoll, startUnreadPoll, stopUnreadPoll, fetchUnread, setBadge, markRead, markReadNow, prefetch,
  };
}
