// Chat attachments: picking or shooting a photo, video or document, preparing it on the device,
// the draft under the feed, and the uploads of videos and documents with their progress bar.
import { escapeHtml } from './table.js';
import {
  PHOTO_MAX, PHOTO_EDGE, PHOTO_QUALITY, VIDEO_MAX, VIDEO_SECONDS, FRAME_EDGE, FRAME_QUALITY, SHUTTER_QUALITY,
  DOC_MAX, VIDEO_HEIGHTS, UPLOAD_START, VIDEO_UPLOAD_SHARE, attachmentKind, isImageFile, isDocumentFile, docExt,
  scaledSize, nextQuality, photoFileName, progressAfter, creepAfter, barPercent,
} from './chat-media-rules.js';

const PREPARE_TIMEOUT_MS = 8000;
const CREEP_MS = 400;
const NOT_SENDABLE = 'Можно отправить фото, видео, PDF, текст или таблицу';
const VIDEO_FAILED = 'Не удалось открыть видео';
const CAMERA_FAILED = 'Не удалось открыть камеру';

class Refusal extends Error {}

// ---------- Preparing files (no chat state) ----------

async function decodeImage(file) {
  if (typeof createImageBitmap === 'function') {
    try {
      return await createImageBitmap(file, { imageOrientation: 'from-image' });
    } catch {
      // some formats decode only through an image element
    }
  }
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return img;
  } finally {
    URL.revokeObjectURL(url);
  }
}

const encode = (canvas, type, quality) => new Promise((resolve) => {
  try {
    canvas.toBlob(resolve, type, quality);
  } catch {
    resolve(null);
  }
});

export async function compressPhoto(file) {
  if (file.size > PHOTO_MAX) throw new Refusal('Фото слишком большое');
  const picture = await decodeImage(file);
  const size = scaledSize(picture.width, picture.height, PHOTO_EDGE);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  canvas.getContext('2d').drawImage(picture, 0, 0, size.width, size.height);
  picture.close?.();
  let type = 'image/webp';
  let quality = PHOTO_QUALITY;
  let blob = await encode(canvas, type, quality);
  if (!blob || blob.type !== type) {
    type = 'image/jpeg';
    blob = await encode(canvas, type, quality);
  }
  for (let next = blob && nextQuality(blob.size, quality); next; next = nextQuality(blob.size, quality)) {
    const smaller = await encode(canvas, type, next);
    if (!smaller) break;
    blob = smaller;
    quality = next;
  }
  if (!blob) throw new Refusal('Не удалось сжать фото');
  return new File([blob], photoFileName(type), { type });
}

// Runs `start(video, finish)` on a video element holding the file; finish(error, value) settles
// once, then the element is unloaded and its address revoked.
function withVideo(file, { attach = false, preload }, start) {
  return new Promise((resolve, reject) => {
    const video = document.createElement('video');
    const url = URL.createObjectURL(file);
    let settled = false;
    const finish = (error, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      video.pause();
      video.removeAttribute('src');
      video.load();
      video.remove();
      URL.revokeObjectURL(url);
      if (error) reject(error);
      else resolve(value);
    };
    const timer = setTimeout(() => finish(new Error(VIDEO_FAILED)), PREPARE_TIMEOUT_MS);
    video.muted = true;
    video.playsInline = true;
    video.preload = preload;
    if (attach) {
      video.setAttribute('aria-hidden', 'true');
      video.style.cssText = 'position:fixed;left:0;top:0;width:4px;height:4px;opacity:0;pointer-events:none';
      document.body.append(video);
    }
    video.addEventListener('error', () => finish(new Error(VIDEO_FAILED)));
    start(video, finish);
    video.src = url;
  });
}

// Some recordings report no duration until played through; a seek far past the end makes the
// browser find it.
export function readDuration(file) {
  return withVideo(file, { preload: 'metadata' }, (video, finish) => {
    video.addEventListener('loadedmetadata', () => {
      if (Number.isFinite(video.duration)) {
        finish(null, video.duration);
        return;
      }
      video.addEventListener('timeupdate', () => finish(null, video.duration), { once: true });
      try {
        video.currentTime = 1e101;
      } catch {
        finish(new Error(VIDEO_FAILED));
      }
    }, { once: true });
  });
}

