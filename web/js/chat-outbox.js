// Texts and photos typed without network wait in local storage, are shown as "отправка", and go
// out in order once any answer of the service proves the way open again.
import { readAnswer } from './api.js';
import { isOfflineFailure } from './offline.js';
import { readText, writeJson } from './storage.js';
import { isValidMessage, mergeCache, parseJson } from './chat-cache.js';
import { pendingHtml } from './chat-markup.js';

export const OUTBOX_KEY = 'nivo-lm2-outbox';

export function parseOutbox(text) {
  const value = parseJson(text);
  return Array.isArray(value) ? value.filter((item) => item && typeof item === 'object' && item.localId) : [];
}

export const readOutbox = () => parseOutbox(readText(OUTBOX_KEY));

export function outboxForUser(outbox, userId) {
  return outbox.filter((item) => userId && Number(item.user_id) === Number(userId));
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

// Photos go up as a form, not as JSON; the answer reads as every other one.
export async function postPhoto(apiRoot, text, file) {
  const body = new FormData();
  body.append('body', text);
  body.append('file', file, file.name);
  return readAnswer(await fetch(new URL('chat_photo.php', apiRoot), { method: 'POST', body, credentials: 'same-origin' }));
}

export function outboxActions(chat, act) {
  async function draftPhoto() {
    if (!act.media.hasDraft()) return { image: '', imageName: '' };
    return { image: await act.media.draftDataUrl(), imageName: act.media.draftName() };
  }

  async function queueMessage(text, sent) {
    let photo;
    try {
      photo = await draftPhoto();
    } catch {
      act.showError('Не удалось сохранить фото без сети');
      return;
    }
    const current = act.user();
    const stamp = Math.max(Date.now(), chat.lastLocalStamp + 1);
    chat.lastLocalStamp = stamp;
    const item = {
      localId: `local-${stamp}`, body: text, ...photo,
      created_at: new Date(stamp).toISOString(), name: current.name, user_id: current.id,
    };
    if (!writeJson(OUTBOX_KEY, [...readOutbox(), item])) {
      // Without room in storage the text would be lost; it stays in the field instead.
      act.showError('Не удалось отправить');
      return;
    }
    chat.outboxAwaitsNetwork = true;
    act.takeSent(sent);
    act.media.cancelPick();
    if (!chat.field.value.trim()) act.stopTyping();
    act.stopEditing();
    paintOutbox();
  }

  function sendQueued(item) {
    if (item.image) return postPhoto(chat.apiRoot(), item.body || '', dataUrlToFile(item.image, item.imageName || 'photo.jpg'));
    return act.post('chat.php', 'POST', { body: item.body || '' });
  }

  function resumeAfterAnswer() {
    const current = act.user();
    if (!current) return;
    if (!chat.socket && !chat.reconnectTimer) act.connectSocket();
    if (chat.outboxAwaitsNetwork && outboxForUser(readOutbox(), current.id).length) flushOutbox();
  }

  const dropSent = (sent) => writeJson(OUTBOX_KEY, readOutbox().filter((queued) => !sent.has(queued.localId)));

  async function flushOutbox() {
    const current = act.user();
    if (chat.flushing || !current || act.offline()) return;
    const mine = outboxForUser(readOutbox(), current.id);
    if (!mine.length) return;
    chat.flushing = true;
    const sent = new Set();
    try {
      for (const item of mine) {
        let data;
        try {
          data = await sendQueued(item);
        } catch (error) {
          chat.outboxAwaitsNetwork = isOfflineFailure(error);
          if (!chat.outboxAwaitsNetwork) act.showError(error?.message || 'Не удалось отправить');
          break;
        }
        sent.add(item.localId);
        // Stored at once, so that a reload in the middle never sends an item twice.
        dropSent(sent);
        if (isValidMessage(data?.message)) {
          if (chat.open) act.applyMessages([data.message], true);
          else act.storeCache(mergeCache(act.cacheNow(), [data.message]));
        }
      }
    } finally {
      if (sent.size) dropSent(sent);
      chat.flushing = false;
      paintOutbox();
    }
  }

  function paintOutbox() {
    const { feed } = chat;
    for (const block of feed.querySelectorAll('.chat-msg-pending')) block.remove();
    const current = act.user();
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

  return { queueMessage, resumeAfterAnswer, flushOutbox, paintOutbox };
}
