// The chat starts after the first sheet and preloads its modules from a list: a module missing
// from the list costs a round trip per import level, a stale entry a needless request.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHAT_MODULES, preloadChatModules } from '../../web/js/app-chat-modules.js';

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const STATIC_IMPORT = /\bimport\s+(?:[^'"();]*?\s+from\s+)?['"](\.{1,2}\/[^'"]+)['"]/g;
const MODULE_PRELOAD = /<link rel="modulepreload" href="js\/([^"?]+)(?:\?[^"]*)?">/g;

function staticClosure(file) {
  const seen = new Set();
  const walk = (name) => {
    if (seen.has(name)) return;
    seen.add(name);
    const text = readFileSync(path.join(WEB, 'js', name), 'utf8');
    for (const [, address] of text.matchAll(STATIC_IMPORT)) walk(new URL(address, 'https://x.invalid/js/').pathname.slice(4).split('?')[0]);
  };
  walk(file);
  return seen;
}

test("the list holds exactly the chat's modules the page has not preloaded", () => {
  const page = readFileSync(path.join(WEB, 'index.html'), 'utf8');
  const preloaded = new Set([...page.matchAll(MODULE_PRELOAD)].map(([, name]) => name));
  assert.ok(preloaded.has('app.js'), 'the scan sees the page preloads');
  const needed = [...staticClosure('chat.js')].filter((name) => name !== 'chat.js' && !preloaded.has(name)).sort();
  assert.ok(needed.length > 0);
  assert.deepEqual(CHAT_MODULES.map((address) => address.replace('./', '')).sort(), needed);
});

test('each listed module becomes one modulepreload link in the head', () => {
  const added = [];
  const doc = { createElement: () => ({}), head: { append: (link) => added.push(link) } };
  preloadChatModules(doc);
  assert.equal(added.length, CHAT_MODULES.length);
  assert.ok(added.every((link) => link.rel === 'modulepreload' && /\/web\/js\/chat-[a-z-]+\.js$/.test(new URL(link.href).pathname)));
});
