// What the chat carries, shown in the real window (WebKitGTK and its GStreamer under Xvfb): a video
// converted as the service converts it plays with moving time and a picture, and a PDF opens in the
// document sheet's frame on a blob address without a save dialog of its own.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';
import { makeWebRoot, REPO_ROOT } from '../support/browser.mjs';
import {
  colorShare, sleep, startDisplay, startFakeRemote, startProgram, tempDir, waitFor, windowsTitled,
} from './harness.mjs';
import { pdfWithRectangle } from './pdf-fixture.mjs';

const TITLE = 'График ЛМ-2';
const SAVE_DIALOG = 'Сохранить файл';
const SHOT_DIR = path.join(REPO_ROOT, 'test-results', 'desktop');
const PDF_COLOR = '#e76f51';
const run = promisify(execFile);

// The chat's own viewer and document sheet, opened on what the test names in its scenario; the
// page reports what the video element and a canvas copy of its picture show, four times a second.
const probePage = `<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>media probe</title>
<link rel="stylesheet" href="css/style.css"></head>
<body><script type="module">
  import { initViewer } from './js/chat-viewer.js';
  const report = (kind, data = {}) => fetch('api/report', {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ kind, ...data }),
  }).catch(() => {});
  const errors = [];
  const viewer = initViewer({ showError: (text) => errors.push(text), hideError: () => {} });
  const scenario = await (await fetch('api/scenario')).json();
  if (scenario.video) {
    viewer.openMedia(scenario.video, 'video');
    const video = document.querySelector('.chat-photo-view video');
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 36;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    let playAsked = false;
    setInterval(() => {
      const ready = video.classList.contains('is-ready');
      if (ready && !playAsked) {
        playAsked = true;
        video.play().catch((error) => report('play-refused', { name: error.name }));
      }
      let lit = 0;
      let drawError = '';
      try {
        context.clearRect(0, 0, 64, 36);
        context.drawImage(video, 0, 0, 64, 36);
        const pixels = context.getImageData(0, 0, 64, 36).data;
        for (let i = 0; i < pixels.length; i += 4) {
          if (Math.max(pixels[i], pixels[i + 1], pixels[i + 2]) > 40) lit++;
        }
      } catch (error) {
        drawError = String(error);
      }
      const note = document.querySelector('.chat-photo-view [data-media-note]');
      report('video', {
        ready, time: video.currentTime, paused: video.paused, state: video.readyState,
        error: video.error ? video.error.code : 0, width: video.videoWidth, lit, drawError,
        note: note && !note.hidden ? note.textContent : '', videoShown: !video.hidden,
      });
    }, 250);
  }
  if (scenario.pdf) {
    const blob = await (await fetch(scenario.pdf)).blob();
    await viewer.openSheet(new File([blob], 'смена 203.pdf', { type: 'application/pdf' }));
    const part = (name) => document.querySelector('.chat-file-view [data-file-' + name + ']');
    report('pdf', {
      frameShown: !part('frame').hidden, frameSrc: part('frame').getAttribute('src') || '',
      note: part('note').hidden ? '' : part('note').textContent, saveShown: !part('save').hidden,
      pdfViewer: navigator.pdfViewerEnabled,
    });
  }
</script></body></html>`;

let display;
let remote;
let webRoot;
let media;

