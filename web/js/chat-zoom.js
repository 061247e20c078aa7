// Two-finger zoom, drag and double tap on the viewer's photo in the mobile app shell; a single tap
// closes the photo once no second tap follows.
import { TAP_MOVE_PX, pinchZoom, dragPan, zoomTransform } from './chat-media-rules.js';

const DOUBLE_TAP_MS = 300;
const IGNORE_CLICKS_MS = 400;

const now = () => Date.now();

function touchDistance(a, b) {
  return Math.max(1, Math.hypot(a.clientX - b.clientX, a.clientY - b.clientY));
}

function touchMid(a, b) {
  return { x: (a.clientX + b.clientX) / 2, y: (a.clientY + b.clientY) / 2 };
}

// `view`: { viewer, photo, zoomable(), closePhoto() } of the media viewer.
export function createZoom(view) {
  const zoom = {
    scale: 1,
    pan: { x: 0, y: 0 },
    gesture: null,
    lastTapAt: 0,
    tapMoved: false,
    closeTimer: null,
    ignoreClicksUntil: 0,
    pinchEndedAt: 0,
  };

  function paint() {
    view.photo.style.transform = zoomTransform(zoom.scale, zoom.pan);
  }

  function reset() {
    zoom.scale = 1;
    zoom.pan = { x: 0, y: 0 };
    zoom.gesture = null;
    if (view.photo) paint();
  }

  // A pending single-tap close is dropped, and with `forgetTap` the tap before it too.
  function cancelClose(forgetTap = false) {
    clearTimeout(zoom.closeTimer);
    if (forgetTap) zoom.lastTapAt = 0;
  }

  function onTouchStart(event) {
    if (!view.zoomable()) return;
    clearTimeout(zoom.closeTimer);
    const touches = event.touches;
    if (touches.length >= 2) {
      event.preventDefault();
      zoom.gesture = {
        type: 'pinch', distance: touchDistance(touches[0], touches[1]), mid: touchMid(touches[0], touches[1]),
        scale: zoom.scale, pan: { ...zoom.pan },
      };
      zoom.lastTapAt = 0;
      return;
    }
    zoom.tapMoved = false;
    const touch = touches[0];
    zoom.gesture = { type: zoom.scale > 1 ? 'pan' : 'tap', x: touch.clientX, y: touch.clientY, pan: { ...zoom.pan } };
  }

  function onTouchMove(event) {
    const { gesture } = zoom;
    if (!gesture || !view.zoomable()) return;
    const touches = event.touches;
    if (gesture.type === 'pinch') {
      if (touches.length < 2) return;
      event.preventDefault();
      const zoomed = pinchZoom(gesture, touchDistance(touches[0], touches[1]), touchMid(touches[0], touches[1]), view.viewer.getBoundingClientRect());
      zoom.scale = zoomed.scale;
      zoom.pan = zoomed.pan;
      paint();
      return;
    }
    if (touches.length !== 1) return;
    const dx = touches[0].clientX - gesture.x;
    const dy = touches[0].clientY - gesture.y;
    if (Math.hypot(dx, dy) > TAP_MOVE_PX) zoom.tapMoved = true;
    if (gesture.type === 'pan') {
      event.preventDefault();
      zoom.pan = dragPan(gesture.pan, dx, dy, view.viewer.getBoundingClientRect(), zoom.scale);
      paint();
    }
  }

  function onTouchEnd(event) {
    if (!view.zoomable()) return;
    const at = now();
    if (zoom.gesture?.type === 'pinch' || event.touches.length > 0) {
      if (zoom.gesture?.type === 'pinch' && event.touches.length < 2) {
        zoom.gesture = null;
        zoom.pinchEndedAt = at;
      }
      zoom.ignoreClicksUntil = at + IGNORE_CLICKS_MS;
      return;
    }
    if (at - zoom.pinchEndedAt < IGNORE_CLICKS_MS) return;
    const moved = zoom.tapMoved;
    zoom.gesture = null;
    if (moved) return;
    if (zoom.lastTapAt && at - zoom.lastTapAt < DOUBLE_TAP_MS) {
      zoom.lastTapAt = 0;
      reset();
      zoom.ignoreClicksUntil = at + IGNORE_CLICKS_MS;
      return;
    }
    zoom.lastTapAt = at;
    zoom.closeTimer = setTimeout(view.closePhoto, DOUBLE_TAP_MS);
  }

  function attach(viewer) {
    viewer.addEventListener('touchstart', onTouchStart, { passive: false });
    viewer.addEventListener('touchmove', onTouchMove, { passive: false });
    viewer.addEventListener('touchend', onTouchEnd);
    viewer.addEventListener('touchcancel', () => { zoom.gesture = null; });
  }

  return { attach, reset, cancelClose, clicksIgnored: () => now() < zoom.ignoreClicksUntil };
}
