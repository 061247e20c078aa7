// The shared chat room: a dialog over the main page, fed live by the chat socket and by polling
// while no socket is open, with an offline cache, an outbox for texts typed without network,
// editing of one's own messages and moderation for administrators. This module puts the parts
// together and wires them to the page.
import { apiFetch as pageApiFetch, apiRoot as pageApiRoot } from './api.js';
import { isAppOffline, isOfflineFailure } from './offline.js';
import { createChatState, coreActions } from './chat-state.js';
import { cacheActions, watchCache } from './chat-cache.js';
import { metaHtml } from './chat-markup.js';
import { feedActions } from './chat-feed.js';
import { errorLineActions, wireErrorLine } from './chat-error-line.js';
import { pollingActions } from './chat-polling.js';
import { transportActions } from './chat-transport.js';
import { outboxActions } from './chat-outbox.js';
import { typingActions } from './chat-typing.js';
import { dialogActions } from './chat-dialogs.js';
import { sendActions } from './chat-send.js';
import { scrollActions } from './chat-scroll.js';
import { openActions } from './chat-open.js';
import { initAttachments } from './chat-attachments.js';
import { initViewer } from './chat-viewer.js';

const TOUCH_SUBMIT_MS = 700;

function chatActions(chat) {
  const act = {};
  for (const actions of [
    coreActions, cacheActions, feedActions, errorLineActions, pollingActions, transportActions, outboxActions,
    typingActions, dialogActions, sendActions, scrollActions, openActions,
  ]) Object.assign(act, actions(chat, act));
  return act;
}

// Attachments, the viewer and the document sheet see the chat through this.
function mediaParts(chat, act) {
  const shared = {
    chatModal: chat.chatModal,
    feed: chat.feed,
    field: chat.field,
    apiRoot: chat.apiRoot,
    showError: act.showError,
    hideError: act.hideError,
    applyMessages: act.applyMessages,
    removeUploadPlaceholders: act.removeUploadPlaceholders,
    pollMessages: act.pollMessages,
    followBottom: act.followBottom,
    stopTyping: act.stopTyping,
    isOfflineFailure: (error) => isOfflineFailure(error),
    isEditing: () => chat.editingId !== 0,
    cancelEdit: act.cancelEdit,
    userName: () => act.user()?.name ?? '',
    metaHtml: (name, createdAt) => metaHtml(name, createdAt, null),
  };
  const attachments = initAttachments(shared);
  const viewer = initViewer(shared);
  return {
    ...attachments,
    closeViewer: viewer.closeViewer,
    closeSheet: viewer.closeSheet,
    onFeedClick: viewer.onFeedClick,
    onFeedPointerDown: viewer.onFeedPointerDown,
  };
}

function wireDialog(chat, act) {
  chat.chatBtn?.addEventListener('click', () => {
    if (!act.user()) return;
    if (chat.open) act.closeChat(false);
    else act.openChat();
  });
  chat.chatModal.addEventListener('click', (event) => {
    if (event.target === chat.chatModal || event.target.closest('[data-close]')) act.closeChat(false);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !chat.open) return;
    act.escapeStep();
  });
  window.addEventListener('popstate', () => {
    if (chat.ignoreNextPop) {
      chat.ignoreNextPop = false;
      return;
    }
    if (chat.open) act.closeChat(true);
  });
}

function wireField(chat, act) {
  const { form, field } = chat;
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    act.submit();
  });
  field.addEventListener('input', act.noteTyping);
  field.addEventListener('keydown', (event) => {
    // On a keyboard Enter sends and Shift+Enter starts a new line; phones keep Enter for new lines.
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing && !chat.phone.matches) {
      event.preventDefault();
      form.requestSubmit();
    }
  });
  field.addEventListener('pointerdown', () => act.pinFeed(true));
  field.addEventListener('touchstart', () => act.pinFeed(true), { passive: true });
  field.addEventListener('focus', () => {
    if (!act.pinValid()) act.pinFeed(false);
    act.updateKeyboard();
  });
  field.addEventListener('blur', () => {
    if (!act.pinValid()) act.pinFeed(false);
    setTimeout(act.updateKeyboard, 60);
  });
}

// A tap on the send button keeps the keyboard up and sends once, not again as a mouse click.
function wireSendButton(chat, act) {
  const { form, submitBtn } = chat;
  const justTapped = () => performance.now() - chat.touchSubmitAt < TOUCH_SUBMIT_MS;
  submitBtn.addEventListener('touchstart', (event) => {
    event.preventDefault();
    if (!chat.editingId) act.pinFeed(true);
  }, { passive: false });
  submitBtn.addEventListener('touchend', (event) => {
    const touch = event.changedTouches[0];
    const box = submitBtn.getBoundingClientRect();
    event.preventDefault();
    if (!touch || touch.clientX < box.left || touch.clientX > box.right || touch.clientY < box.top || touch.clientY > box.bottom) return;
    chat.touchSubmitAt = performance.now();
    form.requestSubmit();
  }, { passive: false });
  submitBtn.addEventListener('mousedown', (event) => {
    event.preventDefault();
    if (justTapped()) return;
    if (!chat.editingId) act.pinFeed(true);
  });
  submitBtn.addEventListener('click', (event) => {
    if (justTapped()) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  });
}

