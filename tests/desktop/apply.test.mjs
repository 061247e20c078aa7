// A full page update through the bridge: the new files land in the data
// directory, progress arrives in order, the page reloads and the local
// server hands out the new bytes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  pagesDir, sha256, startDisplay, startFakeRemote, startProgram, tempDir,
} from './harness.mjs';

let display;
let remote;

before(async () => {
  display = await startDisplay({ windowManager: false });
  remote = await startFakeRemote();
});
after(async () => {
  await remote.close();
  display.stop();
});

test('apply installs the published pages and reloads the view', async () => {
  const page = fs.readFileSync(path.join(pagesDir, 'index.html'), 'utf8').replaceAll('PROBE_VERSION', 'v2');
  const files = {
    'index.html': Buffer.from(page),
    'css/probe-a.css': Buffer.from('body { color: #010203; }\n'),
    'css/probe-b.css': Buffer.from('/* второй файл */\n'),
  };
  remote.published.manifest = {
    revision: 'remote-r2',
    files: Object.fromEntries(Object.entries(files).map(([name, bytes]) => [name, sha256(bytes)])),
  };
  for (const [name, bytes] of Object.entries(files)) remote.published.files.set(name, bytes);
  remote.setScenario({ name: 'apply' });

  const program = startProgram({ display: display.display, remote, root: tempDir() });
  try {
    const loadedNew = await waitForVersion('v2');
    for (const [name, bytes] of Object.entries(files)) {
      assert.deepEqual(fs.readFileSync(path.join(program.dataDir, 'web', name)), bytes, name);
    }
    const served = await fetch(`${loadedNew.origin}/index.html`);
    assert.equal(served.status, 200);
    assert.equal(await served.text(), page);

    const progress = remote.reportsOf('progress')
      .filter((r) => r.version === 'PROBE_VERSION')
      .sort((a, b) => a.n - b.n)
      .map((r) => r.value);
    assert.ok(progress.length >= 2, `progress ${progress}`);
    assert.deepEqual(progress, [...progress].sort((a, b) => a - b), `progress in order: ${progress}`);
    assert.equal(progress.at(-1), 100);
    assert.ok(progress.every((v) => Number.isInteger(v) && v >= 0 && v <= 100));
  } finally {
    await program.stop();
  }
});

function waitForVersion(version) {
  const end = Date.now() + 30000;
  return new Promise((resolve, reject) => {
    const poll = () => {
      const found = remote.reports.find((r) => r.kind === 'loaded' && r.version === version);
      if (found) return resolve(found);
      if (Date.now() > end) return reject(new Error(`no load of ${version}: ${JSON.stringify(remote.reports)}`));
      setTimeout(poll, 50);
    };
    poll();
  });
}
