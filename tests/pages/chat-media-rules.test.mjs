import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  attachmentKind, docExt, safeFileName, DOC_MIME, DOC_EXT, DOC_MAX, TEXT_PREVIEW, qualitySequence, nextQuality,
  scaledSize, savedFileType, textShareable, isTextPreview, isPdf, pinchZoom, dragPan, zoomTransform, progressAfter,
  creepAfter, barPercent, photoFileName, BLACK_POSTER,
} from '../../web/js/chat-media-rules.js';

test('kind of a picked file: by its type first, by its name when the type says nothing', () => {
  for (const [name, type, kind] of [
    ['clip.mov', 'application/octet-stream', 'video'],
    ['clip.MOV', '', 'video'],
    ['clip.mkv', 'application/x-matroska', 'video'],
    ['anything', 'video/webm', 'video'],
    ['still.mp4', 'image/png', 'image'],
    ['IMG_1.HEIC', '', 'image'],
    ['photo.jpg', 'application/octet-stream', 'image'],
    ['scan', 'image/jpeg', 'image'],
    ['notes.TXT', 'text/plain', 'file'],
    ['report.pdf', 'application/pdf', 'file'],
    ['table.xlsx', '', 'file'],
    ['archive.zip', 'application/zip', ''],
    ['noextension', '', ''],
    ['movie.mp4.exe', 'application/x-msdownload', ''],
  ]) assert.equal(attachmentKind({ name, type }), kind, `${name} ${type}`);
});

test('docExt: the document extension in lower case, else "файл"', () => {
  for (const [name, ext] of [
    ['Отчёт.PDF', 'pdf'], ['a.markdown', 'markdown'], ['a.md', 'md'], ['book.xlsb', 'xlsb'], ['t.TsV', 'tsv'],
    ['a.zip', 'файл'], ['pdf', 'файл'], ['', 'файл'], [undefined, 'файл'], ['a.pdf.', 'файл'],
  ]) assert.equal(docExt(name), ext, String(name));
  assert.equal(DOC_MAX, 25 * 1024 * 1024);
  assert.deepEqual(DOC_EXT.filter((ext) => !DOC_MIME[ext]), [], 'every document extension has a type');
});

test('safe file names: the last part of a path, no control characters, never empty', () => {
  for (const [name, safe] of [
    ['C:\\Users\\driver\\отчёт.pdf', 'отчёт.pdf'],
    ['../../etc/passwd', 'passwd'],
    ['folder/sub\\mixed.txt', 'mixed.txt'],
    ['  a\u0000b\u001fc.txt  ', 'abc.txt'],
    ['\u0001\u0002\u0010', 'файл'],
    ['dir/', 'файл'],
    ['', 'файл'],
    [null, 'файл'],
    ['обычное имя.docx', 'обычное имя.docx'],
  ]) assert.equal(safeFileName(name), safe, JSON.stringify(name));
});

test('DOC_MIME and the type a saved document gets', () => {
  for (const [ext, type] of [
    ['txt', 'text/plain'], ['tex', 'text/plain'], ['csv', 'text/csv'], ['tsv', 'text/tab-separated-values'],
    ['rtf', 'application/rtf'], ['doc', 'application/msword'], ['pdf', 'application/pdf'],
    ['docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'],
    ['odt', 'application/vnd.oasis.opendocument.text'], ['xls', 'application/vnd.ms-excel'],
    ['xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'],
    ['xlsm', 'application/vnd.ms-excel.sheet.macroEnabled.12'], ['xlsb', 'application/vnd.ms-excel.sheet.binary.macroEnabled.12'],
    ['ods', 'application/vnd.oasis.opendocument.spreadsheet'],
  ]) assert.equal(DOC_MIME[ext], type, ext);
  for (const [downloadType, name, type] of [
    ['Text/Plain; charset=utf-8', 'a.txt', 'text/plain'],
    ['application/octet-stream', 'a.pdf', 'application/pdf'],
    ['', 'b.csv', 'text/csv'],
    ['', 'b.bin', 'application/octet-stream'],
    ['application/pdf', 'renamed.txt', 'application/pdf'],
  ]) assert.equal(savedFileType(downloadType, name), type, `${downloadType} ${name}`);
});

