// A driver who opened the site once must get a working viewer offline: every file the main
// page reaches before the worker runs (its tags, and the modules they import) must be in the
// worker's install list, or the first visit leaves a copy that cannot start.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const BASE = 'https://pages.invalid/';

// Files named by the page's own tags: scripts, style sheets, icons, preloads, images.
const TAG_ADDRESS = /<(?:script|link|img)\b[^>]*?\b(?:src|href)="([^"]+)"/g;
const CSS_ADDRESS = /url\(\s*['"]?([^'")]+)['"]?\s*\)/g;
// Static imports and re-exports, side-effect imports, and any relative module address in
// quotes (what is handed to import(), directly or through a helper). The worker's own script
// is registered against the document, not the module, and is never cached.
const MODULE_ADDRESSES = [
  /\b(?:import|export)\s[^;'"]*?\bfrom\s*['"]([^'"]+)['"]/g,
  /\bimport\s*['"]([^'"]+)['"]/g,
  /(?<!\bregister\(\s*)['"](\.{1,2}\/[^'"\s]+?\.js(?:\?[^'"\s]*)?)['"]/g,
];

function sameSitePath(address, fromFile) {
  const url = new URL(address, new URL(fromFile, BASE));
  if (url.origin !== new URL(BASE).origin) return null;
  return url.pathname.slice(1);
}

function addressesIn(file, text) {
  if (file.endsWith('.html')) return [...text.matchAll(TAG_ADDRESS)].map((m) => m[1]);
  if (file.endsWith('.css')) return [...text.matchAll(CSS_ADDRESS)].map((m) => m[1]);
  if (file.endsWith('.js')) return MODULE_ADDRESSES.flatMap((pattern) => [...text.matchAll(pattern)].map((m) => m[1]));
  return [];
}

// Every same-site file reached from `entry`, as paths without query ("js/app.js").
function reachedFiles(entry, read) {
  const seen = new Set([entry]);
  const queue = [entry];
  while (queue.length) {
    const file = queue.shift();
    for (const address of addressesIn(file, read(file))) {
      const target = sameSitePath(address, file);
      if (target === null || target === '' || seen.has(target)) continue;
      seen.add(target);
      queue.push(target);
    }
  }
  return seen;
}

// The worker's install list, read from its source, as paths without query.
function precachedFiles(workerSource) {
  const list = /const SHELL = \[([\s\S]*?)\];/.exec(workerSource);
  assert.ok(list, 'the worker names its install list SHELL');
  const files = new Set();
  for (const [, address] of list[1].matchAll(/['"]([^'"]+)['"]/g)) {
    const target = sameSitePath(address, 'sw.js');
    files.add(target === '' ? 'index.html' : target);
  }
  return files;
}

test('the scan follows tags, style sheets, static imports and module addresses, and nothing else', () => {
  const files = {
    'index.html': '<link rel="stylesheet" href="css/s.css?v=2"><link rel="icon" href="i.png?v=3">'
      + '<script type="module" src="js/a.js?v=1"></script><a href="/admin/index.html">x</a>'
      + '<img src="https://other.invalid/x.png">',
    'css/s.css': 'body { background: url("../bg.png"); }',
    'js/a.js': "import {\n  x,\n  y,\n} from './b.js';\nimport './c.js';\nexport { z } from './d.js';\n"
      + "const later = load('./e.js?v=3');\nexport const HOME = 'https://other.invalid/f.js';\n"
      + "fetch('data/index.json'); // the driver's catalog\nnavigator.serviceWorker.register('./sw.js');\n",
    'js/b.js': "import { hm } from './time.js';\n",
    'js/c.js': '', 'js/d.js': '', 'js/e.js': "export const a = 1;\n", 'js/time.js': '', 'i.png': '', 'bg.png': '',
  };
  const reached = reachedFiles('index.html', (file) => {
    assert.ok(file in files, `asked for ${file}`);
    return files[file];
  });
  assert.deepEqual([...reached].sort(), [
    'bg.png', 'css/s.css', 'i.png', 'index.html', 'js/a.js', 'js/b.js', 'js/c.js', 'js/d.js', 'js/e.js', 'js/time.js',
  ]);
  assert.deepEqual([...precachedFiles("const SHELL = [\n  './',\n  './js/a.js',\n  './x.png?v=1',\n];")].sort(),
    ['index.html', 'js/a.js', 'x.png']);
});

test('the worker pre-caches every file the main page reaches', () => {
  const reached = reachedFiles('index.html', (file) => readFileSync(path.join(WEB, file), 'utf8'));
  assert.ok(reached.has('js/update-controls.js') && reached.has('js/settings.js'), [...reached].join(' '));
  const cached = precachedFiles(readFileSync(path.join(WEB, 'sw.js'), 'utf8'));
  const missing = [...reached].filter((file) => !cached.has(file)).sort();
  assert.deepEqual(missing, []);
});
