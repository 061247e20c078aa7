// A module reached under two addresses ("schedule.js" and "schedule.js?v=3") runs twice, with two
// copies of its state. Every page module must be referred to by one address: imports, dynamic
// imports and the pages' script and preload tags alike.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const BASE = 'https://pages.invalid/';
const MODULE_FOLDERS = ['js', 'admin'];
const PAGES = ['index.html', 'invite.html', 'admin/index.html'];

// Relative .js addresses in quotes: static and dynamic imports and anything handed to import().
const SCRIPT_ADDRESS = /['"](\.{1,2}\/[^'"\s]+?\.js(?:\?[^'"\s]*)?)['"]/g;
const TAG_ADDRESS = /<(?:script|link)\b[^>]*\b(?:src|href)="([^":]+?\.js(?:\?[^"]*)?)"/g;

// Map of module path → Map of address as written → files that write it.
function moduleAddresses(sources) {
  const found = new Map();
  for (const { file, text, pattern } of sources) {
    for (const [, address] of text.matchAll(pattern)) {
      const url = new URL(address, new URL(file, BASE));
      const key = url.pathname;
      if (!found.has(key)) found.set(key, new Map());
      const forms = found.get(key);
      if (!forms.has(url.search)) forms.set(url.search, []);
      forms.get(url.search).push(file);
    }
  }
  return found;
}

function bundleSources() {
  const sources = [];
  for (const folder of MODULE_FOLDERS) {
    for (const name of readdirSync(path.join(WEB, folder))) {
      if (!name.endsWith('.js')) continue;
      const file = `${folder}/${name}`;
      sources.push({ file, text: readFileSync(path.join(WEB, file), 'utf8'), pattern: SCRIPT_ADDRESS });
    }
  }
  for (const file of PAGES) sources.push({ file, text: readFileSync(path.join(WEB, file), 'utf8'), pattern: TAG_ADDRESS });
  return sources;
}

test('the address scan tells one form from two', () => {
  const cases = [
    [[{ file: 'js/a.js', text: "import { x } from './b.js';" }, { file: 'index.html', text: '<script type="module" src="js/b.js"></script>', tag: true }], { '/js/b.js': [''] }],
    [[{ file: 'js/a.js', text: "import './b.js?v=2';\nimport('./c.js')" }, { file: 'js/c.js', text: "import '../js/b.js';" }], { '/js/b.js': ['?v=2', ''], '/js/c.js': [''] }],
    [[{ file: 'admin/a.js', text: "import { y } from '../js/b.js';" }, { file: 'admin/index.html', text: '<link rel="modulepreload" href="../js/b.js?v=1">', tag: true }], { '/js/b.js': ['', '?v=1'] }],
    [[{ file: 'js/a.js', text: "const u = 'https://x.example/b.js'; fetch('data/index.json');" }], {}],
  ];
  for (const [files, expected] of cases) {
    const found = moduleAddresses(files.map(({ file, text, tag }) => ({ file, text, pattern: tag ? TAG_ADDRESS : SCRIPT_ADDRESS })));
    const forms = Object.fromEntries([...found].map(([key, map]) => [key, [...map.keys()]]));
    assert.deepEqual(forms, expected, JSON.stringify(files));
  }
});

test('every page module has one address throughout the bundle', () => {
  const found = moduleAddresses(bundleSources());
  const schedule = found.get('/js/schedule.js');
  assert.ok(schedule, 'the scan sees the catalog module');
  assert.ok([...schedule.values()].flat().length >= 3, 'imported by the controller and the map, preloaded by the page');
  const twice = [...found]
    .filter(([, forms]) => forms.size > 1)
    .map(([module, forms]) => `${module}: ${[...forms].map(([search, files]) => `"${search}" in ${files.join(', ')}`).join('; ')}`);
  assert.deepEqual(twice, []);
});
