// Rules of chat attachments without the DOM: which files may be sent, how they are shrunk and
// named, how the upload bar moves and how a photo is zoomed by two fingers.

const MIB = 1024 * 1024;
export const PHOTO_MAX = 30 * MIB;
export const PHOTO_EDGE = 1600;
export const PHOTO_TARGET = 500 * 1024;
export const PHOTO_QUALITY = 0.82;
export const LAST_QUALITY_ABOVE = 0.45;
export const QUALITY_STEP = 0.08;
export const VIDEO_MAX = 180 * MIB;
export const VIDEO_SECONDS = 30.5;
export const FRAME_EDGE = 480;
export const FRAME_QUALITY = 0.82;
export const SHUTTER_QUALITY = 0.92;
export const DOC_MAX = 25 * MIB;
export const TEXT_SHARE_MAX = 200000;
export const TEXT_PREVIEW_MAX = 400000;
export const VIDEO_HEIGHTS = [480, 720, 1080];
export const ZOOM_MAX = 5;
export const ZOOM_SNAP = 1.02;
export const TAP_MOVE_PX = 8;

export const DOC_MIME = {
  txt: 'text/plain',
  text: 'text/plain',
  md: 'text/plain',
  markdown: 'text/plain',
  rst: 'text/plain',
  log: 'text/plain',
  tex: 'text/plain',
  csv: 'text/csv',
  tsv: 'text/tab-separated-values',
  rtf: 'application/rtf',
  doc: 'application/msword',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  odt: 'application/vnd.oasis.opendocument.text',
  pdf: 'application/pdf',
  xls: 'application/vnd.ms-excel',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  xlsm: 'application/vnd.ms-excel.sheet.macroEnabled.12',
  xlsb: 'application/vnd.ms-excel.sheet.binary.macroEnabled.12',
  ods: 'application/vnd.oasis.opendocument.spreadsheet',
};
export const DOC_EXT = ['pdf', 'txt', 'text', 'md', 'markdown', 'rst', 'log', 'tex', 'rtf', 'doc', 'docx', 'odt',
  'xls', 'xlsx', 'xlsm', 'xlsb', 'ods', 'csv', 'tsv'];
export const TEXT_PREVIEW = ['txt', 'text', 'md', 'markdown', 'rst', 'log', 'tex', 'csv', 'tsv'];
const VIDEO_EXT = ['mp4', 'mov', 'webm', 'm4v', '3gp', 'mkv'];
const IMAGE_EXT = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'heic', 'heif'];

// What the document input offers: every extension and its type, without repeats.
export const DOC_ACCEPT = [...DOC_EXT.map((ext) => `.${ext}`), ...new Set(Object.values(DOC_MIME))].join(',');

// A 1 × 1 black PNG: a video shows it until its first picture is really painted.
export const BLACK_POSTER = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==';

function lowerName(file) {
  return typeof file?.name === 'string' ? file.name.toLowerCase() : '';
}

function lowerType(file) {
  return typeof file?.type === 'string' ? file.type.toLowerCase() : '';
}

const endsWithOne = (name, extensions) => extensions.some((ext) => name.endsWith(`.${ext}`));

export function isVideoFile(file) {
  const type = lowerType(file);
  if (type.startsWith('video/')) return true;
  if (type.startsWith('image/')) return false;
  return endsWithOne(lowerName(file), VIDEO_EXT);
}

export function isImageFile(file) {
  if (isVideoFile(file)) return false;
  return lowerType(file).startsWith('image/') || endsWithOne(lowerName(file), IMAGE_EXT);
}

export function isDocumentFile(file) {
  return !isVideoFile(file) && !isImageFile(file) && docExt(lowerName(file)) !== 'файл';
}

// "video", "image", "file", or "" for a file the chat does not take.
export function attachmentKind(file) {
  if (isVideoFile(file)) return 'video';
  if (isImageFile(file)) return 'image';
  if (isDocumentFile(file)) return 'file';
  return '';
}

export function docExt(name) {
  const match = /\.([a-z0-9]+)$/i.exec(String(name ?? ''));
  const ext = match ? match[1].toLowerCase() : '';
  return DOC_EXT.includes(ext) ? ext : 'файл';
}

