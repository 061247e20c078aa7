// Two service instances on one PostgreSQL behind nginx, driven as the pages drive them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCluster, signIn, call, eventually } from '../support/cluster.mjs';
import { openChatSocket } from '../support/chat-socket.mjs';

const BOSS = { name: 'boss', password: 'Adm1nPass1', admin: true };
const DRIVERS = [
  { name: 'petrov', password: 'Passw0rd1' },
  { name: 'sidorova', password: 'Passw0rd2' },
  { name: 'ivanov', password: 'Passw0rd3' },
];

let cluster;
let a;
let b;

before(async () => {
  cluster = await startCluster({ users: [BOSS, ...DRIVERS] });
  [a, b] = cluster.instances;
});
after(async () => {
  await cluster?.stop();
});

// The chat socket's frames of one type, parsed.
function frames(socket, type) {
  return socket.texts.map((text) => JSON.parse(text)).filter((frame) => frame.type === type);
}

function openSocket(instance, cookie) {
  return openChatSocket(instance.port, cookie);
}

test('a session made on one instance is valid on the other and through nginx', async () => {
  const cookie = await signIn(a.origin, DRIVERS[0]);
  for (const origin of [b.origin, a.origin, cluster.origin, cluster.origin, cluster.origin]) {
    const me = await call(origin, cookie, 'GET', 'me.php');
    assert.equal(me.status, 200, origin);
    assert.equal(me.body.user?.name, DRIVERS[0].name, origin);
  }
  // A sign-out on B ends the session on A too.
  assert.equal((await call(b.origin, cookie, 'POST', 'logout.php', {})).status, 200);
  assert.equal((await call(a.origin, cookie, 'GET', 'me.php')).body.user, undefined);
});

test('sign-in failures behind nginx count against the client it names, not against nginx', async () => {
  const signInFrom = async (address, password) => (await fetch(`${cluster.origin}/api/login.php`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'x-forwarded-for': address },
    body: JSON.stringify({ name: DRIVERS[2].name, password }),
  })).status;
  const guesses = [];
  for (let i = 0; i < 8; i += 1) guesses.push(await signInFrom('203.0.113.5', 'wrong-password'));
  assert.ok(guesses.includes(429), `the guesser is held back: ${guesses}`);
  assert.equal(await signInFrom('198.51.100.7', DRIVERS[2].password), 200,
    'the driver signs in from elsewhere all the same');
});

test('chat posts, edits and deletes reach sockets held on the other instance, both ways', async (t) => {
  const writer = await signIn(a.origin, DRIVERS[1]);
  const boss = await signIn(b.origin, BOSS);
  const onA = await openSocket(a, boss);
  const onB = await openSocket(b, writer);
  t.after(() => { onA.socket.destroy(); onB.socket.destroy(); });

  const cases = [
    { from: a, to: onB, toName: 'B', body: 'с первого на второй' },
    { from: b, to: onA, toName: 'A', body: 'со второго на первый' },
  ];
  for (const { from, to, toName, body } of cases) {
    const posted = await call(from.origin, writer, 'POST', 'chat.php', { body });
    assert.equal(posted.status, 200, JSON.stringify(posted.body));
    const id = posted.body.message.id;
    await eventually(`message ${id} on the socket held on ${toName}`,
      () => frames(to, 'message').find((f) => f.message.id === id && f.message.body === body));

    const edited = await call(from.origin, writer, 'PATCH', 'chat.php', { id, body: `${body} (правка)` });
    assert.equal(edited.status, 200, JSON.stringify(edited.body));
    await eventually(`edit of ${id} on ${toName}`,
      () => frames(to, 'edit').find((f) => f.message.id === id && f.message.body === `${body} (правка)`));

    const removed = await call(from.origin, boss, 'DELETE', 'chat.php', { id });
    assert.equal(removed.status, 200, JSON.stringify(removed.body));
    await eventually(`delete of ${id} on ${toName}`, () => frames(to, 'delete').find((f) => f.id === id));
  }

  // Both instances read the same chat.
  const last = await call(a.origin, writer, 'POST', 'chat.php', { body: 'остаётся' });
  const seen = await Promise.all([a, b].map((i) => call(i.origin, writer, 'GET', 'chat.php?after=0')));
  for (const page of seen) {
    assert.deepEqual(page.body.messages.map((m) => m.id), [last.body.message.id]);
    assert.equal(page.body.total, 1);
  }
});