before(async () => {
  media = tempDir('nivo-media-');
  // As the service converts an upload: H.264 in yuv420p, AAC at 128 kbit/s, moov atom first.
  const clip = path.join(media, 'clip.mp4');
  await run('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=640x360:r=25', '-f', 'lavfi',
    '-i', 'sine=frequency=440:sample_rate=48000', '-t', '4', '-c:v', 'libx264', '-preset', 'veryfast', '-crf', '23',
    '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '128k', '-movflags', '+faststart', '-f', 'mp4', clip]);
  display = await startDisplay();
  remote = await startFakeRemote();
  remote.published.files.set('api/media/clip.mp4', readFileSync(clip));
  remote.published.files.set('api/media/broken.mp4', Buffer.from('not a video at all'.repeat(64)));
  remote.published.files.set('api/media/sheet.pdf', pdfWithRectangle(PDF_COLOR));
  webRoot = await makeWebRoot({ 'index.html': probePage });
  mkdirSync(SHOT_DIR, { recursive: true });
});
after(async () => {
  await remote?.close();
  display?.stop();
  for (const dir of [webRoot, media]) if (dir) rmSync(dir, { recursive: true, force: true });
});

async function openWindow(scenario, extraEnv = {}) {
  remote.reports.length = 0;
  remote.setScenario(scenario);
  const root = tempDir();
  const program = startProgram({ display: display.display, remote, root, webRoot, extraEnv });
  const [id] = await waitFor('the window', () => {
    const ids = windowsTitled(display.display, TITLE);
    return ids.length ? ids : null;
  }, 30000);
  return {
    program,
    id,
    async close() {
      await program.stop();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

function windowShot(id, name) {
  const file = path.join(SHOT_DIR, name);
  execFileSync('import', ['-window', String(id), file], { env: { ...process.env, DISPLAY: display.display } });
  return file;
}

const latest = (kind) => [...remote.reportsOf(kind)].reverse()[0];

test('a converted H.264/AAC video plays in the window: time moves and the picture is not black', async () => {
  const window = await openWindow({ video: 'api/media/clip.mp4' });
  try {
    const start = await waitFor('the video revealed and playing', () => {
      const report = latest('video');
      return report?.ready && !report.paused && report.time > 0.3 ? report : null;
    }, 30000);
    const later = await waitFor('time to move on', () => {
      const report = latest('video');
      return report && report.time >= start.time + 1 ? report : null;
    }, 10000);
    assert.equal(later.error, 0);
    assert.equal(later.width, 640);
    assert.equal(later.drawError, '');
    assert.ok(later.lit > 64 * 36 * 0.5, `lit pixels of the drawn frame: ${later.lit} of ${64 * 36}`);
    const shot = windowShot(window.id, 'video-playing.png');
    const size = execFileSync('identify', ['-format', '%w %h', shot], { encoding: 'utf8' });
    assert.equal(size, '1280 860');
    assert.ok(colorShare(shot, '#000000') < 0.7, `the window is mostly black in ${shot}`);
    assert.deepEqual(remote.reportsOf('play-refused'), []);
  } finally {
    await window.close();
  }
});

// GStreamer as Debian installs it without gstreamer1.0-libav: no H.264 or AAC decoder.
function withoutLibav() {
  const system = '/usr/lib/x86_64-linux-gnu/gstreamer-1.0';
  const dir = tempDir('nivo-gst-');
  for (const name of readdirSync(system)) {
    if (name !== 'libgstlibav.so') symlinkSync(path.join(system, name), path.join(dir, name));
  }
  return { GST_PLUGIN_SYSTEM_PATH_1_0: dir, GST_REGISTRY_1_0: path.join(dir, 'registry.bin') };
}

test('a video the view cannot play says so in words instead of a black box', async () => {
  for (const [name, src, env] of [
    ['a broken file', 'api/media/broken.mp4', {}],
    ['no H.264 decoder', 'api/media/clip.mp4', withoutLibav()],
  ]) {
    const window = await openWindow({ video: src }, env);
    try {
      const report = await waitFor(`the failure note (${name})`, () => {
        const last = latest('video');
        return last?.note ? last : null;
      }, 20000);
      assert.equal(report.note, 'Не удалось воспроизвести видео', name);
      assert.equal(report.videoShown, false, name);
      windowShot(window.id, `video-failed-${name.replaceAll(' ', '-')}.png`);
    } finally {
      await window.close();
      if (env.GST_PLUGIN_SYSTEM_PATH_1_0) rmSync(env.GST_PLUGIN_SYSTEM_PATH_1_0, { recursive: true, force: true });
    }
  }
});

test('a PDF shows in the document sheet\'s frame, and no save dialog opens by itself', async () => {
  const window = await openWindow({ pdf: 'api/media/sheet.pdf' });
  try {
    const report = await remote.waitReport('pdf', 20000);
    assert.equal(report.frameShown, true);
    assert.match(report.frameSrc, /^blob:/);
    const shot = await waitFor('the PDF painted', async () => {
      const file = windowShot(window.id, 'pdf-sheet.png');
      return colorShare(file, PDF_COLOR) > 0.05 ? file : null;
    }, 15000);
    assert.ok(shot);
    await sleep(500);
    assert.deepEqual(windowsTitled(display.display, SAVE_DIALOG), []);
  } finally {
    await window.close();
  }
});
