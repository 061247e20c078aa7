// Opening chat attachments: the full-screen viewer for photos and videos (with two-finger zoom in
// the mobile app shell), and saving documents in whatever way the host allows: the save picker,
// the share sheet, a download link, or the in-page document sheet.
import { DOC_MIME, docExt, safeFileName, savedFileType } from './chat-media-rules.js';
import { shareFile, shareText, downloadThroughLink } from './chat-share.js';
import { createMediaViewer } from './chat-media-view.js';
import { createDocSheet, DOWNLOAD_FAILED } from './chat-doc-sheet.js';

const PICKER_FAILED_MS = 500;

const isAppShell = () => document.documentElement.classList.contains('app-shell');
const now = () => Date.now();

// `chat` shares the chat's error line.
export function initViewer(chat) {
  const { openMedia, closeViewer } = createMediaViewer();
  const { openSheet, closeSheet } = createDocSheet();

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