export function takeFrame(file) {
  return withVideo(file, { attach: true, preload: 'auto' }, (video, finish) => {
    const paint = async () => {
      const width = video.videoWidth;
      const height = video.videoHeight;
      if (!width || !height) {
        finish(new Error(VIDEO_FAILED));
        return;
      }
      const size = scaledSize(width, height, FRAME_EDGE);
      const canvas = document.createElement('canvas');
      canvas.width = size.width;
      canvas.height = size.height;
      canvas.getContext('2d').drawImage(video, 0, 0, size.width, size.height);
      const blob = await encode(canvas, 'image/jpeg', FRAME_QUALITY);
      if (!blob || blob.size < 32) finish(new Error(VIDEO_FAILED));
      else finish(null, blob);
    };
    const draw = async () => {
      try {
        await video.play();
        video.pause();
      } catch {
        // a refused play still leaves the loaded frame to paint
      }
      paint();
    };
    video.addEventListener('loadeddata', () => {
      const aim = Number.isFinite(video.duration) && video.duration > 0.15 ? 0.1 : 0;
      if (!aim) {
        draw();
        return;
      }
      video.addEventListener('seeked', draw, { once: true });
      try {
        video.currentTime = aim;
      } catch {
        draw();
      }
    }, { once: true });
  });
}

// XMLHttpRequest for the upload's progress; a transport failure looks like fetch's, so that the
// offline rule treats both alike.
export function postWithProgress(url, form, onProgress) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', url);
    xhr.withCredentials = true;
    xhr.upload.addEventListener('progress', (event) => {
      if (event.lengthComputable && event.total > 0) onProgress(event.loaded / event.total);
    });
    xhr.upload.addEventListener('load', () => onProgress(1));
    xhr.addEventListener('load', () => {
      let data = {};
      try {
        const parsed = JSON.parse(xhr.responseText);
        if (parsed && typeof parsed === 'object') data = parsed;
      } catch {
        // a body that is not JSON reads as empty
      }
      if (xhr.status >= 200 && xhr.status < 300) resolve(data);
      else reject(new Error(typeof data.error === 'string' && data.error ? data.error : `Ошибка ${xhr.status}`));
    });
    const transportFailed = () => reject(new TypeError('Failed to fetch'));
    xhr.addEventListener('error', transportFailed);
    xhr.addEventListener('abort', transportFailed);
    xhr.addEventListener('timeout', transportFailed);
    xhr.send(form);
  });
}

function readDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error || new Error('read failed'));
    reader.readAsDataURL(file);
  });
}

// ---------- The draft and its controls ----------

