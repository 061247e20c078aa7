// The map's labels on the real program: for every shipped sheet set, at a desktop and two phone
// widths, every label the page draws is read back at each step of the day; no two may overlap and
// none may be cut by the canvas's edge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { startViewer, WEB_DIR } from '../support/browser.mjs';
import { openViewer, waitForSheet } from './viewer-fixture15.mjs';

const SIZES = [{ width: 1280, height: 860 }, { width: 390, height: 844 }, { width: 320, height: 700 }];
const STEP_SECONDS = 120;
const FIRST_SECOND = 3 * 3600;

// Runs before the page: keeps, per canvas, the ink box of every text drawn on it in device pixels,
// follows canvases copied onto others and forgets what a clear or a resize wipes.
function recordCanvasTexts() {
  const drawn = new WeakMap();
  const listOf = (canvas) => {
    if (!drawn.has(canvas)) drawn.set(canvas, []);
    return drawn.get(canvas);
  };
  const proto = CanvasRenderingContext2D.prototype;
  const { fillText, drawImage, clearRect } = proto;
  proto.fillText = function recordText(value, x, y, ...rest) {
    const m = this.measureText(value);
    const t = this.getTransform();
    listOf(this.canvas).push({
      text: String(value),
      left: (x - m.actualBoundingBoxLeft) * t.a + t.e,
      right: (x + m.actualBoundingBoxRight) * t.a + t.e,
      top: (y - m.actualBoundingBoxAscent) * t.d + t.f,
      bottom: (y + m.actualBoundingBoxDescent) * t.d + t.f,
    });
    return fillText.call(this, value, x, y, ...rest);
  };
  proto.drawImage = function recordCopy(source, ...args) {
    if (source instanceof HTMLCanvasElement && args.length === 2) {
      const t = this.getTransform();
      const dx = args[0] * t.a + t.e;
      const dy = args[1] * t.d + t.f;
      const copied = (drawn.get(source) || []).map((box) => ({
        text: box.text, left: box.left * t.a + dx, right: box.right * t.a + dx, top: box.top * t.d + dy, bottom: box.bottom * t.d + dy,
      }));
      listOf(this.canvas).push(...copied);
    }
    return drawImage.call(this, source, ...args);
  };
  proto.clearRect = function recordClear(x, y, w, h) {
    const t = this.getTransform();
    if (x * t.a + t.e <= 0 && y * t.d + t.f <= 0 && (x + w) * t.a + t.e >= this.canvas.width && (y + h) * t.d + t.f >= this.canvas.height) {
      drawn.delete(this.canvas);
    }
    return clearRect.call(this, x, y, w, h);
  };
  for (const side of ['width', 'height']) {
    const own = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, side);
    Object.defineProperty(HTMLCanvasElement.prototype, side, {
      ...own,
      set(value) {
        drawn.delete(this);
        own.set.call(this, value);
      },
    });
  }
  window.__mapTexts = () => {
    const ratio = window.devicePixelRatio || 1;
    return (drawn.get(document.getElementById('map')) || []).map((box) => ({
      text: box.text, left: box.left / ratio, right: box.right / ratio, top: box.top / ratio, bottom: box.bottom / ratio,
    }));
  };
}

// Moves the scrub to each second in turn and, once the next frame is drawn, lists the pairs of
// labels whose ink boxes overlap by more than half a pixel each way, and the labels cut by an edge.
function overlapsOverTheDay(seconds) {
  const SLACK = 0.5;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const clock = (sec) => `${String(Math.floor(sec / 3600)).padStart(2, '0')}:${String(Math.floor(sec / 60) % 60).padStart(2, '0')}`;
  const scrub = document.getElementById('scrub');
  const canvas = document.getElementById('map');
  return (async () => {
    const found = [];
    for (const sec of seconds) {
      if (sec > Number(scrub.max)) break;
      scrub.value = String(sec);
      scrub.dispatchEvent(new Event('input', { bubbles: true }));
      await frame();
      // The shared route-13 node is drawn twice on purpose: one label.
      const seen = new Set();
      const labels = window.__mapTexts().filter((box) => {
        const key = `${box.text}|${box.left.toFixed(1)}|${box.top.toFixed(1)}`;
        if (seen.has(key)) return false;
        seen.add(key);
        return box.right > box.left;
      });
      const box = canvas.getBoundingClientRect();
      for (const label of labels) {
        if (label.left < -SLACK || label.top < -SLACK || label.right > box.width + SLACK || label.bottom > box.height + SLACK) {
          found.push(`${clock(sec)} "${label.text}" × the edge`);
        }
      }
      for (let i = 0; i < labels.length; i += 1) {
        for (let j = i + 1; j < labels.length; j += 1) {
          const [a, b] = [labels[i], labels[j]];
          const across = Math.min(a.right, b.right) - Math.max(a.left, b.left);
          const down = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
          if (across > SLACK && down > SLACK) found.push(`${clock(sec)} "${a.text}" × "${b.text}"`);
        }
      }
    }
    return found;
  })();
}

