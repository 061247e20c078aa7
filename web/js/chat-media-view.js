// The full-screen viewer for chat photos and videos.
import { BLACK_POSTER } from './chat-media-rules.js';
import { createZoom } from './chat-zoom.js';
import { returnFocus } from './dialogs.js';

const REVEAL_AFTER_MS = 8000;
const VIDEO_FAILED = 'Не удалось воспроизвести видео';

const isAppShell = () => document.documentElement.classList.contains('app-shell');

function buildParts() {
  const viewer = document.createElement('div');
  viewer.className = 'chat-photo-view';
  viewer.hidden = true;
  viewer.setAttribute('role', 'dialog');
  viewer.setAttribute('aria-modal', 'true');
  viewer.setAttribute('aria-label', 'Просмотр');
  const closeBtn = document.createElement('button');
  closeBtn.type = 'button';
  closeBtn.className = 'chat-photo-view-close';
  closeBtn.setAttribute('aria-label', 'Закрыть');
  closeBtn.textContent = '×';
  const photo = document.createElement('img');
  photo.alt = 'Фото';
  photo.hidden = true;
  const video = document.createElement('video');
  video.controls = true;
  video.playsInline = true;
  video.preload = 'auto';
  video.hidden = true;
  const videoNote = document.createElement('p');
  videoNote.className = 'chat-photo-view-note';
  videoNote.dataset.mediaNote = '';
  videoNote.setAttribute('role', 'alert');
  videoNote.hidden = true;
  viewer.append(photo, video, videoNote, closeBtn);
  return { viewer, closeBtn, photo, video, videoNote };
}

export function createMediaViewer() {
  // The parts appear on the first opening; `token` tells a current video's events from a closed one's.
  const view = {
    viewer: null,
    photo: null,
    video: null,
    videoNote: null,
    closeBtn: null,
    token: 0,
    revealTimer: null,
    opener: null,
  };
  const shown = () => Boolean(view.viewer && !view.viewer.hidden);
  const showsVideo = () => view.viewer.classList.contains('chat-photo-view-video');
  view.zoomable = () => shown() && isAppShell() && !showsVideo();
  view.closePhoto = () => {
    if (shown() && !showsVideo()) closeViewer();
  };
  const zoom = createZoom(view);

  function build() {
    Object.assign(view, buildParts());
    view.video.addEventListener('error', onVideoError);
    document.body.append(view.viewer);
    view.viewer.addEventListener('click', onViewerClick);
    zoom.attach(view.viewer);
  }

  function openMedia(src, kind) {
    if (!view.viewer) build();
    if (!shown()) view.opener = document.activeElement;
    const token = ++view.token;
    const { viewer, photo, video } = view;
    zoom.cancelClose();
    clearTimeout(view.revealTimer);
    zoom.reset();
    viewer.classList.toggle('chat-photo-view-video', kind === 'video');
    viewer.classList.toggle('chat-photo-view-zoom', kind !== 'video' && isAppShell());
    view.videoNote.hidden = true;
    if (kind === 'video') {
      photo.hidden = true;
      photo.removeAttribute('src');
      video.hidden = false;
      video.classList.remove('is-ready');
      video.poster = BLACK_POSTER;
      video.preload = 'auto';
      video.playsInline = true;
      video.addEventListener('loadeddata', () => primeFirstFrame(token), { once: true });
      view.revealTimer = setTimeout(() => reveal(token), REVEAL_AFTER_MS);
      video.src = src;
    } else {
      unloadVideo();
      photo.hidden = false;
      photo.src = src;
    }
    viewer.hidden = false;
    view.closeBtn.focus({ preventScroll: true });
  }

  // The first picture is shown only once it is painted; until then the black poster stands in.
  function primeFirstFrame(token) {
    if (token !== view.token) return;
    const { video } = view;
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
      if (token !== view.token) return;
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
    if (token !== view.token) return;
    const { video } = view;
    clearTimeout(view.revealTimer);
    video.muted = false;
    if (video.readyState >= 2) video.removeAttribute('poster');
    video.classList.add('is-ready');
  }

  // A host without a decoder for the file (or a broken file) would leave a black box; say so instead.
  function onVideoError() {
    if (!shown() || !showsVideo() || !view.video.getAttribute('src')) return;
    view.token++;
    clearTimeout(view.revealTimer);
    view.video.hidden = true;
    view.videoNote.textContent = VIDEO_FAILED;
    view.videoNote.hidden = false;
  }

  function unloadVideo() {
    const { video } = view;
    video.pause();
    video.classList.remove('is-ready');
    video.removeAttribute('src');
    video.removeAttribute('poster');
    video.load();
    video.hidden = true;
  }

  function closeViewer() {
    if (!shown()) return false;
    view.token++;
    zoom.cancelClose(true);
    clearTimeout(view.revealTimer);
    zoom.reset();
    view.viewer.hidden = true;
    view.viewer.classList.remove('chat-photo-view-video', 'chat-photo-view-zoom');
    view.photo.removeAttribute('src');
    view.photo.hidden = true;
    view.videoNote.hidden = true;
    unloadVideo();
    returnFocus(view.opener);
    view.opener = null;
    return true;
  }

  function onViewerClick(event) {
    if (event.target === view.video) return;
    if (zoom.clicksIgnored()) return;
    if (event.target !== view.closeBtn && isAppShell() && !showsVideo()) return;
    closeViewer();
  }

  return { openMedia, closeViewer };
}
