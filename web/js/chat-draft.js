// The attachment draft under the chat field: a photo, a video with its resolution choice, or a
// document, picked from the menu, pasted or shot.
import {
  VIDEO_MAX, VIDEO_SECONDS, DOC_MAX, VIDEO_HEIGHTS, attachmentKind, isImageFile, isDocumentFile, docExt,
} from './chat-media-rules.js';
import { Refusal, VIDEO_FAILED, compressPhoto, readDuration, takeFrame } from './chat-prepare.js';

const NOT_SENDABLE = 'Можно отправить фото, видео, PDF, текст или таблицу';

// `att` is the attachments' shared state with their elements; `actions` holds all their actions.
export function draftActions(att, chat, actions) {
  const { preview, previewImg, previewVideo, videoChoice, fileChip, fileExt, fileLabel, inputs } = att;

  function paintResolution() {
    for (const button of videoChoice?.querySelectorAll('[data-video-height]') ?? []) {
      const on = Number(button.dataset.videoHeight) === att.pendingHeight && att.pendingHeight > 0;
      button.classList.toggle('is-on', on);
      button.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
  }

  function clearPendingPhoto() {
    att.pendingPhoto = null;
    att.pendingKind = '';
    actions.stopCamera();
    att.pendingHeight = 0;
    paintResolution();
    if (att.previewUrl) URL.revokeObjectURL(att.previewUrl);
    att.previewUrl = '';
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
    att.photoPick++;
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
    att.pendingPhoto = file;
    att.pendingKind = 'photo';
    att.previewUrl = URL.createObjectURL(file);
    showPreviewImage(att.previewUrl, false);
    if (previewVideo) previewVideo.hidden = true;
    if (videoChoice) videoChoice.hidden = true;
    if (preview) preview.hidden = false;
  }

  function showVideoDraft(file, frameUrl, height = 0) {
    clearPendingPhoto();
    att.pendingPhoto = file;
    att.pendingKind = 'video';
    att.previewUrl = frameUrl;
    att.pendingHeight = VIDEO_HEIGHTS.includes(height) ? height : 0;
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
    const token = ++att.photoPick;
    chat.hideError();
    actions.setBusy(true);
    try {
      const photo = await compressPhoto(file);
      if (token === att.photoPick) showPhotoDraft(photo);
    } catch (error) {
      if (token === att.photoPick) chat.showError(error instanceof Refusal ? error.message : 'Не удалось открыть фото');
    } finally {
      actions.setBusy(false);
    }
  }

  async function attachVideo(file) {
    if (file.size > VIDEO_MAX) {
      chat.showError('Видео больше 180 МБ');
      return;
    }
    const token = ++att.photoPick;
    chat.hideError();
    actions.setBusy(true);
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
      if (token !== att.photoPick) return;
      showVideoDraft(file, frame ? URL.createObjectURL(frame) : '');
    } catch (error) {
      if (token === att.photoPick) chat.showError(error?.message || VIDEO_FAILED);
    } finally {
      actions.setBusy(false);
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
    att.pendingPhoto = file;
    att.pendingKind = 'file';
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
    actions.closeMenu();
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

  return {
    paintResolution, clearPendingPhoto, cancelPhotoPick, showVideoDraft, startFresh, attachImage, attachFile,
    onInputChange, onPaste,
  };
}
