import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mergeCache, cacheOf, parseCache } from '../../web/js/chat-cache.js';
import {
  mediaUrl, messageHtml, messageBlockHtml, pendingHtml, attachmentHtml,
} from '../../web/js/chat-markup.js';
import { parseOutbox, outboxForUser, dataUrlToFile, postPhoto } from '../../web/js/chat-outbox.js';
import { badgeText, needsLogin } from '../../web/js/chat-polling.js';
import { messageTime } from '../../web/js/chat-time.js';
import {
  reconnectDelays, notificationText, notificationTitle, chatSocketUrl, parseFrame,
} from '../../web/js/chat-transport.js';
import { isOfflineFailure } from '../../web/js/offline.js';

const API = 'http://127.0.0.1:47321/api/';
const msg = (id, extra = {}) => ({ id, user_id: 1, name: 'Иван', body: `текст ${id}`, created_at: '2026-12-15 08:05:00', ...extra });

test('notification text: white space runs, the 160-character cut and the words for empty texts', () => {
  const exactly160 = 'я'.repeat(160);
  const long161 = 'ж'.repeat(161);
  for (const [message, text] of [
    [{ body: '  Привет,\n\n  как   дела?\t' }, 'Привет, как дела?'],
    [{ body: exactly160 }, exactly160],
    [{ body: long161 }, `${'ж'.repeat(157)}…`],
    [{ body: '   ', kind: 'video', image: 'media/v.mp4' }, 'Видео'],
    [{ body: '', image: 'media/p.webp' }, 'Фото'],
    [{ body: '', kind: 'file', image: 'media/f.pdf' }, 'Фото'],
    [{ body: '' }, 'Новое сообщение'],
    [{}, 'Новое сообщение'],
  ]) assert.equal(notificationText(message), text, JSON.stringify(message).slice(0, 60));
  assert.equal(notificationText({ body: long161 }).length, 158);
  assert.equal(notificationTitle({ name: '  Пётр ' }), 'Пётр');
  assert.equal(notificationTitle({ name: '   ' }), 'Чат');
  assert.equal(notificationTitle({}), 'Чат');
});

test('badge text: hidden at zero and below, the count up to 99, then "99+"', () => {
  for (const [count, text] of [[0, ''], [-3, ''], [undefined, ''], ['x', ''], [1, '1'], [99, '99'], [100, '99+'], [5000, '99+']]) {
    assert.equal(badgeText(count), text, String(count));
  }
});

test('reconnect delays double from one second and stay at fifteen', () => {
  assert.deepEqual(reconnectDelays(8), [1000, 2000, 4000, 8000, 15000, 15000, 15000, 15000]);
});

test('cache merge updates ids in place, appends new ones and keeps the newest 200', () => {
  const merged = mergeCache([msg(1), msg(2), msg(3)], [msg(2, { body: 'исправлено', edited: 1 }), msg(5), msg(4)]);
  assert.deepEqual(merged.map((m) => m.id), [1, 2, 3, 5, 4]);
  assert.equal(merged[1].body, 'исправлено');

  const full = Array.from({ length: 200 }, (_, i) => msg(i + 1));
  const capped = mergeCache(full, [msg(201), msg(202)]);
  assert.equal(capped.length, 200);
  assert.equal(capped[0].id, 3);
  assert.equal(capped.at(-1).id, 202);

  const replaced = cacheOf(Array.from({ length: 250 }, (_, i) => msg(i + 1)));
  assert.deepEqual([replaced.length, replaced[0].id, replaced.at(-1).id], [200, 51, 250]);

  // Queued items and garbage never enter the cache.
  assert.deepEqual(mergeCache([], [{ id: 'local-1' }, null, 'x', { id: -2 }, { id: 1.5 }, msg(7)]).map((m) => m.id), [7]);
});

test('stored values that are not JSON or of the wrong shape read as empty', () => {
  for (const text of [null, '', '{', 'null', '{"a":1}', '"text"']) {
    assert.deepEqual(parseCache(text), [], String(text));
    assert.deepEqual(parseOutbox(text), [], String(text));
  }
  assert.deepEqual(parseCache(JSON.stringify([msg(1), { id: 'x' }, 3])).map((m) => m.id), [1]);
  const outbox = [{ localId: 'local-1', body: 'a', user_id: 7 }, { body: 'no id', user_id: 7 }, null];
  assert.deepEqual(parseOutbox(JSON.stringify(outbox)).map((item) => item.localId), ['local-1']);
});

