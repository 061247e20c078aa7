// The page bridge as a page sees it: window.ipc and window.nivoDesktop, the
// replies to valid, invalid and unknown commands, one installation at a time.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startDisplay, startFakeRemote, startProgram, tempDir } from './harness.mjs';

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

test('the bridge answers commands and drops invalid messages', async () => {
  // A published set without changes: the check succeeds.
  remote.published.manifest = { revision: 'remote-r1', files: {} };
  remote.published.delayMs = 0;
  remote.setScenario({ name: 'bridge' });
  const program = startProgram({ display: display.display, remote, root: tempDir() });
  try {
    const report = await remote.waitReport('bridge', 30000);
    const { facts, checked, replies } = report;

    assert.equal(facts.userAgent,
      'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) ' +
      'Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0 Electron/35.0.0 NivoLM2Desktop');
    assert.equal(facts.hasBridge, true);
    assert.equal(facts.ipcWritable, false);
    assert.equal(facts.ipcConfigurable, false);
    assert.equal(facts.ipcFrozen, true);
    assert.equal(facts.ipcKept, true);

    assert.equal(checked.ok, true, JSON.stringify(checked));
    assert.equal(checked.value.remote, 'remote-r1');
    assert.equal(checked.value.update, true);
    assert.deepEqual(checked.value.files, []);

    const byId = new Map(replies.map((r) => [r.id, r]));
    assert.deepEqual(byId.get(902), { id: 902, ok: false, payload: { message: 'Неизвестная команда' } });
    assert.deepEqual(byId.get(903), { id: 903, ok: false, payload: { message: 'Неизвестная команда' } });
    const unexpected = replies.filter((r) => r.id !== 1 && r.id !== 902 && r.id !== 903);
    assert.deepEqual(unexpected, [], 'invalid messages must get no reply');

    const race = await remote.waitReport('apply-race', 10000);
    assert.deepEqual(race.second, { ok: false, message: 'Обновление уже идёт' });
  } finally {
    await program.stop();
  }
});