// One sheet per day group and line of the shipped catalog.
async function sheetSets() {
  const catalog = JSON.parse(await readFile(path.join(WEB_DIR, 'data/index.json'), 'utf8'));
  const sets = new Map();
  for (const item of catalog.schedules) {
    const sheet = JSON.parse(await readFile(path.join(WEB_DIR, 'data', item.file), 'utf8'));
    if (sheet.note || !Array.isArray(sheet.events)) continue;
    const line = sheet.route === '13' ? '13' : '2';
    const key = `${item.group}/${line}`;
    if (!sets.has(key)) sets.set(key, { key, id: item.id, group: item.group, line });
  }
  return [...sets.values()];
}

async function selectSheet(page, set) {
  const line = await page.evaluate(() => (document.getElementById('line-swap').getAttribute('aria-pressed') === 'true' ? '13' : '2'));
  if (line !== set.line) await page.click('#line-swap');
  const tab = await page.$(`.picker-tabs [data-group="${set.group}"]:not([hidden])`);
  await (tab || (await page.$('#schedule-btn'))).click();
  await page.click(`#schedule-menu [data-id="${set.id}"]`);
  await page.waitForFunction((id) => document.querySelector(`#schedule-menu .menu-item.active[data-id="${id}"]`) || document.getElementById('schedule-menu').hidden, set.id);
}

let viewer;
let sets;
before(async () => {
  viewer = await startViewer();
  sets = await sheetSets();
});
after(async () => {
  await viewer?.close();
});

// Every sheet set at one window size: the overlapping pairs found.
async function overlapsAt(size, seconds) {
  const { page, errors, close } = await openViewer(viewer, { viewport: size, init: recordCanvasTexts });
  try {
    await waitForSheet(page);
    const failures = [];
    for (const set of sets) {
      await selectSheet(page, set);
      const found = await page.evaluate(overlapsOverTheDay, seconds);
      failures.push(...found.map((text) => `${size.width} ${set.key}: ${text}`));
      const labels = await page.evaluate(() => window.__mapTexts().length);
      assert.ok(labels > 5, `${size.width} ${set.key}: the map's labels are read back (${labels})`);
    }
    assert.deepEqual(errors, []);
    return failures;
  } finally {
    await close();
  }
}

test('no two map labels overlap and none is cut at any step of the day, for every sheet set and width', async (t) => {
  assert.ok(sets.length >= 3, `sheet sets: ${sets.map((s) => s.key)}`);
  const seconds = [];
  for (let sec = FIRST_SECOND; sec <= 27 * 3600; sec += STEP_SECONDS) seconds.push(sec);
  const failures = (await Promise.all(SIZES.map((size) => overlapsAt(size, seconds)))).flat();
  t.diagnostic(`overlapping or cut labels: ${failures.length}`);
  // One line per pair of texts: where, when first and how many steps.
  const summary = new Map();
  for (const failure of failures) {
    const [where, time, pair] = failure.match(/^(.*?): (\d\d:\d\d) (.*)$/).slice(1);
    const key = `${where}: ${pair}`;
    if (!summary.has(key)) summary.set(key, { first: time, steps: 0 });
    summary.get(key).steps += 1;
  }
  assert.deepEqual([...summary].map(([key, { first, steps }]) => `${key} from ${first}, ${steps} steps`), [], `${failures.length} overlaps`);
});