// `chat` is what the chat module shares: its dialog and field, the error line, the editing state,
// the feed operations and the API folder.
export function initAttachments(chat) {
  const { chatModal, feed, field } = chat;
  const pick = (selector) => chatModal.querySelector(selector);
  const clipBtn = pick('[data-chat-clip]');
  const menu = pick('[data-chat-clip-menu]');
  const cameraInput = pick('input[data-chat-camera]');
  const galleryInput = pick('input[data-chat-gallery-input]');
  const docInput = pick('input[data-chat-file]');
  const preview = pick('[data-chat-preview]');
  const previewImg = preview?.querySelector('img');
  const fileChip = pick('[data-chat-file-draft]');
  const fileExt = pick('[data-chat-file-ext]');
  const fileLabel = pick('[data-chat-file-label]');
  const previewVideo = pick('[data-chat-preview-video]');
  const videoChoice = pick('[data-chat-video-choice]');
  const shutter = pick('[data-chat-shutter]');
  const removeBtn = pick('[data-chat-photo-clear]');
  const inputs = [cameraInput, galleryInput, docInput].filter(Boolean);

  let pendingPhoto = null;
  let pendingKind = '';
  let pendingHeight = 0;
  let previewUrl = '';
  let cameraStream = null;
  let photoPick = 0;

  const isAppShell = () => document.documentElement.classList.contains('app-shell');

  function setBusy(busy) {
    if (clipBtn) clipBtn.disabled = busy;
  }

  // ----- Menu -----

  function menuOpen() {
    return Boolean(menu && !menu.hidden);
  }

  function closeMenu() {
    if (!menuOpen()) return false;
    menu.hidden = true;
    clipBtn?.setAttribute('aria-expanded', 'false');
    return true;
  }

  function toggleMenu() {
    if (!menu) return;
    if (closeMenu()) return;
    menu.hidden = false;
    clipBtn?.setAttribute('aria-expanded', 'true');
  }

  // ----- Draft -----

  function paintResolution() {
    for (const button of videoChoice?.querySelectorAll('[data-video-height]') ?? []) {
      const on = Number(button.dataset.videoHeight) === pendingHeight && pendingHeight > 0;
      button.classList.toggle('is-on', on);
      button.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
  }

  function clearPendingPhoto() {
    pendingPhoto = null;
    pendingKind = '';
    stopCamera();
    pendingHeight = 0;
    paintResolution();
    if (previewUrl) URL.revokeObjectURL(previewUrl);
    previewUrl = '';
    if (preview) preview.hidden = true;
    if (previewImg) {
      previewImg.hidden = false;
      previewImg.removeAttribute('src');
      previewImg.classList.remove('chat-frame');
    }
    if (previewVideo) {
      previewVideo.pause();
      previewVideo.hidden = true;
      previewVideo.removeAttribute('src');
      previewVideo.load();
    }
    if (videoChoice) videoChoice.hidden = true;
    if (fileChip) fileChip.hidden = true;
    for (const input of inputs) input.value = '';
  }

  function cancelPhotoPick() {
    photoPick++;
    clearPendingPhoto();
  }

  function showPreviewImage(url, frame) {
    if (!previewImg) return;
    previewImg.classList.toggle('chat-frame', frame);
    if (url) {
      previewImg.src = url;
      previewImg.hidden = false;
    } else {
      previewImg.removeAttribute('src');
      previewImg.hidden = true;
    }
  }

  function showPhotoDraft(file) {
    clearPendingPhoto();
    pendingPhoto = file;
    pendingKind = 'photo';
    previewUrl = URL.createObjectURL(file);
    showPreviewImage(previewUrl, false);
    if (previewVideo) previewVideo.hidden = true;
    if (videoChoice) videoChoice.hidden = true;
    if (preview) preview.hidden = false;
  }

  function showVideoDraft(file, frameUrl, height = 0) {
    clearPendingPhoto();
    pendingPhoto = file;
    pendingKind = 'video';
    previewUrl = frameUrl;
    pendingHeight = VIDEO_HEIGHTS.includes(height) ? height : 0;
    paintResolution();
    showPreviewImage(frameUrl, true);
    if (previewVideo) previewVideo.hidden = true;
    if (videoChoice) videoChoice.hidden = false;
    if (preview) preview.hidden = false;
  }

  function startFresh() {
    if (chat.isEditing()) chat.cancelEdit();
  }

  async function attachImage(file) {
    if (!isImageFile(file)) {
      chat.showError('Нужно фото');
      return;
    }
    const token = ++photoPick;
    chat.hideError();
    setBusy(true);
    try {
      const photo = await compressPhoto(file);
      if (token === photoPick) showPhotoDraft(photo);
    } catch (error) {
      if (token === photoPick) chat.showError(error instanceof Refusal ? error.message : 'Не удалось открыть фото');
    } finally {
      setBusy(false);
    }
  }

  async function attachVideo(file) {
    if (file.size > VIDEO_MAX) {
      chat.showError('Видео больше 180 МБ');
      return;
    }
    const token = ++photoPick;
    chat.hideError();
    setBusy(true);
    try {
      const duration = await readDuration(file);
      if (!(Number.isFinite(duration) && duration > 0)) throw new Error(VIDEO_FAILED);
      if (duration > VIDEO_SECONDS) throw new Error('Видео длиннее 30 секунд');
      let frame = null;
      try {
        frame = await takeFrame(file);
      } catch {
        // the draft simply goes without a still frame
      }
      if (token !== photoPick) return;
      showVideoDraft(file, frame ? URL.createObjectURL(frame) : '');
    } catch (error) {
      if (token === photoPick) chat.showError(error?.message || VIDEO_FAILED);
    } finally {
      setBusy(false);
    }
  }

  function attachFile(file) {
    if (!isDocumentFile(file)) {
      chat.showError('Можно отправить PDF, текст или таблицу');
      return;
    }
    if (file.size > DOC_MAX) {
      chat.showError('Файл больше 25 МБ');
      return;
    }
    clearPendingPhoto();
    pendingPhoto = file;
    pendingKind = 'file';
    chat.hideError();
    if (previewImg) previewImg.hidden = true;
    const ext = docExt(file.name);
    if (fileExt) fileExt.textContent = ext.toUpperCase();
    if (fileLabel) fileLabel.textContent = file.name || `файл.${ext}`;
    if (fileChip) fileChip.hidden = false;
    if (preview) preview.hidden = false;
  }

  function attachPicked(file) {
    const kind = attachmentKind(file);
    if (kind === 'video') attachVideo(file);
    else if (kind === 'image') attachImage(file);
    else if (kind === 'file') attachFile(file);
    else chat.showError(NOT_SENDABLE);
  }

  function onInputChange(event) {
    const input = event.target;
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    closeMenu();
    startFresh();
    attachPicked(file);
  }

  function onPaste(event) {
    const data = event.clipboardData;
    if (!data) return;
    const files = [...(data.files ?? [])];
    for (const item of data.items ?? []) {
      if (item.kind !== 'file') continue;
      const file = item.getAsFile();
      if (file) files.push(file);
    }
    const file = files.find((candidate) => attachmentKind(candidate) === 'image')
      || files.find((candidate) => attachmentKind(candidate) === 'video');
    if (!file) return;
    event.preventDefault();
    startFresh();
    attachPicked(file);
  }

  // ----- Desk camera -----

  function cameraRunning() {
    return cameraStream !== null;
  }

  function stopCamera() {
    if (!cameraStream) return false;
    for (const track of cameraStream.getTracks()) track.stop();
    cameraStream = null;
    if (previewVideo) {
      previewVideo.srcObject = null;
      previewVideo.classList.remove('chat-live');
    }
    if (shutter) shutter.hidden = true;
    return true;
  }

  function cameraStep() {
    if (!stopCamera()) return false;
    cancelPhotoPick();
    return true;
  }

  async function askCamera() {
    try {
      return await navigator.mediaDevices.getUserMedia({ video: { facingMode: { ideal: 'environment' } }, audio: false });
    } catch (error) {
      if (error?.name !== 'OverconstrainedError' && error?.name !== 'NotFoundError') throw error;
      return navigator.mediaDevices.getUserMedia({ video: true, audio: false });
    }
  }

  async function startDeskCamera() {
    const token = ++photoPick;
    clearPendingPhoto();
    chat.hideError();
    if (!navigator.mediaDevices?.getUserMedia || !previewVideo || !preview) {
      chat.showError(CAMERA_FAILED);
      return;
    }
    let stream;
    try {
      stream = await askCamera();
    } catch {
      if (token === photoPick) chat.showError(CAMERA_FAILED);
      return;
    }
    if (token !== photoPick) {
      for (const track of stream.getTracks()) track.stop();
      return;
    }
    cameraStream = stream;
    previewVideo.srcObject = stream;
    previewVideo.classList.add('chat-live');
    previewVideo.hidden = false;
    if (previewImg) previewImg.hidden = true;
    if (videoChoice) videoChoice.hidden = true;
    if (shutter) shutter.hidden = false;
    preview.hidden = false;
    try {
      await previewVideo.play();
    } catch {
      if (cameraStream !== stream) return;
      stopCamera();
      preview.hidden = true;
      chat.showError(CAMERA_FAILED);
    }
  }

  async function shoot() {
    const width = previewVideo?.videoWidth;
    const height = previewVideo?.videoHeight;
    if (!cameraStream || !width || !height) return;
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    canvas.getContext('2d').drawImage(previewVideo, 0, 0, width, height);
    const blob = await encode(canvas, 'image/jpeg', SHUTTER_QUALITY);
    if (!blob) {
      chat.showError('Не удалось сделать фото');
      return;
    }
    stopCamera();
    attachImage(new File([blob], 'фото.jpg', { type: 'image/jpeg' }));
  }

  function onShoot() {
    closeMenu();
    startFresh();
    if (isAppShell() || window.matchMedia('(pointer: coarse)').matches) cameraInput?.click();
    else startDeskCamera();
  }

  // ----- Uploads -----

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

  function frameHtml(url) {
    const img = url ? `<img class="chat-frame" src="${escapeHtml(url)}" alt="Видео">` : '';
    return `<div class="chat-msg-photo chat-msg-frame">${img}</div>`;
  }

  function chipHtml(name) {
    return `<span class="chat-file-chip"><span class="chat-file-ext">${escapeHtml(docExt(name).toUpperCase())}</span>`
      + `<span class="chat-file-label">${escapeHtml(name)}</span></span>`;
  }

  // Why an attachment draft cannot be sent now; "" when it can.
  function uploadRefusal(offline) {
    if (pendingKind === 'video' && !pendingHeight) return 'Выберите разрешение: 480, 720 или 1080';
    if (pendingKind === 'video' && offline) return 'Видео можно отправить только при сети';
    if (pendingKind === 'file' && offline) return 'Файл можно отправить только при сети';
    return '';
  }

  function finishUpload(data) {
    if (data && typeof data.message === 'object' && data.message) chat.applyMessages([data.message], true);
    else {
      chat.removeUploadPlaceholders();
      chat.pollMessages();
    }
  }

  function failureText(error, offlineText, offline) {
    if (offline) return offlineText;
    return error?.message || 'Не удалось отправить';
  }

  async function sendVideo(text) {
    const file = pendingPhoto;
    const frameUrl = previewUrl;
    const height = pendingHeight;
    previewUrl = '';
    field.value = '';
    clearPendingPhoto();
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
      showVideoDraft(file, frameUrl, height);
      field.value = text;
      chat.showError(failureText(error, 'Видео можно отправить только при сети', chat.isOfflineFailure(error)));
    }
  }

  async function sendFile(text) {
    const file = pendingPhoto;
    const name = file.name || 'файл';
    field.value = '';
    clearPendingPhoto();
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
      attachFile(file);
      field.value = text;
      chat.showError(failureText(error, 'Файл можно отправить только при сети', chat.isOfflineFailure(error)));
    }
  }

  function sendUpload(text) {
    if (pendingKind === 'video') return sendVideo(text);
    if (pendingKind === 'file') return sendFile(text);
    return Promise.resolve();
  }

  // ----- Wiring -----

  clipBtn?.addEventListener('click', toggleMenu);
  document.addEventListener('click', (event) => {
    if (menuOpen() && !menu.contains(event.target) && !clipBtn?.contains(event.target)) closeMenu();
  });
  pick('[data-chat-shoot]')?.addEventListener('click', onShoot);
  pick('[data-chat-gallery]')?.addEventListener('click', () => {
    closeMenu();
    startFresh();
    galleryInput?.click();
  });
  pick('[data-chat-doc]')?.addEventListener('click', () => {
    closeMenu();
    startFresh();
    docInput?.click();
  });
  for (const input of inputs) input.addEventListener('change', onInputChange);
  chatModal.addEventListener('paste', onPaste);
  shutter?.addEventListener('click', shoot);
  removeBtn?.addEventListener('click', cancelPhotoPick);
  videoChoice?.addEventListener('click', (event) => {
    const height = Number(event.target.closest('[data-video-height]')?.dataset.videoHeight);
    if (pendingKind !== 'video' || !VIDEO_HEIGHTS.includes(height)) return;
    pendingHeight = height;
    paintResolution();
    chat.hideError();
  });

  return {
    closeMenu,
    stopCamera: cameraStep,
    cameraRunning,
    cancelPick: cancelPhotoPick,
    hasDraft: () => pendingPhoto !== null,
    draftKind: () => pendingKind,
    draftFile: () => pendingPhoto,
    draftDataUrl: () => readDataUrl(pendingPhoto),
    draftName: () => pendingPhoto?.name ?? '',
    uploadRefusal,
    sendUpload,
  };
}
