// Markup of the feed's blocks: sent messages with their attachments, and queued ones.
import { escapeHtml } from './html.js';
import { messageTime } from './chat-time.js';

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
export function metaHtml(name, createdAt, sent) {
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
