// Chat times on the Moscow clock, like every other time on the page, whatever zone the device is in.
import { moscowNowSec } from './account-store.js';
import { fmt } from './time.js';

const ZONED = /(?:Z|[+-]\d\d:?\d\d)$/i;
// A time without a zone is the service's own wall clock, which is Moscow's: shown as written.
const WALL_CLOCK = /^\d{4}-\d\d-\d\dT([01]\d|2[0-3]):([0-5]\d)(?::[0-5]\d(?:\.\d+)?)?$/;

function clockText(createdAt) {
  const text = createdAt.trim().replace(' ', 'T');
  if (ZONED.test(text)) {
    const date = new Date(text);
    return Number.isNaN(date.getTime()) ? '' : fmt(moscowNowSec(date)).slice(0, 5);
  }
  const wall = WALL_CLOCK.exec(text);
  if (!wall || Number.isNaN(new Date(`${text}Z`).getTime())) return '';
  return `${wall[1]}:${wall[2]}`;
}

// Formatting dates is the dearest part of drawing a message; a feed repeats few distinct times.
const texts = new Map();

export function messageTime(createdAt) {
  if (typeof createdAt !== 'string' || !createdAt) return '';
  let text = texts.get(createdAt);
  if (text === undefined) {
    text = clockText(createdAt);
    if (texts.size >= 1000) texts.clear();
    texts.set(createdAt, text);
  }
  return text;
}
