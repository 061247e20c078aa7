#!/usr/bin/env node
// Writes the timetable documents under web/data/ from duties.txt, and the pages'
// copy of the line facts, web/js/line-facts.js, from web/data/stops.json.
//   node tools/timetable/generate.mjs           write the files
//   node tools/timetable/generate.mjs --check   only compare, exit 1 on any difference
//   node tools/timetable/generate.mjs --show ID print one sheet's rows and events

import { mkdirSync, readFileSync, readdirSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildAll } from './build.mjs';
import { LINE } from './network.mjs';
import { MODULE_FILE, lineFactsModule } from './line-facts.mjs';

export const DATA_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'data');

function listJson(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { withFileTypes: true }).flatMap((d) => {
    const path = join(dir, d.name);
    if (d.isDirectory()) return listJson(path);
    return d.name.endsWith('.json') ? [relative(DATA_DIR, path).split('\\').join('/')] : [];
  });
}

function show(files, id) {
  const file = [...files.values()].map((t) => JSON.parse(t)).find((s) => s.id === id);
  if (!file) throw new Error(`no sheet ${id}`);
  const cell = (c) => (c.time ?? (c.arrive ? `${c.arrive}-${c.leave}` : c.note ?? '—')) + (c.mark ? `[${c.mark}]` : '');
  console.log(`${file.id} ${file.exit} ${file.route} start ${file.startTime} end ${file.endTime}`);
  for (const r of file.table.rows) {
    const head = r.kind ? `<${r.kind} ${r.note}${r.mark ? ` ${r.mark}` : ''}> ` : '';
    console.log(head + (r.cells ?? []).map(cell).join(' | '));
  }
  console.log(file.events.map((e) => `${e.t} ${e.stop}${e.mode === 'run' ? '' : ` ${e.mode}`}`).join('\n'));
}

function main(args) {
  const files = buildAll();
  if (args[0] === '--show') return show(files, args[1]);
  const stale = listJson(DATA_DIR).filter((p) => !files.has(p));
  const changed = [...files].filter(([p, text]) => !existsSync(join(DATA_DIR, p)) || readFileSync(join(DATA_DIR, p), 'utf8') !== text);
  const moduleText = lineFactsModule(LINE);
  const modulePath = fileURLToPath(MODULE_FILE);
  const moduleChanged = !existsSync(modulePath) || readFileSync(modulePath, 'utf8') !== moduleText;
  if (args[0] === '--check') {
    for (const [p] of changed) console.error(`differs: ${p}`);
    for (const p of stale) console.error(`not generated: ${p}`);
    if (moduleChanged) console.error('differs: web/js/line-facts.js');
    process.exitCode = changed.length || stale.length || moduleChanged ? 1 : 0;
    return;
  }
  for (const [p, text] of changed) {
    mkdirSync(dirname(join(DATA_DIR, p)), { recursive: true });
    writeFileSync(join(DATA_DIR, p), text);
  }
  if (moduleChanged) writeFileSync(modulePath, moduleText);
  for (const p of stale) console.warn(`left alone, not generated: web/data/${p}`);
  console.log(`${files.size + 1} files, ${changed.length + (moduleChanged ? 1 : 0)} written`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main(process.argv.slice(2));
