// Opening chat attachments: the full-screen viewer for photos and videos (with two-finger zoom in
// the mobile app shell), and saving documents in whatever way the host allows: the save picker,
// the share sheet, a download link, or the in-page document sheet.
import {
  DOC_MIME, BLACK_POSTER, TEXT_PREVIEW_MAX, TAP_MOVE_PX, docExt, safeFileName, savedFileType, textShareable,
  isTextPreview, isPdf, pinchZoom, dragPan, zoomTransform,
} from './chat-media-rules.js';

const REVEAL_AFTER_MS = 8000;
const DOUBLE_TAP_MS = 300;
const IGNORE_CLICKS_MS = 400;
const PICKER_FAILED_MS = 500;
const LINK_REVOKE_MS = 4000;
const DOWNLOAD_FAILED = 'Не удалось скачать файл';
const VIDEO_FAILED = 'Не удалось воспроизвести видео';
const PDF_NOT_SHOWN = 'PDF здесь не открывается — сохраните файл';
const OCTET = 'application/octet-stream';

const isAppShell = () => document.documentElement.classList.contains('app-shell');
const now = () => Date.now();

function touchDistance(a, b) {
  return Math.max(1, Math.hypot(a.clientX - b.clientX, a.clientY - b.clientY));
}

function touchMid(a, b) {
  return { x: (a.clientX + b.clientX) / 2, y: (a.clientY + b.clientY) / 2 };
}

// ---------- Sharing (no chat state) ----------

// "ok", "abort", or "" when the browser cannot or will not share this.
async function tryShare(data) {
  if (typeof navigator.share !== 'function') return '';
  if (typeof navigator.canShare === 'function') {
    try {
      if (!navigator.canShare(data)) return '';
    } catch {
      return '';
    }
  }
  try {
    await navigator.share(data);
    return 'ok';
  } catch (error) {
    return error?.name === 'AbortError' ? 'abort' : '';
  }
}

export async function shareFile(file, retryAsOctet = false) {
  const outcome = await tryShare({ files: [file], title: file.name });
  if (outcome || !retryAsOctet || file.type === OCTET) return outcome;
  return tryShare({ files: [new File([file], file.name, { type: OCTET })], title: file.name });
}

export async function shareText(file) {
  if (typeof navigator.share !== 'function' || !textShareable(file.name, file.type, file.size)) return '';
  let text = '';
  try {
    text = await file.text();
  } catch {
    return '';
  }
  return text ? tryShare({ title: file.name, text }) : '';
}

export function downloadThroughLink(file) {
  const url = URL.createObjectURL(file);
  const link = document.createElement('a');
  link.href = url;
  link.download = file.name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), LINK_REVOKE_MS);
}

