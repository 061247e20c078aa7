// The chat's state in one place: its elements, the feed on screen, the dialog, the unread count,
// the outbox, the socket and its polls, typing and scrolling. Every chat module reads and changes
// this one object; the actions the modules hand each other meet in `act`.
import { FIRST_SOCKET_DELAY_MS } from './chat-transport.js';

const PHONE_QUERY = '(max-width: 899px)';
export const SEND_LABEL = 'Отправить';

function chatParts(chatBtn, chatModal) {
  const form = chatModal.querySelector('form.chat-form') || chatModal.querySelector('form');
  return {
    chatBtn,
    chatModal,
    form,
    feed: chatModal.querySelector('[data-chat-feed]'),
    field: form.elements.body,
    submitBtn: form.querySelector('button[type="submit"]'),
    errorLine: chatModal.querySelector('[data-chat-error]'),
    typingLine: chatModal.querySelector('[data-chat-typing]'),
    clearBtn: chatModal.querySelector('[data-chat-clear]'),
    badge: chatBtn?.querySelector('[data-chat-badge]'),
    phone: window.matchMedia(PHONE_QUERY),
  };
}

export function createChatState({ chatBtn, chatModal, getUser, sessionLive, apiFetch, apiRoot, isOffline }) {
  return {
    ...chatParts(chatBtn, chatModal),
    getUser,
    sessionLive,
    apiFetch,
    apiRoot,
    isOffline,

    // The feed on screen
    shown: new Map(),
    lastId: 0,
    // Ids this page took away (deleted, or absent from an answer): a late answer never brings them back.
    removedIds: new Set(),
    // Raised whenever the feed is emptied: answers asked for before then are stale.
    feedEpoch: 0,
    editingId: 0,
    lastMarked: 0,
    markReadTimer: null,

    // The stored cache mirrored in memory, and the pending write of it
    cacheMirror: null,
    cacheWriteTimer: null,

    // The dialog and the sign-in
    open: false,
    historyPushed: false,
    ignoreNextPop: false,
    askedLogin: false,
    wasLive: false,

    // The unread count and the early load of the feed
    unreadCount: 0,
    unreadKnown: false,
    unreadSeq: 0,
    prefetched: false,
    prefetching: false,

    // Sending and the outbox
    sending: false,
    flushing: false,
    // Queued items that stopped for want of network; a refused one waits for the usual triggers
    // instead of going out again with every answer.
    outboxAwaitsNetwork: true,
    lastLocalStamp: 0,

    // The socket and the polls that stand in for it
    socket: null,
    reconnectTimer: null,
    socketDelay: FIRST_SOCKET_DELAY_MS,
    usingSocket: false,
    openPollTimer: null,
    unreadPollTimer: null,

    // Typing
    typingOn: false,
    typingIdleTimer: null,
    typingRepeatTimer: null,
    typingUsers: [],

    // Scrolling and the phone keyboard
    followToken: 0,
    pin: null,
    pinTimers: [],
    tallestViewport: window.visualViewport ? window.visualViewport.height : window.innerHeight,
    viewportWidth: window.innerWidth,
    touchSubmitAt: -Infinity,
  };
}

// The signed-in user and the calls to the service, shared by every chat module.
export function coreActions(chat, act) {
  const user = () => {
    const current = chat.getUser();
    return current && Number(current.id) ? current : null;
  };
  // Any answer of the service proves the way is open, whatever the page was told about the
  // network when it started: queued messages go out and the socket is tried.
  const call = async (path, options) => {
    const data = await chat.apiFetch(path, options);
    if (!chat.flushing) act.resumeAfterAnswer();
    return data;
  };
  return {
    user,
    isOwn: (message) => Number(message.user_id) === Number(user()?.id),
    offline: () => chat.isOffline(),
    call,
    post: (path, method, body) => call(path, { method, body: JSON.stringify(body) }),
  };
}
