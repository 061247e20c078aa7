// Time from SIGTERM to exit of the service with 200 open chat sockets and one video conversion
// under way (Debian's ffmpeg on a 20 s 720p clip), and what the clients heard.
//   node bench/service/stop.mjs            (NIVO_SERVICE_BINARY, default build/nivo-lm2-service)
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openChatSocket } from '../../tests/support/chat-socket.mjs';
import { startService } from '../../tests/support/service.mjs';

const SOCKETS = 200;
const USER = { name: 'anna', password: 'Passw0rd1' };
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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
