// A document saved from the chat in the window reaches the user's disk
// through the desktop's own save dialog, opened in Downloads with a safe
// name; a cancelled dialog saves nothing.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { makeWebRoot } from '../support/browser.mjs';
import { sleep, startDisplay, startProgram, tempDir, waitFor, windowsTitled } from './harness.mjs';

const DIALOG = 'Сохранить файл';

// Every key press of "d" saves the same bytes the way the chat saves a
// document in a host without a save picker: through a temporary link.
const page = `<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>save probe</title></head>
<body style="background:#2a9d8f"><h1>save probe</h1>
<script type="module">
  import { downloadThroughLink } from './js/chat-share.js';
  const bytes = new Uint8Array(100000).map((_, i) => (i * 7) % 256);
  addEventListener('keydown', (event) => {
    if (event.key === 'd') downloadThroughLink(new File([bytes], 'смена 203.pdf', { type: 'application/pdf' }));
  });
</script></body></html>`;
const expectedDigest = createHash('sha256')
  .update(Uint8Array.from({ length: 100000 }, (_, i) => (i * 7) % 256)).digest('hex');

let display;
let webRoot;

before(async () => {
  display = await startDisplay();
  webRoot = await makeWebRoot({ 'index.html': page });
});
after(() => {
  display?.stop();
  if (webRoot) rmSync(webRoot, { recursive: true, force: true });
});

function xdotool(...args) {
  execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display } });
}

test('a saved document lands in Downloads with its bytes; a cancelled one nowhere', async () => {
  const root = tempDir();
  const downloads = path.join(root, 'Downloads');
  mkdirSync(downloads);
  // The harness gives the program its own XDG config folder.
  mkdirSync(path.join(root, 'xdg-config'), { recursive: true });
  writeFileSync(path.join(root, 'xdg-config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  const program = startProgram({ display: display.display, remote: { base: 'http://127.0.0.1:9' }, root, webRoot });
  try {
    const [main] = await waitFor('the window', () => {
      const ids = windowsTitled(display.display, 'График ЛМ-2');
      return ids.length ? ids : null;
    }, 30000);
    const askToSave = async () => {
      // The page may still be loading: ask again until the dialog shows.
      return waitFor('the save dialog', async () => {
        xdotool('windowactivate', '--sync', String(main));
        xdotool('key', 'd');
        await sleep(700);
        const ids = windowsTitled(display.display, DIALOG);
        return ids.length ? ids[0] : null;
      }, 30000);
    };

    const dialog = await askToSave();
    xdotool('windowactivate', '--sync', String(dialog));
    xdotool('key', 'Return');
    const saved = path.join(downloads, 'смена 203.pdf');
    await waitFor('the saved file', () => existsSync(saved) && readFileSync(saved).length === 100000, 15000);
    assert.equal(createHash('sha256').update(readFileSync(saved)).digest('hex'), expectedDigest);
    await waitFor('the dialog to close', () => windowsTitled(display.display, DIALOG).length === 0, 5000);

    const second = await askToSave();
    xdotool('windowactivate', '--sync', String(second));
    xdotool('key', 'Escape');
    await waitFor('the dialog to close', () => windowsTitled(display.display, DIALOG).length === 0, 5000);
    await sleep(1000);
    assert.deepEqual(readdirSync(downloads), ['смена 203.pdf'], 'the cancelled download left nothing');
  } finally {
    await program.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
