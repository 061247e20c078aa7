// Chat attachments: picking or shooting a photo, video or document, preparing it on the device,
// the draft under the feed, and the uploads of videos and documents with their progress bar.
import { VIDEO_HEIGHTS } from './chat-media-rules.js';
import { readDataUrl } from './chat-prepare.js';
import { draftActions } from './chat-draft.js';
import { cameraActions } from './chat-camera.js';
import { uploadActions } from './chat-uploads.js';

function attachmentParts(chatModal) {
  const pick = (selector) => chatModal.querySelector(selector);
  const preview = pick('[data-chat-preview]');
  const cameraInput = pick('input[data-chat-camera]');
  const galleryInput = pick('input[data-chat-gallery-input]');
  const docInput = pick('input[data-chat-file]');
  return {
    clipBtn: pick('[data-chat-clip]'),
    menu: pick('[data-chat-clip-menu]'),
    cameraInput,
    galleryInput,
    docInput,
    preview,
    previewImg: preview?.querySelector('img'),
    fileChip: pick('[data-chat-file-draft]'),
    fileExt: pick('[data-chat-file-ext]'),
    fileLabel: pick('[data-chat-file-label]'),
    previewVideo: pick('[data-chat-preview-video]'),
    videoChoice: pick('[data-chat-video-choice]'),
    shutter: pick('[data-chat-shutter]'),
    removeBtn: pick('[data-chat-photo-clear]'),
    shootBtn: pick('[data-chat-shoot]'),
    galleryBtn: pick('[data-chat-gallery]'),
    docBtn: pick('[data-chat-doc]'),
    inputs: [cameraInput, galleryInput, docInput].filter(Boolean),
  };
}

function menuActions({ menu, clipBtn }) {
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

  function setBusy(busy) {
    if (clipBtn) clipBtn.disabled = busy;
  }

  return { menuOpen, closeMenu, toggleMenu, setBusy };
}

function wire(att, chat, actions) {
  const { clipBtn, menu, galleryInput, docInput, shutter, removeBtn, videoChoice } = att;
  clipBtn?.addEventListener('click', actions.toggleMenu);
  document.addEventListener('click', (event) => {
    if (actions.menuOpen() && !menu.contains(event.target) && !clipBtn?.contains(event.target)) actions.closeMenu();
  });
  att.shootBtn?.addEventListener('click', actions.onShoot);
  att.galleryBtn?.addEventListener('click', () => {
    actions.closeMenu();
    actions.startFresh();
    galleryInput?.click();
  });
  att.docBtn?.addEventListener('click', () => {
    actions.closeMenu();
    actions.startFresh();
    docInput?.click();
  });
  for (const input of att.inputs) input.addEventListener('change', actions.onInputChange);
  chat.chatModal.addEventListener('paste', actions.onPaste);
  shutter?.addEventListener('click', actions.shoot);
  removeBtn?.addEventListener('click', actions.cancelPhotoPick);
  videoChoice?.addEventListener('click', (event) => {
    const height = Number(event.target.closest('[data-video-height]')?.dataset.videoHeight);
    if (att.pendingKind !== 'video' || !VIDEO_HEIGHTS.includes(height)) return;
    att.pendingHeight = height;
    actions.paintResolution();
    chat.hideError();
  });
}

// `chat` is what the chat module shares: its dialog and field, the error line, the editing state,
// the feed operations and the API folder.
export function initAttachments(chat) {
  // The draft's state beside the elements it shows in; `photoPick` tells a current pick from a dropped one.
  const att = {
    ...attachmentParts(chat.chatModal),
    pendingPhoto: null,
    pendingKind: '',
    pendingHeight: 0,
    previewUrl: '',
    cameraStream: null,
    photoPick: 0,
  };
  const actions = menuActions(att);
  Object.assign(actions, draftActions(att, chat, actions), cameraActions(att, chat, actions), uploadActions(att, chat, actions));
  wire(att, chat, actions);

  return {
    closeMenu: actions.closeMenu,
    stopCamera: actions.cameraStep,
    cameraRunning: actions.cameraRunning,
    cancelPick: actions.cancelPhotoPick,
    hasDraft: () => att.pendingPhoto !== null,
    draftKind: () => att.pendingKind,
    draftFile: () => att.pendingPhoto,
    draftDataUrl: () => readDataUrl(att.pendingPhoto),
    draftName: () => att.pendingPhoto?.name ?? '',
    uploadRefusal: actions.uploadRefusal,
    sendUpload: actions.sendUpload,
  };
}
