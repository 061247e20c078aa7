// A driver's page during a service upgrade, without a browser: holds a chat socket, polls the
// chat every 2 s as the open page does and posts every 0.7 s, until the file STOP_FILE appears.
// Then it reads the whole chat back and prints one JSON line: the socket's close code, the
// longest run of failed polls, and the acknowledged posts that are missing.
//   node tests/package/upgrade-client.mjs ORIGIN NAME PASSWORD STOP_FILE
// Prints "ready" first, once the socket is open.
import { existsSync } from 'node:fs';
import { openChatSocket } from '../support/chat-socket.mjs';

const [origin, name, password, stopFile] = process.argv.slice(2);
const POLL_MS = 2000;
// Under the service's posting limit of two a second.
const POST_MS = 700;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const login = await fetch(`${origin}/api/login.php`, {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name, password }),
});
if (login.status !== 200) throw new Error(`login: ${login.status} ${await login.text()}`);
const cookie = login.headers.get('set-cookie').split(';')[0];
const chat = await openChatSocket(Number(new URL(origin).port), cookie);
console.log('ready');

const call = (path, init = {}) => fetch(`${origin}${path}`, {
  ...init, headers: { Cookie: cookie, 'Content-Type': 'application/json', ...init.headers },
  signal: AbortSignal.timeout(5000),
});

const acknowledged = [];
let failedPolls = 0;
let longestFailedRun = 0;
let postsRefused = 0;

async function pollLoop() {
  while (!existsSync(stopFile)) {
    const ok = await call('/api/chat.php?after=0').then((response) => response.ok, () => false);
    failedPolls = ok ? 0 : failedPolls + 1;
    longestFailedRun = Math.max(longestFailedRun, failedPolls);
    await pause(POLL_MS);
  }
}

async function postLoop() {
  for (let n = 1; !existsSync(stopFile); n++) {
    const text = `upgrade ${n}`;
    const stored = await call('/api/chat.php', { method: 'POST', body: JSON.stringify({ body: text }) })
      .then((response) => response.ok, () => false);
    if (stored) acknowledged.push(text); else postsRefused++;
    await pause(POST_MS);
  }
}

await Promise.all([pollLoop(), postLoop()]);
const everything = await (await call('/api/chat.php?after=0')).json();
const kept = new Set(everything.messages.map((message) => message.body));
const missing = acknowledged.filter((text) => !kept.has(text));
const closeCode = await Promise.race([chat.closed, pause(100).then(() => 'open')]);
console.log(JSON.stringify({ closeCode, longestFailedRun, acknowledged: acknowledged.length, postsRefused, missing }));
