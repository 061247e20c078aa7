// Opening and closing the dialog (with a history entry, so that Back closes it), the mobile back
// and Escape steps, and what the chat shows for the signed-in state.
import { removeKey } from './storage.js';
import { callShell } from './chat-shell.js';
import { OUTBOX_KEY } from './chat-outbox.js';
import { KEYBOARD_PX } from './chat-scroll.js';

function relayout() {
  requestAnimationFrame(() => window.dispatchEvent(new Event('resize')));
}

export function openActions(chat, act) {
  const { chatModal, field, feed } = chat;

  // The cache shows at once; the answer of the service then takes its place.
  async function loadFeed() {
    act.stopEditing();
    act.clearFeedElements();
    act.applyMessages(act.cacheNow(), true, false, false);
    act.paintOutbox();
    const cachedLastId = chat.lastId;
    chat.lastId = 0;
    await act.pollMessages();
    if (!chat.open) return false;
    if (chat.lastId === 0) {
      if (!act.shownMessages()) act.applyMessages(act.cacheNow(), true, false, false);
      if (chat.lastId === 0) chat.lastId = cachedLastId;
    }
    return true;
  }

  async function openChat() {
    if (!act.user() || chat.open) return;
    act.keyboardInset();
    chat.open = true;
    chatModal.hidden = false;
    callShell('clearChatNotification');
    if (!chat.historyPushed) {
      history.pushState({ nivoChat: true }, '');
      chat.historyPushed = true;
    }
    act.hideError();
    if (!(await loadFeed())) return;
    act.paintOutbox();
    act.flushOutbox();
    act.paintTyping();
    if (!chat.usingSocket) act.startOpenPoll();
    act.stopUnreadPoll();
    act.setBadge(0);
    if (!chat.phone.matches) field.focus();
    relayout();
  }

  function closeChat(fromPop = false) {
    if (!chat.open) return;
    if (chat.markReadTimer !== null) act.markReadNow();
    chat.open = false;
    act.media.closeMenu();
    chatModal.hidden = true;
    act.stopOpenPoll();
    act.stopTyping();
    act.stopEditing();
    field.blur();
    field.value = '';
    act.media.cancelPick();
    act.media.closeViewer();
    act.media.closeSheet();
    act.dropKeyboardPin();
    act.paintTyping();
    if (chat.historyPushed) {
      chat.historyPushed = false;
      if (!fromPop) {
        chat.ignoreNextPop = true;
        history.back();
      }
    }
    relayout();
    if (act.user()) act.startUnreadPoll();
  }

  const closeMediaLayer = () => act.media.closeViewer() || act.media.closeSheet() || act.media.stopCamera() || act.media.closeMenu();

  function backStep() {
    if (chat.open && chat.phone.matches && document.activeElement === field && act.keyboardInset() > KEYBOARD_PX) {
      field.blur();
      return 1;
    }
    if (closeMediaLayer()) return 1;
    if (chat.open) {
      closeChat(false);
      return 1;
    }
    return 0;
  }

  function escapeStep() {
    if (closeMediaLayer()) return;
    if (chat.editingId) {
      act.cancelEdit();
      return;
    }
    closeChat(false);
  }

  function signedOut() {
    closeChat(false);
    chat.typingUsers = [];
    act.paintTyping();
    act.stopUnreadPoll();
    act.stopSocket();
    chat.unreadKnown = false;
    act.setBadge(0);
  }

  function paintVisibility() {
    const current = act.user();
    const admin = current?.role === 'admin';
    feed.classList.toggle('chat-admin', admin);
    if (chat.clearBtn) chat.clearBtn.hidden = !admin;
    if (chat.chatBtn) chat.chatBtn.hidden = !current;
    if (!current) {
      signedOut();
      return;
    }
    act.connectSocket();
    callShell('requestChatNotifications');
    act.prefetch();
    if (!chat.usingSocket) act.startUnreadPoll();
  }

  function onAuthChange() {
    paintVisibility();
    const live = Boolean(act.user()) && chat.sessionLive();
    if (chat.open && live && !chat.wasLive) act.reloadFeed();
    else if (chat.open && !live && chat.wasLive && act.user()) act.askLogin();
    chat.wasLive = live;
  }

  function clearLocal() {
    act.dropCache();
    removeKey(OUTBOX_KEY);
    chat.feedEpoch++;
    act.clearFeedElements();
    chat.lastMarked = 0;
    chat.prefetched = false;
  }

  return { relayout, openChat, closeChat, backStep, escapeStep, paintVisibility, onAuthChange, clearLocal };
}