test('a sheet edited through one instance is served by both', async () => {
  const boss = await signIn(a.origin, BOSS);
  const before = (await (await fetch(`${b.origin}/download/web.json`)).json()).files['data/weekdays/203.json'];
  const { body } = await call(a.origin, boss, 'GET', 'schedules.php?id=weekdays-203');
  const draft = body.schedule;
  draft.table.rows[1].cells[3] = { time: '05:58' };
  delete draft.events;
  const saved = await call(a.origin, boss, 'POST', 'schedules.php', draft);
  assert.equal(saved.status, 200, JSON.stringify(saved.body));

  const cell = async (origin) => {
    const answer = await fetch(`${origin}/data/weekdays/203.json`);
    return answer.status === 200 ? (await answer.json()).table.rows[1].cells[3].time : undefined;
  };
  assert.equal(await cell(a.origin), '05:58');
  await eventually('the edited sheet on B', async () => (await cell(b.origin)) === '05:58');
  // The programs' updater sees the same new file on both.
  const digest = async (i) => (await (await fetch(`${i.origin}/download/web.json`)).json()).files['data/weekdays/203.json'];
  const onA = await digest(a);
  assert.notEqual(onA, before);
  await eventually('the same manifest entry on B', async () => (await digest(b)) === onA);
});

test('kill -9 of one instance loses no acknowledged message and nginx routes around it', async () => {
  const cookies = await Promise.all(DRIVERS.map((driver) => signIn(cluster.origin, driver)));
  const acknowledged = [];
  const refused = [];
  let killed = false;
  // Three writers at once through nginx; A dies a third of the way in.
  const writers = cookies.map(async (cookie, w) => {
    for (let n = 0; n < 30; n += 1) {
      if (w === 0 && n === 10) {
        a.service.process.kill('SIGKILL');
        killed = true;
      }
      const body = `поток ${w}-${n}`;
      const posted = await call(cluster.origin, cookie, 'POST', 'chat.php', { body }).catch((error) => ({ status: 0, body: error.message }));
      if (posted.status === 200) acknowledged.push({ id: posted.body.message.id, body, afterKill: killed });
      else refused.push(posted.status);
    }
  });
  await Promise.all(writers);
  assert.deepEqual(await a.service.exited, { code: null, signal: 'SIGKILL' });

  // Only posts on their way to A when it died go unanswered: one per writer, and one more
  // where nginx reused a kept-alive connection to A before it saw the close.
  assert.ok(refused.length <= 2 * cookies.length, `refused: ${refused.join(', ')}`);
  assert.ok(acknowledged.some((m) => m.afterKill));
  for (let n = 0; n < 10; n += 1) {
    const posted = await call(cluster.origin, cookies[n % cookies.length], 'POST', 'chat.php', { body: `после ${n}` });
    assert.equal(posted.status, 200, JSON.stringify(posted.body));
    acknowledged.push({ id: posted.body.message.id, body: `после ${n}` });
  }

  const page = await call(b.origin, cookies[0], 'GET', 'chat.php?after=0');
  assert.equal(page.status, 200);
  const stored = new Map(page.body.messages.map((m) => [m.id, m.body]));
  for (const { id, body } of acknowledged) assert.equal(stored.get(id), body, `message ${id} "${body}"`);
  assert.equal((await call(cluster.origin, cookies[1], 'GET', 'me.php')).status, 200);
});
