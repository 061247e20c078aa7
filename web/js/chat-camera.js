// The desk camera: a live preview in the draft and a shutter; phones use their own camera app.
import { SHUTTER_QUALITY } from './chat-media-rules.js';
import { encode } from './chat-prepare.js';

const CAMERA_FAILED = 'Не удалось открыть камеру';

const isAppShell = () => document.documentElement.classList.contains('app-shell');

// `att` is the attachments' shared state with their elements; `actions` holds all their actions.
export function cameraActions(att, chat, actions) {
  const { preview, previewImg, previewVideo, videoChoice, shutter, cameraInput } = att;

  function cameraRunning() {
    return att.cameraStream !== null;
  }

  function stopCamera() {
    if (!att.cameraStream) return false;
    for (const track of att.cameraStream.getTracks()) track.stop();
    att.cameraStream = null;
    if (previewVideo) {
      previewVideo.srcObject = null;
      previewVideo.classList.remove('chat-live');
    }
    if (shutter) shutter.hidden = true;
    return true;
  }

  function cameraStep() {
    if (!stopCamera()) return false;
    actions.cancelPhotoPick();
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
    const token = ++att.photoPick;
    actions.clearPendingPhoto();
    chat.hideError();
    if (!navigator.mediaDevices?.getUserMedia || !previewVideo || !preview) {
      chat.showError(CAMERA_FAILED);
      return;
    }
    let stream;
    try {
      stream = await askCamera();
    } catch {
      if (token === att.photoPick) chat.showError(CAMERA_FAILED);
      return;
    }
    if (token !== att.photoPick) {
      for (const track of stream.getTracks()) track.stop();
      return;
    }
    att.cameraStream = stream;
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
      if (att.cameraStream !== stream) return;
      stopCamera();
      preview.hidden = true;
      chat.showError(CAMERA_FAILED);
    }
  }

  async function shoot() {
    const width = previewVideo?.videoWidth;
    const height = previewVideo?.videoHeight;
    if (!att.cameraStream || !width || !height) return;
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
    actions.attachImage(new File([blob], 'фото.jpg', { type: 'image/jpeg' }));
  }

  function onShoot() {
    actions.closeMenu();
    actions.startFresh();
    if (isAppShell() || window.matchMedia('(pointer: coarse)').matches) cameraInput?.click();
    else startDeskCamera();
  }

  return { cameraRunning, stopCamera, cameraStep, shoot, onShoot };
}
