// Chat delivery time through one program: a text typed into the desktop window (WebKitGTK under
// Xvfb) and sent with the page's own controls until it shows in a Chromium page, the reverse, and
// Chromium page to Chromium page, all signed in to the same real service through the same program.
// Rounds alternate the three directions; the figures are medians.
//   node bench/desktop/chat.mjs      (NIVO_BINARY, NIVO_SERVICE_BINARY; ROUNDS=3, MESSAGES=8, GAP_MS=400)
// The window is driven from outside: xdotool types into its message field and presses Enter or
// clicks "Отправить" (every other message). Each page carries a probe that notes when a key or click
// reaches it, when the form submits and when a new message is shown and then painted; it reports to
// a loopback collector of this script. Nothing leaves the machine.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { sleep, startDisplay, startProgram, tempDir, waitFor, windowsTitled } from '../../tests/desktop/harness.mjs';
import { launchBrowser, USER_AGENTS } from '../../tests/support/browser.mjs';
import { startService } from '../../tests/support/service.mjs';
import { CHAT_PAGE, makeChatWebRoot } from '../../tests/chat-view/harness.mjs';
import { startCollector, withChatProbe } from '../../tests/desktop/chat-probe.mjs';

const ROUNDS = Number(process.env.ROUNDS || 3);
const MESSAGES = Number(process.env.MESSAGES || 8);
const GAP_MS = Number(process.env.GAP_MS || 400);
// A quick typist's pace; 0 sends the keys as fast as the driver can.
const TYPE_DELAY_MS = Number(process.env.TYPE_DELAY_MS ?? 40);
const RATIO_TARGET = 1.2;
const TITLE = 'График ЛМ-2';
const ANNA = { name: 'anna', password: 'Passw0rd1' };
const BORIS = { name: 'boris', password: 'Passw0rd2' };
const VERA = { name: 'vera', password: 'Passw0rd3' };
const SHORT = { 'window→browser': 'w2b', 'browser→window': 'b2w', 'browser→browser': 'b2b' };

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
}

const collector = await startCollector();
const webRoot = await makeChatWebRoot();
const chatPage = path.join(webRoot, CHAT_PAGE);
fs.writeFileSync(chatPage, withChatProbe(fs.readFileSync(chatPage, 'utf8'), collector.url));
fs.writeFileSync(path.join(webRoot, 'js', 'chat-view-scenario.json'), JSON.stringify(ANNA));
const service = await startService({ users: [ANNA, BORIS, VERA] });
const display = await startDisplay();
const root = tempDir('nivo-bench-chat-');
const program = startProgram({ display: display.display, remote: { base: service.origin }, root, webRoot });
const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display }, stdio: 'ignore' });
let browser;