test('the outbox on screen holds only the current user\'s items', () => {
  const outbox = [
    { localId: 'local-1', user_id: 7 }, { localId: 'local-2', user_id: 8 }, { localId: 'local-3', user_id: '7' },
  ];
  assert.deepEqual(outboxForUser(outbox, 7).map((item) => item.localId), ['local-1', 'local-3']);
  assert.deepEqual(outboxForUser(outbox, 9), []);
  assert.deepEqual(outboxForUser(outbox, 0), []);
});

test('the chat socket follows the scheme of the API folder', () => {
  assert.equal(chatSocketUrl('http://127.0.0.1:47321/api/'), 'ws://127.0.0.1:47321/api/chat.ws');
  assert.equal(chatSocketUrl('https://example.test/lm2/api/'), 'wss://example.test/lm2/api/chat.ws');
});

test('attachment paths resolve against the API folder; other schemes are dropped', () => {
  for (const [path, url] of [
    ['media/a.webp', `${API}media/a.webp`],
    ['/media/a.webp', `${API}media/a.webp`],
    ['javascript:alert(1)', ''],
    ['data:image/png;base64,AAAA', ''],
    ['', ''],
    [42, ''],
  ]) assert.equal(mediaUrl(path, API), url, String(path));
});

test('every text of a message is escaped', () => {
  const html = messageHtml(msg(3, { name: '<b>"Злой"</b>', body: '<img src=x onerror=alert(1)> & "q"', edited: true }), API);
  assert.ok(!html.includes('<img'), html);
  assert.ok(!html.includes('<b>'), html);
  assert.ok(html.includes('&lt;img src=x onerror=alert(1)&gt; &amp; &quot;q&quot;'), html);
  assert.ok(html.includes('<span class="chat-msg-edited">ред</span>'));
  assert.ok(html.includes('<span class="chat-msg-time">08:05</span>'));
  assert.ok(html.includes('data-chat-delete'));

  const file = attachmentHtml({ kind: 'file', image: 'media/x.pdf', file_name: 'a"><script>.TXT' }, API);
  assert.ok(!file.includes('<script>'), file);
  assert.ok(file.includes('<span class="chat-file-ext">TXT</span>'), file);
  assert.ok(file.includes(`data-file-src="${API}media/x.pdf"`), file);

  const pending = pendingHtml({ name: '<i>я</i>', body: '<u>x</u>', created_at: '2026-12-15T08:05:00', image: 'javascript:x' });
  assert.ok(!pending.includes('<u>') && !pending.includes('<i>') && !pending.includes('<img'), pending);
  assert.ok(pending.includes('отправка') && !pending.includes('data-chat-delete'), pending);
});

test('own sent messages carry a labelled edit button; others, queued and uploading blocks do not', () => {
  const own = messageBlockHtml(msg(4), API, { own: true });
  assert.match(own, /<button class="chat-msg-edit" type="button" data-chat-edit aria-label="Изменить сообщение" title="Изменить" aria-pressed="false">/);
  assert.match(messageBlockHtml(msg(4), API, { own: true, editing: true }), /data-chat-edit[^>]*aria-pressed="true"/);
  for (const html of [
    messageBlockHtml(msg(5), API),
    messageHtml(msg(5), API),
    pendingHtml({ name: 'я', body: 'x', created_at: '2026-12-15T08:05:00Z' }),
  ]) assert.ok(!html.includes('data-chat-edit'), html);
});

test('a video shows a play mark on its poster; a photo does not', () => {
  const video = attachmentHtml({ kind: 'video', image: 'media/v.mp4', poster: 'media/v.jpg' }, API);
  assert.match(video, /alt="Видео"><span class="chat-play" aria-hidden="true"><\/span><\/button>$/);
  assert.ok(!attachmentHtml({ image: 'media/p.webp' }, API).includes('chat-play'));
});

