import { test } from 'node:test';
import assert from 'node:assert/strict';

// A device far from Moscow: the chat must not follow its clock.
process.env.TZ = 'Asia/Vladivostok';
const { messageTime } = await import('../../web/js/chat-time.js');

test('chat times are Moscow hour and minute, whatever zone the device is in', () => {
  assert.equal(new Date('2026-12-15T05:05:00Z').getHours(), 15, 'the device clock runs on Vladivostok time');
  for (const [createdAt, text] of [
    ['2026-12-15T05:05:00Z', '08:05'],
    ['2026-12-15 05:05:00Z', '08:05'],
    ['2026-12-15T21:30:00.250Z', '00:30'],
    ['2026-07-01T20:59:59Z', '23:59'],
    ['2026-12-15T08:05:00+05:00', '06:05'],
    ['2026-12-15T08:05:00-0100', '12:05'],
    // Without a zone the text is the service's own wall clock, Moscow's.
    ['2026-12-15 08:05:00', '08:05'],
    ['2026-12-15T23:59', '23:59'],
  ]) assert.equal(messageTime(createdAt), text, createdAt);
});

test('an unreadable time shows nothing', () => {
  for (const bad of ['', 'вчера', '2026-12-15', '2026-12-15T24:00:00', '2026-13-40T08:05:00Z', null, 17, {}]) {
    assert.equal(messageTime(bad), '', String(bad));
  }
});
