// The chat socket end to end: a page in Chromium, the program's bridge and the real service.
// A socket that has opened must already reach the service: a message posted the moment it
// opens is delivered on it, and a refused socket never opens.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startProgram, launchBrowser } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';

const ANNA = { name: 'anna', password: 'Passw0rd1' };
const ROUNDS = 50;

let service;
let program;
let browser;
before(async () => {
  service = await startService({ users: [ANNA] });
  program = await startProgram({ remoteApi: service.origin });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await program?.stop();
  await service?.stop();
});

// A plain document of the program's origin: no page module opens sockets of its own.
async function bareProgramPage() {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(new URL('data/index.json', program.origin).href);
  return { context, page };
}

const signIn = (page, who) => page.evaluate(async ({ name, password }) => {
  const response = await fetch('/api/login.php', {
    method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ name, password }),
  });
  return response.status;
}, who);

// Opens a fresh socket, posts a message as soon as it opens and tells whether the socket
// received it (waiting up to `waitMs` after the post's answer).
const postOnOpen = (page, body, waitMs) => page.evaluate(({ text, wait }) => new Promise((resolve) => {
  const ws = new WebSocket(new URL('/api/chat.ws', location.href.replace(/^http/, 'ws')).href);
  let id = null;
  let seen = false;
  const finish = (outcome) => {
    ws.onclose = null;
    ws.close();
    resolve(outcome);
  };
  ws.onmessage = (event) => {
    const frame = JSON.parse(event.data);
    if (frame.type === 'message' && frame.message?.body === text) seen = true;
    if (seen && id !== null) finish('received');
  };
  ws.onclose = () => resolve('closed');
  ws.onopen = async () => {
    const response = await fetch('/api/chat.php', {
      method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ body: text }),
    });
    id = (await response.json()).message?.id ?? -1;
    if (seen) return finish('received');
    setTimeout(() => finish(response.ok ? 'lost' : `post ${response.status}`), wait);
  };
}), { text: body, wait: waitMs });

test('a message posted the moment a fresh socket opens reaches that socket, every time', async () => {
  const { context, page } = await bareProgramPage();
  try {
    assert.equal(await signIn(page, ANNA), 200);
    const outcomes = [];
    for (let round = 0; round < ROUNDS; round++) outcomes.push(await postOnOpen(page, `раунд ${round}`, 3000));
    const lost = outcomes.map((outcome, round) => [round, outcome]).filter(([, outcome]) => outcome !== 'received');
    assert.deepEqual(lost, [], `${lost.length} of ${ROUNDS} not received`);
  } finally {
    await context.close();
  }
});

test('a socket the service refuses never opens: the page sees an error and a close without open', async () => {
  const { context, page } = await bareProgramPage();
  try {
    const events = await page.evaluate(() => new Promise((resolve) => {
      const seen = [];
      const ws = new WebSocket(new URL('/api/chat.ws', location.href.replace(/^http/, 'ws')).href);
      ws.onopen = () => seen.push('open');
      ws.onerror = () => seen.push('error');
      ws.onclose = (event) => {
        seen.push(`close ${event.code}`);
        resolve(seen);
      };
    }));
    assert.deepEqual(events, ['error', 'close 1006']);
  } finally {
    await context.close();
  }
});
