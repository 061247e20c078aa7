import test from 'node:test';
import assert from 'node:assert/strict';
import { uploadRefusal, failureText, frameHtml, chipHtml } from '../../web/js/chat-uploads.js';

test('a video draft needs a resolution, and videos and documents need the network; photos go as they are', () => {
  const cases = [
    ['video', 0, false, 'Выберите разрешение: 480, 720 или 1080'],
    ['video', 0, true, 'Выберите разрешение: 480, 720 или 1080'],
    ['video', 720, true, 'Видео можно отправить только при сети'],
    ['video', 720, false, ''],
    ['file', 0, true, 'Файл можно отправить только при сети'],
    ['file', 0, false, ''],
    ['photo', 0, true, ''],
    ['', 0, false, ''],
  ];
  for (const [kind, height, offline, text] of cases) assert.equal(uploadRefusal(kind, height, offline), text, `${kind} ${height} ${offline}`);
});

test('a failed upload says the offline text when offline, else the service text or a general one', () => {
  assert.equal(failureText(new Error('Файл больше 25 МБ'), 'нет сети', true), 'нет сети');
  assert.equal(failureText(new Error('Файл больше 25 МБ'), 'нет сети', false), 'Файл больше 25 МБ');
  assert.equal(failureText(undefined, 'нет сети', false), 'Не удалось отправить');
});

test('placeholder parts escape the names they show', () => {
  assert.equal(frameHtml(''), '<div class="chat-msg-photo chat-msg-frame"></div>');
  assert.ok(frameHtml('blob:x"y').includes('src="blob:x&quot;y"'));
  assert.equal(chipHtml('<a>.pdf'), '<span class="chat-file-chip"><span class="chat-file-ext">PDF</span><span class="chat-file-label">&lt;a&gt;.pdf</span></span>');
});