test('attachment markup by kind', () => {
  const video = attachmentHtml({ kind: 'video', image: 'media/v.mp4', poster: '/media/v.jpg' }, API);
  assert.match(video, /data-chat-video data-video-src="http:\/\/127\.0\.0\.1:47321\/api\/media\/v\.mp4"/);
  assert.match(video, /<img class="chat-frame" src="http:\/\/127\.0\.0\.1:47321\/api\/media\/v\.jpg" alt="Видео">/);
  const noPoster = attachmentHtml({ kind: 'video', image: 'media/v.mp4' }, API);
  assert.match(noPoster, /src="http:\/\/127\.0\.0\.1:47321\/api\/media\/v\.mp4" alt="Видео"/);
  assert.match(attachmentHtml({ kind: 'whatever', image: 'media/p.webp' }, API), /data-chat-photo.*alt="Фото"/);
  assert.match(attachmentHtml({ kind: 'file', image: 'media/f', fileName: 'отчёт.docx' }, API), /chat-file-ext">DOCX</);
  assert.equal(attachmentHtml({ body: 'only text' }, API), '');
});

test('message times: hour and minute, a space read as "T", nothing when unreadable', () => {
  assert.equal(messageTime('2026-12-15 08:05:00'), '08:05');
  assert.equal(messageTime('2026-12-15T23:59:59'), '23:59');
  for (const bad of ['', 'вчера', null, 17]) assert.equal(messageTime(bad), '', String(bad));
});

test('frames that are not JSON objects with a type are dropped', () => {
  for (const data of ['nope', '', '[]', '42', 'null', '{"id":1}', '{"type":5}', new ArrayBuffer(2)]) {
    assert.equal(parseFrame(data), null, String(data));
  }
  assert.deepEqual(parseFrame('{"type":"delete","id":4}'), { type: 'delete', id: 4 });
});

test('offline failures and session loss are told from their messages', () => {
  for (const [error, offline] of [
    [new TypeError('x'), true], [new Error('Failed to fetch'), true], [new Error('NetworkError when attempting'), true],
    [new Error('Load FAILED'), true], [new Error('Нет связи с сервером'), false], [new Error('Ошибка 500'), false], [null, false],
    [Object.assign(new Error('Нет связи с сервером'), { status: 502 }), true],
    [Object.assign(new Error('Ошибка 500'), { status: 500 }), false],
  ]) assert.equal(isOfflineFailure(error), offline, String(error?.message));
  assert.equal(isOfflineFailure(new Error('Ошибка 500'), true), true);
  assert.equal(needsLogin('Требуется вход'), true);
  assert.equal(needsLogin('Ошибка: Нужен вход в систему'), true);
  assert.equal(needsLogin('Ошибка 401'), false);
});

test('a queued photo turns back into a file of its name and type', async () => {
  const file = dataUrlToFile('data:image/png;base64,iVBORw0K', 'снимок.png');
  assert.deepEqual([file.name, file.type, file.size], ['снимок.png', 'image/png', 6]);
  const fallback = dataUrlToFile('data:;base64,AAAA', '');
  assert.deepEqual([fallback.name, fallback.type], ['photo.jpg', 'image/jpeg']);
  assert.throws(() => dataUrlToFile('not a data url', 'x'));
});

test('a photo upload reads its answer as every call does: data, the service\'s text, or a line failure to queue on', async () => {
  const realFetch = globalThis.fetch;
  const file = new File([new Uint8Array([1, 2, 3])], 'снимок.jpg', { type: 'image/jpeg' });
  try {
    for (const [status, text, expected] of [
      [200, '{"message":{"id":5}}', { data: { message: { id: 5 } } }],
      [200, 'not json', { data: {} }],
      [413, '{"error":"Файл слишком большой"}', { error: 'Файл слишком большой', offline: false }],
      [500, '<html>', { error: 'Ошибка 500', offline: false }],
      [502, '{"error":"Нет связи с сервером"}', { error: 'Нет связи с сервером', offline: true }],
    ]) {
      let sent = null;
      globalThis.fetch = async (url, init) => {
        sent = { url: String(url), init };
        return new Response(text, { status });
      };
      const outcome = await postPhoto(API, 'подпись', file).then((data) => ({ data }), (error) => ({ error: error.message, offline: isOfflineFailure(error, false) }));
      assert.deepEqual(outcome, expected, `${status} ${text}`);
      assert.equal(sent.url, `${API}chat_photo.php`);
      assert.deepEqual([sent.init.method, sent.init.credentials], ['POST', 'same-origin']);
      assert.deepEqual([sent.init.body.get('body'), sent.init.body.get('file').name], ['подпись', 'снимок.jpg']);
    }
  } finally {
    globalThis.fetch = realFetch;
  }
});
