// The chat socket: live messages, edits, deletions and typing, reconnected with growing waits;
// while it is down the polls stand in for it.
import { answerData } from './api.js';
import { isValidMessage, mergeCache } from './chat-cache.js';
import { callShell } from './chat-shell.js';

export const FIRST_SOCKET_DELAY_MS = 1000;
export const MAX_SOCKET_DELAY_MS = 15000;
export const NOTIFY_LIMIT = 160;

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

export function chatSocketUrl(apiRoot) {
  const url = new URL('chat.ws', apiRoot);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  return url.href;
}

export function parseFrame(data) {
  if (typeof data !== 'string') return null;
  const frame = answerData(data);
  return typeof frame.type === 'string' ? frame : null;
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

export function transportActions(chat, act) {
  function connectSocket() {
    if (!act.user() || chat.socket || act.offline()) return;
    let ws;
    try {
      ws = new WebSocket(chatSocketUrl(chat.apiRoot()));
    } catch {
      scheduleReconnect();
      return;
    }
    chat.socket = ws;
    ws.onopen = () => {
      if (ws === chat.socket) socketOpened();
    };
    ws.onmessage = (event) => {
      if (ws === chat.socket) handleFrame(parseFrame(event.data));
    };
    ws.onerror = () => {
      try {
        ws.close();
      } catch {
        // already closing
      }
    };
    ws.onclose = () => {
      if (ws === chat.socket) socketClosed();
    };
  }

  function socketOpened() {
    chat.usingSocket = true;
    // Only a socket that reached the service opens; a refused one errs and closes unopened.
    chat.socketDelay = FIRST_SOCKET_DELAY_MS;
    act.stopOpenPoll();
    act.stopUnreadPoll();
    if (chat.typingOn) sendFrame({ type: 'typing', active: true });
    if (chat.open) act.pollMessages();
    else act.fetchUnread();
    act.flushOutbox();
  }

  function socketClosed() {
    chat.socket = null;
    chat.usingSocket = false;
    if (!act.user()) return;
    if (chat.open) {
      act.pollMessages();
      act.startOpenPoll();
    } else act.startUnreadPoll();
    scheduleReconnect();
  }

  function scheduleReconnect() {
    if (chat.reconnectTimer || !act.user() || act.offline()) return;
    chat.reconnectTimer = setTimeout(() => {
      chat.reconnectTimer = null;
      if (!act.offline()) connectSocket();
    }, chat.socketDelay);
    chat.socketDelay = nextSocketDelay(chat.socketDelay);
  }

  function stopSocket() {
    clearTimeout(chat.reconnectTimer);
    chat.reconnectTimer = null;
    chat.usingSocket = false;
    const ws = chat.socket;
    chat.socket = null;
    if (!ws) return;
    ws.onclose = null;
    try {
      ws.close();
    } catch {
      // already closed
    }
  }

  function sendFrame(frame) {
    const ws = chat.socket;
    if (!ws || ws.readyState !== WebSocket.OPEN) return;
    try {
      ws.send(JSON.stringify(frame));
    } catch {
      // the close handler takes over
    }
  }

  function handleFrame(frame) {
    if (!frame) return;
    switch (frame.type) {
      case 'typing':
        chat.typingUsers = Array.isArray(frame.users) ? frame.users.filter((entry) => entry && typeof entry.name === 'string') : [];
        act.paintTyping();
        break;
      case 'edit':
        if (isValidMessage(frame.message)) act.applyMessages([frame.message]);
        break;
      case 'delete':
        if (Number.isInteger(frame.id)) act.removeMessage(frame.id);
        break;
      case 'clear':
        act.emptyFeed();
        act.setBadge(0);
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
    if (chat.open) act.applyMessages([message]);
    else {
      act.storeCache(mergeCache(act.cacheNow(), [message]));
      if (!act.isOwn(message)) act.setBadge(chat.unreadCount + 1);
    }
  }

  function notify(message) {
    if (act.isOwn(message) || (chat.open && document.visibilityState === 'visible')) return;
    callShell('showChatNotification', notificationTitle(message), notificationText(message));
  }

  return { connectSocket, stopSocket, sendFrame };
}
