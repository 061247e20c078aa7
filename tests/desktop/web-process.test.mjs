// A web process that dies before the first page has loaded leaves no blank
// window behind: the program says why, in a dialog and on stderr, and exits 1
// once the dialog is closed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { sleep, startDisplay, startFakeRemote, startProgram, tempDir, waitFor, windowsTitled } from './harness.mjs';

const TITLE = 'График ЛМ-2';
let display;
let remote;
let holder;
const held = [];

before(async () => {
  display = await startDisplay();
  remote = await startFakeRemote();
  // Accepts the picture's request and never answers: the page never finishes loading.
  holder = net.createServer((socket) => held.push(socket));
  await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
});
after(async () => {
  for (const socket of held) socket.destroy();
  holder.close();
  await remote.close();
  display.stop();
});

// The program's children whose command is the web process.
function webProcesses(pid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === pid && name.startsWith('WebKitWebProces')) found.push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  return found;
}

test('the web process dying before the first load ends the program with a reason', async () => {
  const webRoot = tempDir('nivo-web-');
  const port = holder.address().port;
  fs.writeFileSync(path.join(webRoot, 'index.html'),
    `<!doctype html><html lang="ru"><title>${TITLE}</title><img alt="" src="http://127.0.0.1:${port}/never.png">`);
  const program = startProgram({ display: display.display, remote, root: tempDir(), webRoot });
  try {
    await waitFor('the held picture request', () => held.length > 0);
    const [web] = await waitFor('the web process', () => webProcesses(program.child.pid));
    process.kill(web, 'SIGKILL');

    await waitFor('the reason on stderr', () => program.stderr().includes('the web process ended unexpectedly'));
    assert.match(program.stderr(), /Не удалось открыть окно/);
    // The error dialog carries the window's title; the page's window never got painted.
    await waitFor('the error dialog', () => windowsTitled(display.display, TITLE).length > 0);
    await sleep(300);
    execFileSync('xdotool', ['key', 'Return'], { env: { ...process.env, DISPLAY: display.display } });
    const outcome = await Promise.race([program.exited, sleep(10000).then(() => 'still running')]);
    assert.deepEqual(outcome, { code: 1, signal: null });
  } finally {
    await program.stop();
  }
});