// `chat` shares the chat's error line.
export function initViewer(chat) {
  // ---------- Viewer ----------

  let viewer = null;
  let photo = null;
  let video = null;
  let videoNote = null;
  let closeBtn = null;
  let mediaToken = 0;
  let photoScale = 1;
  let photoPan = { x: 0, y: 0 };
  let gesture = null;
  let lastTapAt = 0;
  let tapMoved = false;
  let closeTimer = null;
  let ignoreClicksUntil = 0;
  let pinchEndedAt = 0;
  let revealTimer = null;
  let viewerOpener = null;

  const viewerShown = () => Boolean(viewer && !viewer.hidden);
  const showsVideo = () => viewer.classList.contains('chat-photo-view-video');
  const zoomable = () => viewerShown() && isAppShell() && !showsVideo();

  function paintZoom() {
    photo.style.transform = zoomTransform(photoScale, photoPan);
  }

  function resetZoom() {
    photoScale = 1;
    photoPan = { x: 0, y: 0 };
    gesture = null;
    if (photo) paintZoom();
  }

  function buildViewer() {
    viewer = document.createElement('div');
    viewer.className = 'chat-photo-view';
    viewer.hidden = true;
    viewer.setAttribute('role', 'dialog');
    viewer.setAttribute('aria-modal', 'true');
    viewer.setAttribute('aria-label', 'Просмотр');
    closeBtn = document.createElement('button');
    closeBtn.type = 'button';
    closeBtn.className = 'chat-photo-view-close';
    closeBtn.setAttribute('aria-label', 'Закрыть');
    closeBtn.textContent = '×';
    photo = document.createElement('img');
    photo.alt = 'Фото';
    photo.hidden = true;
    video = document.createElement('video');
    video.controls = true;
    video.playsInline = true;
    video.preload = 'auto';
    video.hidden = true;
    video.addEventListener('error', onVideoError);
    videoNote = document.createElement('p');
    videoNote.className = 'chat-photo-view-note';
    videoNote.dataset.mediaNote = '';
    videoNote.setAttribute('role', 'alert');
    videoNote.hidden = true;
    viewer.append(photo, video, videoNote, closeBtn);
    document.body.append(viewer);
    viewer.addEventListener('click', onViewerClick);
    viewer.addEventListener('touchstart', onTouchStart, { passive: false });
    viewer.addEventListener('touchmove', onTouchMove, { passive: false });
    viewer.addEventListener('touchend', onTouchEnd);
    viewer.addEventListener('touchcancel', () => { gesture = null; });
  }

  // Keyboard users land back on what opened the viewer or the sheet.
  function returnFocus(element) {
    if (element?.isConnected) element.focus({ preventScroll: true });
  }

  function openMedia(src, kind) {
    if (!viewer) buildViewer();
    if (!viewerShown()) viewerOpener = document.activeElement;
    const token = ++mediaToken;
    clearTimeout(closeTimer);
    clearTimeout(revealTimer);
    resetZoom();
    viewer.classList.toggle('chat-photo-view-video', kind === 'video');
    viewer.classList.toggle('chat-photo-view-zoom', kind !== 'video' && isAppShell());
    videoNote.hidden = true;
    if (kind === 'video') {
      photo.hidden = true;
      photo.removeAttribute('src');
      video.hidden = false;
      video.classList.remove('is-ready');
      video.poster = BLACK_POSTER;
      video.preload = 'auto';
      video.playsInline = true;
      video.addEventListener('loadeddata', () => primeFirstFrame(token), { once: true });
      revealTimer = setTimeout(() => reveal(token), REVEAL_AFTER_MS);
      video.src = src;
    } else {
      unloadVideo();
      photo.hidden = false;
      photo.src = src;
    }
    viewer.hidden = false;
    closeBtn.focus({ preventScroll: true });
  }

  // The first picture is shown only once it is painted; until then the black poster stands in.
  function primeFirstFrame(token) {
    if (token !== mediaToken) return;
    video.muted = true;
    let playing;
    try {
      playing = video.play();
    } catch {
      playing = undefined;
    }
    if (!playing || typeof playing.then !== 'function') {
      video.muted = false;
      reveal(token);
      return;
    }
    playing.then(() => {
      if (token !== mediaToken) return;
      video.pause();
      if (video.currentTime > 0.02) {
        reveal(token);
        return;
      }
      video.addEventListener('seeked', () => reveal(token), { once: true });
      try {
        video.currentTime = 0.05;
      } catch {
        reveal(token);
      }
    }, () => {
      video.muted = false;
      reveal(token);
    });
  }

  function reveal(token) {
    if (token !== mediaToken) return;
    clearTimeout(revealTimer);
    video.muted = false;
    if (video.readyState >= 2) video.removeAttribute('poster');
    video.classList.add('is-ready');
  }

  // A host without a decoder for the file (or a broken file) would leave a black box; say so instead.
  function onVideoError() {
    if (!viewerShown() || !showsVideo() || !video.getAttribute('src')) return;
    mediaToken++;
    clearTimeout(revealTimer);
    video.hidden = true;
    videoNote.textContent = VIDEO_FAILED;
    videoNote.hidden = false;
  }

  function unloadVideo() {
    video.pause();
    video.classList.remove('is-ready');
    video.removeAttribute('src');
    video.removeAttribute('poster');
    video.load();
    video.hidden = true;
  }

  function closeViewer() {
    if (!viewerShown()) return false;
    mediaToken++;
    clearTimeout(closeTimer);
    clearTimeout(revealTimer);
    lastTapAt = 0;
    resetZoom();
    viewer.hidden = true;
    viewer.classList.remove('chat-photo-view-video', 'chat-photo-view-zoom');
    photo.removeAttribute('src');
    photo.hidden = true;
    videoNote.hidden = true;
    unloadVideo();
    returnFocus(viewerOpener);
    viewerOpener = null;
    return true;
  }

  function onViewerClick(event) {
    if (event.target === video) return;
    if (now() < ignoreClicksUntil) return;
    if (event.target !== closeBtn && isAppShell() && !showsVideo()) return;
    closeViewer();
  }

  function onTouchStart(event) {
    if (!zoomable()) return;
    clearTimeout(closeTimer);
    const touches = event.touches;
    if (touches.length >= 2) {
      event.preventDefault();
      gesture = {
        type: 'pinch', distance: touchDistance(touches[0], touches[1]), mid: touchMid(touches[0], touches[1]),
        scale: photoScale, pan: { ...photoPan },
      };
      lastTapAt = 0;
      return;
    }
    tapMoved = false;
    const touch = touches[0];
    gesture = { type: photoScale > 1 ? 'pan' : 'tap', x: touch.clientX, y: touch.clientY, pan: { ...photoPan } };
  }

  function onTouchMove(event) {
    if (!gesture || !zoomable()) return;
    const touches = event.touches;
    if (gesture.type === 'pinch') {
      if (touches.length < 2) return;
      event.preventDefault();
      const zoomed = pinchZoom(gesture, touchDistance(touches[0], touches[1]), touchMid(touches[0], touches[1]), viewer.getBoundingClientRect());
      photoScale = zoomed.scale;
      photoPan = zoomed.pan;
      paintZoom();
      return;
    }
    if (touches.length !== 1) return;
    const dx = touches[0].clientX - gesture.x;
    const dy = touches[0].clientY - gesture.y;
    if (Math.hypot(dx, dy) > TAP_MOVE_PX) tapMoved = true;
    if (gesture.type === 'pan') {
      event.preventDefault();
      photoPan = dragPan(gesture.pan, dx, dy, viewer.getBoundingClientRect(), photoScale);
      paintZoom();
    }
  }

  function onTouchEnd(event) {
    if (!zoomable()) return;
    const at = now();
    if (gesture?.type === 'pinch' || event.touches.length > 0) {
      if (gesture?.type === 'pinch' && event.touches.length < 2) {
        gesture = null;
        pinchEndedAt = at;
      }
      ignoreClicksUntil = at + IGNORE_CLICKS_MS;
      return;
    }
    if (at - pinchEndedAt < IGNORE_CLICKS_MS) return;
    const moved = tapMoved;
    gesture = null;
    if (moved) return;
    if (lastTapAt && at - lastTapAt < DOUBLE_TAP_MS) {
      lastTapAt = 0;
      resetZoom();
      ignoreClicksUntil = at + IGNORE_CLICKS_MS;
      return;
    }
    lastTapAt = at;
    closeTimer = setTimeout(() => {
      if (viewerShown() && !showsVideo()) closeViewer();
    }, DOUBLE_TAP_MS);
  }

  // ---------- Documents ----------

  const fileBlobs = new Map();

  function loadFileBlob(url) {
    if (fileBlobs.has(url)) return fileBlobs.get(url);
    const loading = (async () => {
      const response = await fetch(url, { credentials: 'same-origin' });
      if (!response.ok) throw new Error(DOWNLOAD_FAILED);
      return response.blob();
    })();
    fileBlobs.set(url, loading);
    loading.catch(() => {
      if (fileBlobs.get(url) === loading) fileBlobs.delete(url);
    });
    return loading;
  }

  async function pickSaveTarget(name) {
    const ext = docExt(name);
    const options = { suggestedName: name };
    if (DOC_MIME[ext]) options.types = [{ description: 'Файл', accept: { [DOC_MIME[ext]]: [`.${ext}`] } }];
    const started = now();
    try {
      return { handle: await window.showSaveFilePicker(options) };
    } catch (error) {
      const pickerNeverOpened = /Android/i.test(navigator.userAgent) && now() - started < PICKER_FAILED_MS;
      if (error?.name === 'AbortError' && !pickerNeverOpened) return { cancelled: true };
      return {};
    }
  }

  async function saveChatFile(url, rawName) {
    const name = safeFileName(rawName);
    chat.hideError();
    if (!url) {
      chat.showError(DOWNLOAD_FAILED);
      return;
    }
    if (!isAppShell() && typeof window.showSaveFilePicker === 'function') {
      const target = await pickSaveTarget(name);
      if (target.cancelled) return;
      if (target.handle) {
        try {
          const blob = await loadFileBlob(url);
          const writable = await target.handle.createWritable();
          await writable.write(blob);
          await writable.close();
        } catch (error) {
          if (error?.name !== 'AbortError') chat.showError(error?.message || 'Не удалось сохранить файл');
        }
        return;
      }
    }
    let blob;
    try {
      blob = await loadFileBlob(url);
    } catch (error) {
      chat.showError(error?.message || DOWNLOAD_FAILED);
      return;
    }
    const file = new File([blob], name, { type: savedFileType(blob.type, name) });
    if (await shareFile(file, isAppShell())) return;
    if (isAppShell()) {
      if (!(await shareText(file))) openSheet(file);
      return;
    }
    downloadThroughLink(file);
  }

  // ---------- Document sheet ----------

  let sheet = null;
  let sheetParts = null;
  let sheetFile = null;
  let pdfUrl = '';
  let sheetToken = 0;
  let sheetOpener = null;

  const sheetShown = () => Boolean(sheet && !sheet.hidden);

  function buildSheet() {
    sheet = document.createElement('div');
    sheet.className = 'chat-file-view';
    sheet.hidden = true;
    sheet.innerHTML = '<div class="chat-file-card" role="dialog" aria-modal="true" aria-label="Файл">'
      + '<button class="modal-close" type="button" data-file-close aria-label="Закрыть">×</button>'
      + '<b class="chat-file-name" data-file-name></b>'
      + '<pre class="chat-file-text" data-file-text tabindex="0" hidden></pre>'
      + '<iframe class="chat-file-frame" data-file-frame title="Файл" hidden></iframe>'
      + '<p class="chat-file-note" data-file-note hidden></p>'
      + '<button class="pill-btn chat-file-save" type="button" data-file-save hidden>Сохранить</button>'
      + '</div>';
    const part = (name) => sheet.querySelector(`[data-file-${name}]`);
    sheetParts = { name: part('name'), text: part('text'), frame: part('frame'), note: part('note'), save: part('save'), close: part('close') };
    sheet.addEventListener('click', (event) => {
      if (event.target === sheet || event.target === sheetParts.close) closeSheet();
    });
    sheetParts.save.addEventListener('click', saveFromSheet);
    document.body.append(sheet);
  }

  function setNote(text) {
    sheetParts.note.textContent = text;
    sheetParts.note.hidden = !text;
  }

  function resetSheetAreas() {
    if (pdfUrl) URL.revokeObjectURL(pdfUrl);
    pdfUrl = '';
    sheetParts.text.textContent = '';
    sheetParts.text.hidden = true;
    sheetParts.frame.removeAttribute('src');
    sheetParts.frame.hidden = true;
    setNote('');
  }

  async function previewText(file) {
    try {
      const text = await file.slice(0, TEXT_PREVIEW_MAX).text();
      // A cut in the middle of a character leaves a replacement mark; it is not part of the file.
      const whole = file.size > TEXT_PREVIEW_MAX ? text.replace(/\uFFFD$/, '') : text;
      return file.size > TEXT_PREVIEW_MAX ? `${whole}\n…` : whole;
    } catch {
      return '';
    }
  }

  async function openSheet(file) {
    if (!sheet) buildSheet();
    const token = ++sheetToken;
    if (!sheetShown()) sheetOpener = document.activeElement;
    resetSheetAreas();
    sheetFile = file;
    sheetParts.name.textContent = file.name;
    sheetParts.save.hidden = typeof navigator.share !== 'function';
    if (isTextPreview(file.name, file.type)) {
      const text = await previewText(file);
      if (token !== sheetToken) return;
      sheetParts.text.textContent = text;
      sheetParts.text.hidden = false;
    } else if (isPdf(file.name, file.type) && navigator.pdfViewerEnabled === false) {
      // The frame would only start a download: offer the save button with a word why.
      setNote(PDF_NOT_SHOWN);
      sheetParts.save.hidden = false;
    } else if (isPdf(file.name, file.type)) {
      pdfUrl = URL.createObjectURL(file.type === 'application/pdf' ? file : new File([file], file.name, { type: 'application/pdf' }));
      sheetParts.frame.src = pdfUrl;
      sheetParts.frame.hidden = false;
    } else if (sheetParts.save.hidden) {
      setNote(DOWNLOAD_FAILED);
    }
    sheet.hidden = false;
    (sheetParts.save.hidden ? sheetParts.close : sheetParts.save).focus({ preventScroll: true });
  }

  async function saveFromSheet() {
    const file = sheetFile;
    if (!file) return;
    setNote('');
    const shared = await shareFile(file, true);
    if (shared === 'ok') closeSheet();
    if (shared) return;
    const sharedText = await shareText(file);
    if (sharedText === 'ok') closeSheet();
    if (sharedText) return;
    downloadThroughLink(file);
    if (sheetParts.text.hidden && sheetParts.frame.hidden) setNote(DOWNLOAD_FAILED);
  }

  function closeSheet() {
    if (!sheetShown()) return false;
    sheetToken++;
    sheet.hidden = true;
    resetSheetAreas();
    sheetFile = null;
    returnFocus(sheetOpener);
    sheetOpener = null;
    return true;
  }

  // ---------- Feed ----------

  function onFeedClick(event) {
    const chip = event.target.closest('[data-chat-file]');
    if (chip) {
      saveChatFile(chip.dataset.fileSrc || '', chip.dataset.fileName || 'файл');
      return true;
    }
    const button = event.target.closest('[data-chat-media]');
    if (!button) return false;
    if (button.dataset.videoSrc) openMedia(button.dataset.videoSrc, 'video');
    else {
      const src = button.querySelector('img')?.getAttribute('src');
      if (src) openMedia(src, 'photo');
    }
    return true;
  }

  // The download starts on the press, so the click finds the document loaded.
  function onFeedPointerDown(event) {
    const chip = event.target.closest?.('[data-chat-file]');
    if (chip?.dataset.fileSrc) loadFileBlob(chip.dataset.fileSrc).catch(() => {});
  }

  return { openMedia, closeViewer, closeSheet, openSheet, saveChatFile, onFeedClick, onFeedPointerDown };
}
