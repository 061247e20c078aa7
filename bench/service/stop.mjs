// Time from SIGTERM to exit of the service with 200 open chat sockets and one video conversion
// under way (Debian's ffmpeg on a 20 s 720p clip), and what the clients heard.
//   node bench/service/stop.mjs            (NIVO_SERVICE_BINARY, default build/nivo-lm2-service)
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startService } from '../../tests/support/service.mjs';

const SOCKETS = 200;
const USER = { name: 'anna', password: 'Passw0rd1' };
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A chat socket by hand: the upgrade with the session cookie, then the close code of the first
// close frame (0 when the connection ends without one), answered as a browser answers it.
function openChatSocket(port, cookie) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let received = Buffer.alloc(0);
    let upgraded = false;
    let closeCode;
    const closed = new Promise((done) => {
      socket.on('close', () => done(closeCode ?? 0));
    });
    socket.on('error', () => {});
    socket.on('connect', () => socket.write([
      'GET /api/chat.ws HTTP/1.1', 'Host: 127.0.0.1', 'Upgrade: websocket', 'Connection: Upgrade',
      'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==', 'Sec-WebSocket-Version: 13', `Cookie: ${cookie}`, '', '',
    ].join('\r\n')));
    socket.on('data', (chunk) => {
      received = Buffer.concat([received, chunk]);
      if (!upgraded) {
        const end = received.indexOf('\r\n\r\n');
        if (end < 0) return;
        if (!received.subarray(0, end).toString().startsWith('HTTP/1.1 101')) return reject(new Error('not upgraded'));
        upgraded = true;
        received = received.subarray(end + 4);
        resolve({ closed });
      }
      // Unmasked server frames, short lengths only: typing lists and the close.
      while (received.length >= 2) {
        const length = received[1] & 0x7f;
        if (received.length < 2 + length) return;
        if ((received[0] & 0x0f) === 0x8 && closeCode === undefined) {
          closeCode = length >= 2 ? received.readUInt16BE(2) : 1005;
          // Answered as a browser does: an empty close, masked as a client must.
          socket.write(Buffer.from([0x88, 0x80, 0, 0, 0, 0]));
        }
        received = received.subarray(2 + length);
      }
    });
  });
}

const childrenOf = async (pid) => {
  const names = [];
  for (const task of await readdir(`/proc/${pid}/task`).catch(() => [])) {
    const ids = (await readFile(`/proc/${pid}/task/${task}/children`, 'utf8').catch(() => '')).split(' ').filter(Boolean);
    for (const id of ids) names.push((await readFile(`/proc/${id}/comm`, 'utf8').catch(() => '?')).trim());
  }
  return names;
};

const dir = await mkdtemp(path.join(tmpdir(), 'nivo-stop-bench-'));
try {
  const clip = path.join(dir, 'clip.mp4');
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720:rate=30:duration=20',
    '-c:v', 'libx264', '-preset', 'ultrafast', clip]);
  const service = await startService({ users: [USER], dataDir: path.join(dir, 'data') });
  const port = Number(new URL(service.origin).port);
  const login = await fetch(`${service.origin}/api/login.php`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(USER),
  });
  const cookie = login.headers.get('set-cookie').split(';')[0];
  const sockets = [];
  for (let i = 0; i < SOCKETS; i++) sockets.push(await openChatSocket(port, cookie));

  const form = new FormData();
  form.append('height', '720');
  form.append('file', new Blob([await readFile(clip)]), 'clip.mp4');
  const upload = fetch(`${service.origin}/api/chat_video.php`, { method: 'POST', headers: { Cookie: cookie }, body: form })
    .then(async (response) => `${response.status} ${await response.text()}`, (error) => `failed: ${error.message}`);
  let children = [];
  for (let wait = 0; wait < 200 && !children.includes('ffmpeg'); wait++) {
    await pause(50);
    children = await childrenOf(service.process.pid);
  }
  await pause(500);
  const running = await childrenOf(service.process.pid);

  const started = process.hrtime.bigint();
  const end = await service.stop({ keepData: true });
  const elapsed = Number(process.hrtime.bigint() - started) / 1e6;
  const codes = {};
  for (const code of await Promise.all(sockets.map((socket) => socket.closed))) codes[code] = (codes[code] ?? 0) + 1;
  console.log(`children when stopped: ${running.join(', ') || 'none'}`);
  console.log(`SIGTERM to exit: ${elapsed.toFixed(0)} ms, exit ${JSON.stringify(end)}`);
  console.log(`${SOCKETS} chat sockets closed with: ${JSON.stringify(codes)}`);
  console.log(`the upload: ${await upload}`);
} finally {
  await rm(dir, { recursive: true, force: true });
}
