// The in-page document sheet: a text or PDF preview of a chat file, with a save button where the
// host can share.
import { TEXT_PREVIEW_MAX, isTextPreview, isPdf } from './chat-media-rules.js';
import { shareFile, shareText, downloadThroughLink } from './chat-share.js';
import { returnFocus } from './dialogs.js';

export const DOWNLOAD_FAILED = 'Не удалось скачать файл';
const PDF_NOT_SHOWN = 'PDF здесь не открывается — сохраните файл';

export function createDocSheet() {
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

  return { openSheet, closeSheet };
}