function onFeedClick(chat, act, event) {
  const remove = event.target.closest('[data-chat-delete]');
  if (remove) {
    const block = remove.closest('.chat-msg');
    if (block?.dataset.id) act.deleteMessage(Number(block.dataset.id));
    return;
  }
  if (event.target.closest('[data-chat-media], [data-chat-file]')) {
    act.media.onFeedClick(event);
    return;
  }
  const edit = event.target.closest('[data-chat-edit]');
  if (edit) {
    const block = edit.closest('.chat-msg[data-id]');
    if (block) act.toggleEditing(block);
    return;
  }
  const block = event.target.closest('.chat-msg');
  if (!block || block.classList.contains('chat-msg-sending') || !block.classList.contains('chat-msg-own')) return;
  if (block.classList.contains('chat-msg-pending')) {
    act.stopEditing();
    chat.field.value = block.querySelector('.chat-msg-body')?.textContent ?? '';
    chat.field.focus();
    act.noteTyping();
    return;
  }
  if (block.dataset.id) act.startEditing(block);
}

function wireFeed(chat, act) {
  const { feed } = chat;
  feed.addEventListener('click', (event) => onFeedClick(chat, act, event));
  // Images do not bubble their errors; the capture phase sees every one of them.
  feed.addEventListener('error', (event) => {
    const img = event.target;
    if (img instanceof HTMLImageElement && img.closest('[data-chat-media]')) act.mediaMissing(img, img.classList.contains('chat-frame'));
  }, true);
  feed.addEventListener('pointerdown', (event) => {
    chat.followToken++;
    act.media.onFeedPointerDown(event);
  });
  feed.addEventListener('wheel', () => { chat.followToken++; }, { passive: true });
  feed.addEventListener('scroll', () => {
    if (act.pinValid()) act.restorePin();
    else if (act.isNearBottom()) act.markRead();
  }, { passive: true });
  chat.clearBtn?.addEventListener('click', act.clearRoom);
}

function onVisibilityChange(chat, act) {
  if (document.visibilityState === 'hidden') {
    if (chat.cacheWriteTimer !== null) act.writeCacheNow();
    act.stopOpenPoll();
    act.stopUnreadPoll();
    return;
  }
  if (!act.user()) return;
  act.flushOutbox();
  if (chat.usingSocket) {
    if (chat.open) act.pollMessages();
    else act.fetchUnread();
    return;
  }
  act.connectSocket();
  if (chat.open) {
    act.pollMessages();
    act.startOpenPoll();
  } else act.startUnreadPoll();
}

function wirePage(chat, act) {
  document.addEventListener('visibilitychange', () => onVisibilityChange(chat, act));
  window.addEventListener('nivo-online', () => {
    chat.prefetched = false;
    if (!act.user()) return;
    act.connectSocket();
    act.flushOutbox();
    act.prefetch();
    if (chat.open) act.pollMessages();
    else if (!chat.usingSocket) act.startUnreadPoll();
  });
  window.addEventListener('nivo-session-live', () => {
    chat.askedLogin = false;
    if (chat.open) act.reloadFeed();
  });
  window.addEventListener('resize', () => {
    if (chat.open) act.paintTyping();
  });
  chat.phone.addEventListener('change', () => {
    act.updateKeyboard();
    if (chat.open) act.relayout();
  });
  window.visualViewport?.addEventListener('resize', act.updateKeyboard);
  window.visualViewport?.addEventListener('scroll', act.updateKeyboard);
}

export function initChat({
  chatBtn, chatModal, getUser, sessionLive = () => true, apiFetch = pageApiFetch, apiRoot = pageApiRoot, isOffline = isAppOffline,
}) {
  if (!chatModal || typeof apiFetch !== 'function') throw new Error('initChat needs the chat dialog and apiFetch');
  const chat = createChatState({ chatBtn, chatModal, getUser, sessionLive, apiFetch, apiRoot, isOffline });
  const act = chatActions(chat);
  act.media = mediaParts(chat, act);

  watchCache(chat, act);
  wireDialog(chat, act);
  wireField(chat, act);
  wireSendButton(chat, act);
  wireFeed(chat, act);
  wireErrorLine(chat);
  wirePage(chat, act);

  window.__nivoOpenChat = () => {
    if (!act.user()) return 0;
    if (!chat.open) act.openChat();
    return 1;
  };
  window.__nivoBack = act.backStep;

  chat.wasLive = Boolean(act.user()) && sessionLive();

  return { onAuthChange: act.onAuthChange, paintVisibility: act.paintVisibility, clearLocal: act.clearLocal };
}
