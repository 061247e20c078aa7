// Sending a video or document draft: the placeholder in the feed with its progress bar, and the
// draft back in place when the upload fails.
import { escapeHtml } from './html.js';
import { UPLOAD_START, VIDEO_UPLOAD_SHARE, docExt, progressAfter, creepAfter, barPercent } from './chat-media-rules.js';
import { postWithProgress } from './chat-prepare.js';

const CREEP_MS = 400;

export function frameHtml(url) {
  const img = url ? `<img class="chat-frame" src="${escapeHtml(url)}" alt="Видео">` : '';
  return `<div class="chat-msg-photo chat-msg-frame">${img}</div>`;
}

export function chipHtml(name) {
  return `<span class="chat-file-chip"><span class="chat-file-ext">${escapeHtml(docExt(name).toUpperCase())}</span>`
    + `<span class="chat-file-label">${escapeHtml(name)}</span></span>`;
}

// Why an attachment draft cannot be sent now; "" when it can.
export function uploadRefusal(kind, height, offline) {
  if (kind === 'video' && !height) return 'Выберите разрешение: 480, 720 или 1080';
  if (kind === 'video' && offline) return 'Видео можно отправить только при сети';
  if (kind === 'file' && offline) return 'Файл можно отправить только при сети';
  return '';
}

export function failureText(error, offlineText, offline) {
  if (offline) return offlineText;
  return error?.message || 'Не удалось отправить';
}

// `att` is the attachments' shared state with their elements; `actions` holds all their actions.
export function uploadActions(att, chat, actions) {
  const { feed, field } = chat;

  function uploadForm(text, file, name, extra = {}) {
    const form = new FormData();
    form.append('body', text);
    for (const [key, value] of Object.entries(extra)) form.append(key, value);
    form.append('file', file, name);
    return form;
  }

  const apiUrl = (path) => new URL(path, chat.apiRoot()).href;

  function postVideo(text, file, height, onProgress) {
    return postWithProgress(apiUrl('chat_video.php'), uploadForm(text, file, file.name || 'video.mp4', { height: String(height) }), onProgress);
  }

  function postFile(text, file, onProgress) {
    return postWithProgress(apiUrl('chat_file.php'), uploadForm(text, file, file.name || 'файл'), onProgress);
  }

  function showPlaceholder(localId, attachment, text) {
    const block = document.createElement('div');
    block.className = 'chat-msg chat-msg-own chat-msg-sending';
    block.dataset.localId = localId;
    const body = text ? `<div class="chat-msg-body">${escapeHtml(text)}</div>` : '';
    block.innerHTML = chat.metaHtml(chat.userName(), new Date().toISOString()) + attachment + body
      + '<div class="chat-msg-progress"><div data-chat-progress></div></div><div class="chat-msg-status">отправка</div>';
    feed.append(block);
    chat.followBottom();
    const bar = block.querySelector('[data-chat-progress]');
    return (fraction) => { bar.style.width = `${barPercent(fraction)}%`; };
  }

  function finishUpload(data) {
    if (data && typeof data.message === 'object' && data.message) chat.applyMessages([data.message], true);
    else {
      chat.removeUploadPlaceholders();
      chat.pollMessages();
    }
  }

  async function sendVideo(text) {
    const file = att.pendingPhoto;
    const frameUrl = att.previewUrl;
    const height = att.pendingHeight;
    att.previewUrl = '';
    field.value = '';
    actions.clearPendingPhoto();
    chat.stopTyping();
    const paint = showPlaceholder(`local-video-${Date.now()}`, frameHtml(frameUrl), text);
    let progress = UPLOAD_START;
    let creep = null;
    paint(progress);
    const onProgress = (fraction) => {
      progress = progressAfter(progress, fraction, VIDEO_UPLOAD_SHARE);
      paint(progress);
      if (fraction >= 1 && creep === null) {
        creep = setInterval(() => {
          progress = creepAfter(progress);
          paint(progress);
        }, CREEP_MS);
      }
    };
    try {
      const data = await postVideo(text, file, height, onProgress);
      clearInterval(creep);
      finishUpload(data);
    } catch (error) {
      clearInterval(creep);
      chat.removeUploadPlaceholders(false);
      actions.showVideoDraft(file, frameUrl, height);
      field.value = text;
      chat.showError(failureText(error, 'Видео можно отправить только при сети', chat.isOfflineFailure(error)));
    }
  }

  async function sendFile(text) {
    const file = att.pendingPhoto;
    const name = file.name || 'файл';
    field.value = '';
    actions.clearPendingPhoto();
    chat.stopTyping();
    const paint = showPlaceholder(`local-file-${Date.now()}`, chipHtml(name), text);
    let progress = UPLOAD_START;
    paint(progress);
    try {
      const data = await postFile(text, file, (fraction) => {
        progress = progressAfter(progress, fraction);
        paint(progress);
      });
      finishUpload(data);
    } catch (error) {
      chat.removeUploadPlaceholders();
      actions.attachFile(file);
      field.value = text;
      chat.showError(failureText(error, 'Файл можно отправить только при сети', chat.isOfflineFailure(error)));
    }
  }

  function sendUpload(text) {
    if (att.pendingKind === 'video') return sendVideo(text);
    if (att.pendingKind === 'file') return sendFile(text);
    return Promise.resolve();
  }

  return { sendUpload, uploadRefusal: (offline) => uploadRefusal(att.pendingKind, att.pendingHeight, offline) };
}
