// Media for the attachment tests, made at test time by ffmpeg, and the pieces a scripted service
// needs to take uploads: a multipart reader and a store that serves what was uploaded.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { readFile, writeFile, mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

const run = promisify(execFile);
const VP8 = ['-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '60k'];

async function ffmpeg(args) {
  await run('ffmpeg', ['-loglevel', 'error', '-y', ...args]);
}

// What ffprobe says of a file: width, height and duration of its first video stream.
export async function probe(file) {
  const { stdout } = await run('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
    'stream=width,height,codec_name:format=duration', '-of', 'json', file]);
  const data = JSON.parse(stdout);
  const stream = data.streams?.[0] ?? {};
  return { width: stream.width, height: stream.height, codec: stream.codec_name, duration: Number(data.format?.duration) };
}

export async function probeBytes(bytes, name) {
  const dir = await mkdtemp(path.join(tmpdir(), 'nivo-probe-'));
  const file = path.join(dir, name);
  await writeFile(file, bytes);
  return probe(file);
}

// Every file as Playwright's setInputFiles takes it: { name, mimeType, buffer }.
export async function makeMedia() {
  const dir = await mkdtemp(path.join(tmpdir(), 'nivo-media-'));
  const out = (name) => path.join(dir, name);
  const clip = (seconds, name) => ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=s=320x240:r=10', '-t', String(seconds), ...VP8, out(name)]);
  await Promise.all([
    // A camera-like picture: detail everywhere, so that it does not shrink to nothing.
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=s=4000x3000,noise=alls=30:allf=t', '-frames:v', '1', '-q:v', '4', out('big.jpg')]),
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=s=640x480', '-frames:v', '1', out('small.png')]),
    clip(30.5, 'limit.webm'),
    clip(30.6, 'over.webm'),
    clip(2, 'short.webm'),
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=s=1280x720:r=10', '-t', '2', ...VP8, out('hd.webm')]),
    // A live recording: no duration and no cues, as a phone's recorder leaves it.
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=s=320x240:r=10', '-frames:v', '30', ...VP8, '-live', '1', '-f', 'webm', out('live.webm')]),
  ]);
  const file = async (name, mimeType, as = name) => ({ name: as, mimeType, buffer: await readFile(out(name)) });
  return {
    dir,
    bigPhoto: await file('big.jpg', 'image/jpeg', 'IMG_4000.jpg'),
    smallPhoto: await file('small.png', 'image/png'),
    limitVideo: await file('limit.webm', 'video/webm'),
    overVideo: await file('over.webm', 'video/webm'),
    shortVideo: await file('short.webm', 'video/webm'),
    hdVideo: await file('hd.webm', 'video/webm', 'депо 720p.webm'),
    liveVideo: await file('live.webm', 'video/webm'),
    // The same short clip under a name that only its extension tells apart.
    movVideo: await file('short.webm', 'application/octet-stream', 'clip.mov'),
  };
}

// The parts of a multipart/form-data body: name → { filename, type, data (Buffer) }.
export function readMultipart(body, contentType) {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? '');
  if (!boundary) throw new Error(`not multipart: ${contentType}`);
  const delimiter = Buffer.from(`--${boundary[1] ?? boundary[2]}`);
  const parts = {};
  let start = body.indexOf(delimiter);
  while (start !== -1) {
    const next = body.indexOf(delimiter, start + delimiter.length);
    if (next === -1) break;
    const part = body.subarray(start + delimiter.length + 2, next - 2);
    const split = part.indexOf('\r\n\r\n');
    const head = part.subarray(0, split).toString('utf8');
    const name = /name="([^"]*)"/.exec(head)?.[1];
    const filename = /filename="([^"]*)"/.exec(head)?.[1];
    const type = /content-type:\s*([^\r\n]+)/i.exec(head)?.[1];
    if (name) parts[name] = { filename, type, data: part.subarray(split + 4) };
    start = next;
  }
  return parts;
}

// A save picker that keeps what is written into it.
export const FAKE_PICKER = `
  window.__saved = [];
  window.showSaveFilePicker = async (options) => ({
    createWritable: async () => {
      const parts = [];
      return {
        write: async (data) => { parts.push(data); },
        close: async () => {
          const bytes = new Uint8Array(await new Blob(parts).arrayBuffer());
          window.__saved.push({ options, bytes: Array.from(bytes) });
        },
      };
    },
  });
`;
export const NO_PICKER_NO_SHARE = `
  delete window.showSaveFilePicker;
  Object.defineProperty(Navigator.prototype, 'share', { value: undefined, configurable: true });
  Object.defineProperty(Navigator.prototype, 'canShare', { value: undefined, configurable: true });
`;

// Records every width the upload bar takes, from now on, even when several changes and the bar's
// removal fall into one task; `barWidths` reads them as numbers.
export function watchUploadBar(page) {
  return page.evaluate(() => {
    window.__barWidths = [];
    const widthOf = (style) => /width:\s*([\d.]+)%/.exec(style ?? '')?.[1];
    const note = (width) => {
      if (width && window.__barWidths.at(-1) !== width) window.__barWidths.push(width);
    };
    new MutationObserver((records) => {
      const bars = records.filter((record) => record.type === 'attributes' && record.target.matches('[data-chat-progress]'));
      for (const record of bars) note(widthOf(record.oldValue));
      if (bars.length) note(widthOf(bars.at(-1).target.getAttribute('style')));
    }).observe(document.querySelector('[data-chat-feed]'), {
      subtree: true, attributes: true, attributeFilter: ['style'], attributeOldValue: true,
    });
  });
}

export async function barWidths(page) {
  return (await page.evaluate(() => window.__barWidths)).map((width) => parseFloat(width));
}
