// Links leave the view only through the desktop's default handler: web
// links and the published download open there, mail and ftp do nothing,
// and no new window ever opens.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  startDisplay, startFakeRemote, startProgram, tempDir, waitFor, windowsTitled, sleep,
} from './harness.mjs';

let display;
let remote;

before(async () => {
  display = await startDisplay();
  remote = await startFakeRemote();
});
after(async () => {
  await remote.close();
  display.stop();
});

test('external links open through the default handler while the view stays', async () => {
  remote.setScenario({ name: 'links' });
  const program = startProgram({ display: display.display, remote, root: tempDir() });
  try {
    const report = await remote.waitReport('links', 30000);
    assert.equal(report.href, report.start, 'the view stays on its page');

    const expected = ['https://example.org/outside', 'https://example.org/popup', 'download'];
    const opened = await waitFor('the handler runs', () => {
      const lines = program.desktop.opened();
      return lines.length >= expected.length ? lines : null;
    }, 10000);
    await sleep(500);
    const lines = program.desktop.opened();
    const download = lines.filter((url) => url.endsWith('/download/nivo-lm2-windows.zip'));
    assert.equal(download.length, 1, lines.join(' '));
    // The public download, never the local server's address.
    assert.match(download[0], /^https:\/\/[^/]+\/download\/nivo-lm2-windows\.zip$/);
    assert.ok(!download[0].startsWith(report.origin));
    assert.deepEqual(lines.filter((url) => url !== download[0]).sort(), expected.slice(0, 2));
    assert.equal(opened.some((url) => url.startsWith('mailto:') || url.startsWith('ftp:')), false);

    assert.equal(remote.reportsOf('loaded').length, 1, 'the page never reloaded or navigated');
    assert.equal(windowsTitled(display.display, 'График ЛМ-2').length, 1);
  } finally {
    await program.stop();
  }
});
