// Preparing chat attachments on the device: photos scaled and compressed, a video's length and
// still frame, and the upload with its progress. No chat state.
import {
  PHOTO_MAX, PHOTO_EDGE, PHOTO_QUALITY, FRAME_EDGE, FRAME_QUALITY, scaledSize, nextQuality, photoFileName,
} from './chat-media-rules.js';
import { settleAnswer } from './api.js';

const PREPARE_TIMEOUT_MS = 8000;
export const VIDEO_FAILED = 'Не удалось открыть видео';

// A photo the device will not take, with the reason to show.
export class Refusal extends Error {}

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

export const encode =(canvas, type, quality) => new Promise((resolve) => {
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
      try {
        resolve(settleAnswer(xhr.status, xhr.responseText));
      } catch (error) {
        reject(error);
      }
    });
    const transportFailed = () => reject(new TypeError('Failed to fetch'));
    xhr.addEventListener('error', transportFailed);
    xhr.addEventListener('abort', transportFailed);
    xhr.addEventListener('timeout', transportFailed);
    xhr.send(form);
  });
}

export function readDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error || new Error('read failed'));
    reader.readAsDataURL(file);
  });
}
