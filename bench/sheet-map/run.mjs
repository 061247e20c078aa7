// Times the sheet renderer, the per-frame highlight and the map's draw in Chromium with the shipped data,
// each against a minimal peer doing the unavoidable part of the same work, and prints the ratios.
// Subject and peer alternate over several rounds and the medians are reported, so a busy machine
// slows both alike.
// Run: node bench/sheet-map/run.mjs   (needs `npm install` in tests/ for playwright-core)
import { startServer, launchBrowser, openView } from '../../tests/sheet-view/harness.mjs';

const TARGET_MS = { renderTable: 5, 'renderTable+layout': 5, highlightTable: 0.2, draw: 1 };

function inPage() {
  const { modules, schedules, stops, map, vehiclesAt } = window.sheetView;
  const root = document.getElementById('sheet');
  const canvas = document.getElementById('map');
  const ctx = canvas.getContext('2d');
  const cellCount = (s) => (s.table?.rows || []).reduce((sum, row) => sum + (row.cells?.length || 0), 0);
  const largest = schedules.filter((s) => !s.note).sort((a, b) => cellCount(b) - cellCount(a))[0];

  const ROUNDS = 9;
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  function perCall(runs, body) {
    const start = performance.now();
    for (let i = 0; i < runs; i += 1) body(i);
    return (performance.now() - start) / runs;
  }
  function compare(runs, subject, peer) {
    perCall(runs, subject);
    perCall(runs, peer);
    const a = [];
    const b = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      a.push(perCall(runs, subject));
      b.push(perCall(runs, peer));
    }
    return [median(a), median(b)];
  }

  // renderTable against assigning the same finished markup: the call alone, then with the layout it causes
  modules.renderTable(root, largest);
  const markup = root.innerHTML;
  const renderCall = compare(20,
    () => modules.renderTable(root, largest),
    () => { root.innerHTML = markup; });
  const render = compare(20,
    () => { modules.renderTable(root, largest); void root.offsetHeight; },
    () => { root.innerHTML = markup; void root.offsetHeight; });

  // highlightTable at seconds spread over the duty against one lookup and class toggle
  modules.renderTable(root, largest);
  const first = largest.events[0].t;
  const span = largest.events[largest.events.length - 1].t - first;
  const someKey = root.querySelector('[data-cell]').dataset.cell;
  const highlight = compare(500,
    (i) => modules.highlightTable(root, largest, first + ((i * 7919) % span)),
    () => root.querySelector(`[data-cell="${someKey}"]`).classList.toggle('now'));

  // draw with every weekday line-route tram against plain circles at the same places;
  // a one-pixel read after each makes the canvas actually paint
  map.setLine('2');
  const selected = schedules.find((s) => s.group === 'weekdays' && !s.note && s.route !== '13');
  const vehicles = vehiclesAt(schedules, stops, selected, 8 * 3600);
  map.draw(vehicles);
  const points = map.hitPoints;
  const flush = () => ctx.getImageData(0, 0, 1, 1);
  const draw = compare(50,
    () => { map.draw(vehicles); flush(); },
    () => {
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.fillStyle = '#4ea3e6';
      for (const p of points) {
        ctx.beginPath();
        ctx.arc(p.x, p.y, 11, 0, Math.PI * 2);
        ctx.fill();
      }
      flush();
    });

  return {
    sheet: `${largest.id} (${cellCount(largest)} cells)`,
    trams: `${vehicles.length} weekday line-route trams at 08:00, ${points.length} drawn`,
    rows: [
      ['renderTable', renderCall, 'innerHTML of the same markup'],
      ['renderTable+layout', render, 'innerHTML of the same markup, then layout'],
      ['highlightTable', highlight, 'one lookup and class toggle'],
      ['draw', draw, 'plain circles at the same places'],
    ],
  };
}

const server = await startServer();
const chromium = await launchBrowser();
try {
  const { page, close } = await openView(chromium.browser, server.origin, { data: '../../web/data/', sheet: 'weekdays-203', at: '08:00' });
  const result = await page.evaluate(inPage);
  await close();
  console.log(`largest sheet: ${result.sheet}; map: ${result.trams}`);
  for (const [name, [ms, peerMs], peerName] of result.rows) {
    const verdict = ms < TARGET_MS[name] ? 'within' : 'OVER';
    console.log(`${name.padEnd(18)} ${ms.toFixed(4)} ms (target ${TARGET_MS[name]} ms: ${verdict})   peer "${peerName}" ${peerMs.toFixed(4)} ms   ratio ${(ms / peerMs).toFixed(2)}`);
  }
} finally {
  await chromium.close();
  await server.close();
}