// The name a saved document gets: never a path, never control characters, never empty.
export function safeFileName(name) {
  const base = String(name ?? '').split(/[\\/]/).pop();
  // eslint-disable-next-line no-control-regex
  return base.replace(/[\u0000-\u001f]/g, '').trim() || 'файл';
}

export function isTextPreview(name, type = '') {
  return TEXT_PREVIEW.includes(docExt(name)) || String(type).toLowerCase().startsWith('text/');
}

export function isPdf(name, type = '') {
  return docExt(name) === 'pdf' || String(type).toLowerCase() === 'application/pdf';
}

// The type a downloaded document is saved or shared with: the server's, unless it says nothing useful.
export function savedFileType(downloadType, name) {
  const type = String(downloadType ?? '').split(';')[0].trim().toLowerCase();
  if (type && type !== 'application/octet-stream') return type;
  return DOC_MIME[docExt(name)] || 'application/octet-stream';
}

export function textShareable(name, type, size) {
  if (!String(type ?? '').startsWith('text/') && !TEXT_PREVIEW.includes(docExt(name))) return false;
  return size <= TEXT_SHARE_MAX;
}

// ---------- Photo compression ----------

export function scaledSize(width, height, edge) {
  const scale = Math.min(1, edge / Math.max(width, height, 1));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// The next quality to try, or 0 when the last one has to do.
export function nextQuality(size, quality) {
  if (size <= PHOTO_TARGET || quality <= LAST_QUALITY_ABOVE) return 0;
  return Math.round((quality - QUALITY_STEP) * 100) / 100;
}

// Every quality tried for a picture that never gets small enough.
export function qualitySequence() {
  const qualities = [PHOTO_QUALITY];
  for (let q = nextQuality(Infinity, PHOTO_QUALITY); q; q = nextQuality(Infinity, q)) qualities.push(q);
  return qualities;
}

export function photoFileName(type) {
  return type === 'image/webp' ? 'photo.webp' : 'photo.jpg';
}

// ---------- Upload bar ----------

export const UPLOAD_START = 0.04;
export const VIDEO_UPLOAD_SHARE = 0.8;
export const CREEP_STEP = 0.015;
export const CREEP_LIMIT = 0.96;

// The bar never moves backwards.
export function progressAfter(current, fraction, share = 1) {
  const next = Number(fraction) * share;
  return Number.isFinite(next) ? Math.max(current, Math.min(1, next)) : current;
}

export function creepAfter(current) {
  return Math.max(current, Math.min(CREEP_LIMIT, current + CREEP_STEP));
}

export function barPercent(fraction) {
  const percent = Math.round(Number(fraction) * 100);
  return Math.min(100, Math.max(4, Number.isFinite(percent) ? percent : 4));
}

// ---------- Zoom and pan ----------

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

export function panLimit(box, scale) {
  return Math.max(box.width, box.height) * scale;
}

export function clampPan(pan, box, scale) {
  const limit = panLimit(box, scale);
  return { x: clamp(pan.x, -limit, limit), y: clamp(pan.y, -limit, limit) };
}

// Scale and pan while two fingers move: the picture point under the starting midpoint stays
// under the fingers. `start` holds distance, mid {x, y}, scale and pan {x, y}; `box` the viewer's
// left, top, width and height.
export function pinchZoom(start, distance, mid, box) {
  const scale = clamp(start.scale * distance / Math.max(1, start.distance), 1, ZOOM_MAX);
  if (scale <= ZOOM_SNAP) return { scale: 1, pan: { x: 0, y: 0 } };
  const base = { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  const point = {
    x: (start.mid.x - (base.x + start.pan.x)) / start.scale,
    y: (start.mid.y - (base.y + start.pan.y)) / start.scale,
  };
  const pan = { x: mid.x - point.x * scale - base.x, y: mid.y - point.y * scale - base.y };
  return { scale, pan: clampPan(pan, box, scale) };
}

export function dragPan(startPan, dx, dy, box, scale) {
  return clampPan({ x: startPan.x + dx, y: startPan.y + dy }, box, scale);
}

export function zoomTransform(scale, pan) {
  if (scale === 1 && pan.x === 0 && pan.y === 0) return '';
  return `translate(${pan.x}px, ${pan.y}px) scale(${scale})`;
}