test('text preview, PDF and text sharing rules', () => {
  assert.deepEqual(TEXT_PREVIEW, ['txt', 'text', 'md', 'markdown', 'rst', 'log', 'tex', 'csv', 'tsv']);
  assert.equal(isTextPreview('a.LOG'), true);
  assert.equal(isTextPreview('a.bin', 'text/x-anything'), true);
  assert.equal(isTextPreview('a.pdf', 'application/pdf'), false);
  assert.equal(isPdf('a.PDF'), true);
  assert.equal(isPdf('scan', 'application/pdf'), true);
  assert.equal(textShareable('a.txt', 'text/plain', 200000), true);
  assert.equal(textShareable('a.txt', 'text/plain', 300000), false);
  assert.equal(textShareable('a.docx', 'application/msword', 10), false);
  assert.equal(textShareable('a.csv', 'application/octet-stream', 10), true);
});

test('photo compression: the quality steps down by 0.08 to 0.42 and stops once small enough', () => {
  const sequence = qualitySequence();
  assert.equal(sequence.length, 6);
  [0.82, 0.74, 0.66, 0.58, 0.5, 0.42].forEach((quality, i) => assert.ok(Math.abs(sequence[i] - quality) < 1e-9, `${sequence[i]}`));
  assert.equal(nextQuality(500 * 1024, 0.82), 0, 'exactly 500 KiB is small enough');
  assert.equal(nextQuality(500 * 1024 + 1, 0.42), 0, 'nothing below 0.42');
  assert.ok(Math.abs(nextQuality(600 * 1024, 0.5) - 0.42) < 1e-9);
  for (const [w, h, edge, size] of [
    [4000, 3000, 1600, { width: 1600, height: 1200 }],
    [3000, 4000, 1600, { width: 1200, height: 1600 }],
    [800, 600, 1600, { width: 800, height: 600 }],
    [10000, 3, 1600, { width: 1600, height: 1 }],
    [1920, 1080, 480, { width: 480, height: 270 }],
  ]) assert.deepEqual(scaledSize(w, h, edge), size, `${w}x${h}`);
  assert.equal(photoFileName('image/webp'), 'photo.webp');
  assert.equal(photoFileName('image/jpeg'), 'photo.jpg');
  assert.match(BLACK_POSTER, /^data:image\/png;base64,/);
});

test('upload bar: never backwards, video upload at 0.8, creep to 0.96, width held 4..100 %', () => {
  assert.equal(progressAfter(0.04, 0.5, 0.8), 0.4);
  assert.equal(progressAfter(0.5, 0.2), 0.5);
  assert.equal(progressAfter(0.3, NaN), 0.3);
  let bar = 0.8;
  for (let i = 0; i < 20; i++) bar = creepAfter(bar);
  assert.equal(bar, 0.96);
  assert.ok(Math.abs(creepAfter(0.8) - 0.815) < 1e-9);
  for (const [fraction, percent] of [[0, 4], [0.04, 4], [0.333, 33], [1, 100], [1.7, 100], [-1, 4]]) assert.equal(barPercent(fraction), percent);
});

test('pinch zoom: snaps below 1.02, keeps the picture point under the fingers, pan held to the box', () => {
  const box = { left: 0, top: 0, width: 400, height: 800 };
  const start = { distance: 100, mid: { x: 200, y: 400 }, scale: 1, pan: { x: 0, y: 0 } };
  assert.deepEqual(pinchZoom(start, 101, { x: 230, y: 420 }, box), { scale: 1, pan: { x: 0, y: 0 } }, '1.01 snaps back');
  assert.deepEqual(pinchZoom(start, 50, { x: 200, y: 400 }, box), { scale: 1, pan: { x: 0, y: 0 } }, 'never below 1');
  assert.equal(pinchZoom(start, 103, { x: 200, y: 400 }, box).scale, 1.03, '1.03 stays');
  assert.equal(pinchZoom(start, 1000, { x: 200, y: 400 }, box).scale, 5, 'at most 5');

  // Fingers 100 px right of the centre: that picture point stays under them while it doubles.
  const offCentre = { ...start, mid: { x: 300, y: 400 } };
  assert.deepEqual(pinchZoom(offCentre, 200, { x: 300, y: 400 }, box), { scale: 2, pan: { x: -100, y: 0 } });
  // Moving the fingers moves the picture with them.
  assert.deepEqual(pinchZoom(offCentre, 200, { x: 350, y: 380 }, box), { scale: 2, pan: { x: -50, y: -20 } });
  // A far drag is held at ± the box's larger side × scale.
  assert.deepEqual(pinchZoom(start, 200, { x: 99999, y: -99999 }, box).pan, { x: 1600, y: -1600 });
  assert.deepEqual(dragPan({ x: 10, y: 10 }, 5000, -20, box, 1.5), { x: 1200, y: -10 });
  assert.equal(zoomTransform(1, { x: 0, y: 0 }), '');
  assert.equal(zoomTransform(2, { x: -100, y: 5 }), 'translate(-100px, 5px) scale(2)');
});
