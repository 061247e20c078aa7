// A module the viewer imports but the page does not preload is found only when its importer has
// arrived: one more round trip before the first sheet, 150 ms and more on a phone link.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const BASE = 'https://pages.invalid/';

// Static imports only: `import x from './a.js'`, `import { y } from '../b.js'`, `import './c.js'`.
const STATIC_IMPORT = /\bimport\s+(?:[^'"();]*?\s+from\s+)?['"](\.{1,2}\/[^'"]+)['"]/g;
const MODULE_PRELOAD = /<link rel="modulepreload" href="([^"]+)">/g;
const ENTRY = /<script type="module" src="([^"]+)"/;

const pathOf = (address, from) => new URL(address, new URL(from, BASE)).pathname.slice(1);

export function staticImports(text, file) {
  return [...text.matchAll(STATIC_IMPORT)].map(([, address]) => pathOf(address, file));
}

test('the import scan sees static imports and leaves dynamic ones', () => {
  const text = "import { a } from './a.js?v=2';\nimport {\n  b,\n} from '../js/b.js';\nimport './c.js';\nconst d = import('./d.js');";
  assert.deepEqual(staticImports(text, 'js/x.js'), ['js/a.js', 'js/b.js', 'js/c.js']);
});

test('the page preloads every module its preloaded modules import', () => {
  const page = readFileSync(path.join(WEB, 'index.html'), 'utf8');
  const preloaded = new Set([...page.matchAll(MODULE_PRELOAD)].map(([, address]) => pathOf(address, 'index.html')));
  const entry = pathOf(ENTRY.exec(page)[1], 'index.html');
  assert.ok(preloaded.has(entry), `${entry} is preloaded`);
  const missing = [];
  for (const file of preloaded) {
    for (const imported of staticImports(readFileSync(path.join(WEB, file), 'utf8'), file)) {
      if (!preloaded.has(imported)) missing.push(`${imported} (imported by ${file})`);
    }
  }
  assert.deepEqual(missing, []);
});