// The Chromium page of `user`, signed in with the chat open.
async function openBrowserChat(origin, user) {
  const context = await browser.newContext({ userAgent: USER_AGENTS.browser, viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  await page.goto(new URL(CHAT_PAGE, origin).href);
  await page.waitForFunction(() => document.documentElement.dataset.chatReady === '1');
  await page.evaluate(({ name, password }) => window.__chatTest.login(name, password), user);
  await page.click('#chat-btn');
  await page.waitForSelector('#chat-modal textarea[name="body"]');
  await sleep(1000);  // the socket opens
  return page;
}

// One message; returns the times in ms from the press to its showing on the other side.
async function oneMessage(direction, label, n, pages, windowId, state) {
  const text = `bench ${SHORT[direction]} ${label} ${'typed text '.repeat(3).trim()}.`;
  let typedOut;
  let pressed;
  let receivedOn;
  if (direction === 'window→browser') {
    xdotool('windowactivate', '--sync', String(windowId));
    xdotool('key', 'ctrl+a', 'BackSpace');  // what a half-typed send left behind
    xdotool('type', '--delay', String(TYPE_DELAY_MS), text);
    typedOut = Date.now();
    pressed = Date.now();
    if (n % 2 === 0) xdotool('key', 'Return');
    else xdotool('mousemove', '--window', String(windowId), String(Math.round(state.x)), String(Math.round(state.y)), 'click', '1');
    receivedOn = (e) => e.who === 'browser' && !e.own;
  } else {
    const page = direction === 'browser→window' ? pages.boris : pages.vera;
    await page.click('#chat-modal textarea[name="body"]');
    await page.keyboard.type(text, { delay: TYPE_DELAY_MS });
    typedOut = Date.now();
    pressed = Date.now();
    if (n % 2 === 0) await page.keyboard.press('Enter');
    else await page.click('.chat-form button[type="submit"]');
    receivedOn = direction === 'browser→window' ? (e) => e.who === 'window' && !e.own : (e) => e.who === 'browser' && !e.own;
  }
  // A strict beginning of the text shown instead is a half-typed send.
  const shown = await waitFor(`"${text}" shown`, () => collector.latest((e) => e.kind === 'shown' && receivedOn(e) && text.startsWith(e.text) && e.text.includes(label)), 30000);
  const press = collector.latest((e) => e.kind === 'press' && e.text === text);
  const submit = collector.latest((e) => e.kind === 'submit' && e.text === text);
  const typed = collector.latest((e) => e.kind === 'typed' && e.text === text);
  const row = {
    total: shown.drawn - pressed,
    keyLag: typed ? Math.max(0, typed.at - typedOut) : NaN,
    toPage: press ? press.at - pressed : NaN,
    toSubmit: submit && press ? submit.at - press.at : NaN,
    deliver: submit ? shown.at - submit.at : NaN,
    draw: shown.drawn - shown.at,
    half: shown.text !== text,
  };
  if (process.env.DEBUG) console.error(direction, n % 2 === 0 ? 'enter' : 'click', JSON.stringify(row), shown.text === text ? '' : `sent "${shown.text}"`);
  return row;
}

try {
  const state = await waitFor('the window signed in with the chat open',
    () => collector.latest((e) => e.who === 'window' && e.kind === 'state' && e.open && e.focused), 90000);
  const [windowId] = await waitFor('the window', () => windowsTitled(display.display, TITLE), 20000);
  browser = await launchBrowser();
  const pages = { boris: await openBrowserChat(state.origin, BORIS), vera: await openBrowserChat(state.origin, VERA) };
  await sleep(1500);
  const directions = ['window→browser', 'browser→window', 'browser→browser'];
  const results = Object.fromEntries(directions.map((d) => [d, []]));
  for (let round = 0; round < ROUNDS; round += 1) {
    const order = round % 2 === 0 ? directions : [...directions].reverse();
    for (const direction of order) {
      for (let n = 0; n < MESSAGES; n += 1) {
        const latest = collector.latest((e) => e.who === 'window' && e.kind === 'state');
        results[direction].push(await oneMessage(direction, `r${round}m${n}`, n, pages, windowId, latest));
        await sleep(GAP_MS);
      }
    }
  }
  const describe = (direction) => {
    const rows = results[direction];
    const part = (key) => median(rows.map((r) => r[key]).filter(Number.isFinite)).toFixed(0);
    const totals = rows.map((r) => r.total);
    console.log(`${direction}: median ${median(totals).toFixed(0)} ms (min ${Math.min(...totals).toFixed(0)}, max ${Math.max(...totals).toFixed(0)}, n ${rows.length}); `
      + `last key→page ${part('keyLag')} ms, press→page ${part('toPage')} ms, page→submit ${part('toSubmit')} ms, submit→shown ${part('deliver')} ms, shown→painted ${part('draw')} ms`
      + `; half-typed sends ${rows.filter((r) => r.half).length}`);
    return median(totals);
  };
  const w2b = describe('window→browser');
  const b2w = describe('browser→window');
  const b2b = describe('browser→browser');
  console.log(`chat delivery window→browser / browser→browser ${(w2b / b2b).toFixed(2)}, browser→window / browser→browser ${(b2w / b2b).toFixed(2)} `
    + `(target ≤ ${RATIO_TARGET}); medians ${w2b.toFixed(0)} / ${b2w.toFixed(0)} / ${b2b.toFixed(0)} ms`);
} catch (error) {
  if (process.env.DEBUG) for (const e of collector.events.filter((x) => x.kind !== 'state').slice(-30)) console.error(JSON.stringify(e));
  throw error;
} finally {
  await browser?.close();
  await program.stop();
  await service.stop();
  display.stop();
  await collector.close();
  fs.rmSync(root, { recursive: true, force: true });
  fs.rmSync(webRoot, { recursive: true, force: true });
}
