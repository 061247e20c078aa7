// The chat on the real page shell: a copy of web/ whose index.html loads the stand-in of mount.js
// in place of the entry module, served by the program through NIVO_WEB_ROOT. The program serves
// only its known top-level names, so the page keeps the name index.html and the module lives in js/.
import net from 'node:net';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WEB_DIR, makeWebRoot } from '../support/browser.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const CHAT_PAGE = 'index.html';
const MOUNT = 'js/chat-view-mount.js';
export const SHOT_DIR = path.resolve(HERE, '../../test-results/chat');

export async function chatViewFiles() {
  const shell = await readFile(path.join(WEB_DIR, 'index.html'), 'utf8');
  const page = shell.replace(/src="js\/app\.js[^"]*"/, `src="${MOUNT}"`);
  if (page === shell) throw new Error('index.html has no entry module to replace');
  return {
    [CHAT_PAGE]: page,
    [MOUNT]: (await readFile(path.join(HERE, 'mount.js'), 'utf8')).replaceAll("from '../js/", "from './"),
  };
}

export async function makeChatWebRoot() {
  return makeWebRoot(await chatViewFiles());
}

// Opens the chat page in a new context; `setup(context)` runs before the page loads.
export async function openChatPage(browser, origin, { viewport = { width: 1280, height: 860 }, userAgent, setup } = {}) {
  const context = await browser.newContext({ viewport, ...(userAgent ? { userAgent } : {}) });
  if (setup) await setup(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  return { context, page, errors };
}

export async function gotoChat(page, origin) {
  await page.goto(new URL(CHAT_PAGE, origin).href);
  await page.waitForFunction(() => document.documentElement.dataset.chatReady === '1');
}

// A loopback TCP relay in front of the service: cutting it looks to the program like a restart.
export async function startCutProxy(targetOrigin) {
  const target = new URL(targetOrigin);
  const sockets = new Set();
  let cut = false;
  const server = net.createServer((client) => {
    if (cut) {
      client.destroy();
      return;
    }
    const upstream = net.connect(Number(target.port), target.hostname);
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
      socket.on('error', () => {});
    }
    client.pipe(upstream);
    upstream.pipe(client);
    client.on('close', () => upstream.destroy());
    upstream.on('close', () => client.destroy());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    cut() {
      cut = true;
      for (const socket of sockets) socket.destroy();
    },
    restore() {
      cut = false;
    },
    close: () => new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      server.close(resolve);
    }),
  };
}

let axeSource;
// Serious and critical axe-core findings inside `scope`, as the page shows it now.
export async function axeFindings(page, scope) {
  axeSource ??= await readFile(path.resolve(HERE, '../node_modules/axe-core/axe.min.js'), 'utf8');
  await page.evaluate(axeSource);
  const result = await page.evaluate((selector) => window.axe.run(selector), scope);
  return result.violations
    .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
    .map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(' ')).join(', ')}`);
}
