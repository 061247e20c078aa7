// Bytes on the wire for a first and a repeat visit of the service's public site, as Chromium's
// own resource timing counts them (transferSize: headers and body as received).
//   node bench/pages/site-bytes.mjs        (RUNS=3; needs the built service, `npm install` in
//   tests/ and /usr/bin/chromium)
// Peer in the same run: the same visits with compression refused (Accept-Encoding: identity).
// Everything runs on loopback.
import { launchBrowser, newHostContext } from '../../tests/support/browser.mjs';
import { startService } from '../../tests/support/service.mjs';

const RUNS = Number(process.env.RUNS || 3);
const FIRST_TARGET_KB = 250;
const REPEAT_TARGET_KB = 30;

// Everything the page fetched since it was opened, the document included.
async function transferred(page) {
  return page.evaluate(() => {
    const entries = [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')];
    return entries.reduce((sum, entry) => sum + entry.transferSize, 0);
  });
}

// Waits until the viewer has booted and the network has been quiet for a moment.
async function settle(page) {
  await page.waitForFunction(() => !document.documentElement.classList.contains('booting'), null, { timeout: 20000 });
  await page.waitForLoadState('networkidle');
}

async function visitTwice(browser, origin, headers) {
  const context = await newHostContext(browser, 'browser', { extraHTTPHeaders: headers });
  try {
    const first = await context.newPage();
    await first.goto(`${origin}/`);
    await settle(first);
    const firstBytes = await transferred(first);
    await first.close();
    const repeat = await context.newPage();
    await repeat.goto(`${origin}/`);
    await settle(repeat);
    const repeatBytes = await transferred(repeat);
    return { first: firstBytes, repeat: repeatBytes };
  } finally {
    await context.close();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const kB = (bytes) => (bytes / 1000).toFixed(1);

const service = await startService();
const browser = await launchBrowser();
try {
  const compressed = [];
  const plain = [];
  for (let run = 0; run < RUNS; run++) {
    compressed.push(await visitTwice(browser, service.origin, {}));
    plain.push(await visitTwice(browser, service.origin, { 'Accept-Encoding': 'identity' }));
    const last = compressed.at(-1);
    const peer = plain.at(-1);
    console.log(`run ${run + 1}: first ${kB(last.first)} kB, repeat ${kB(last.repeat)} kB; ` +
      `uncompressed first ${kB(peer.first)} kB, repeat ${kB(peer.repeat)} kB`);
  }
  const first = median(compressed.map((r) => r.first));
  const repeat = median(compressed.map((r) => r.repeat));
  const plainFirst = median(plain.map((r) => r.first));
  console.log(`site bytes (median of ${RUNS}): first visit ${kB(first)} kB (target < ${FIRST_TARGET_KB}), ` +
    `repeat ${kB(repeat)} kB (target < ${REPEAT_TARGET_KB}); uncompressed first visit ${kB(plainFirst)} kB; ` +
    `ratio uncompressed/compressed ${(plainFirst / first).toFixed(2)}x`);
} finally {
  await browser.close().catch(() => {});
  await service.stop();
}
