// The desktop window tests against the real service watch the viewer from outside: the page copy
// carries a probe that reports what it sees through the API relay, and a loopback proxy in front of
// the service keeps those reports and passes everything else on.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { WEB_DIR } from '../support/browser.mjs';

// Reports twice a second: boot state, clock, the shown exit, how much of the map is painted, the
// update button, the page origin, an id that changes with every load, and the text of the sheet
// cell `watchCell` names ("row,cell") when given.  With `nudge` it also asks for the update check
// each time, so that tests need not wait for the page's own interval.
const probe = (version, watchCell, nudge) => `<script>
(function () {
  var loadId = String(Math.random()).slice(2);
  var send = function (data) {
    data.version = '${version}';
    fetch('api/report', { method: 'POST', keepalive: true, headers: { 'content-type': 'application/json' }, body: JSON.stringify(data) }).catch(function () {});
  };
  var progress = window.__nivoDesktopProgress;
  if (typeof progress === 'function') {
    window.__nivoDesktopProgress = function (value) { send({ kind: 'progress', value: value }); return progress.apply(this, arguments); };
  }
  var watched = function () {
    var where = '${watchCell || ''}'.split(',');
    if (where.length !== 2) return '';
    var cell = document.querySelector('#sheet tbody tr:nth-child(' + (Number(where[0]) + 1) + ') td:nth-child(' + (Number(where[1]) + 1) + ')');
    return cell ? cell.textContent.trim() : '';
  };
  setInterval(function () {
    var button = document.getElementById('update-btn');
    var rect = button.getBoundingClientRect();
    var canvas = document.getElementById('map');
    var painted = 0;
    if (canvas.width > 0) {
      var data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      for (var i = 3; i < data.length; i += 4 * 101) if (data[i] > 0) painted++;
    }
    var exit = document.querySelector('#sheet .sheet-meta b');
    send({ kind: 'state', booted: !document.documentElement.classList.contains('booting'),
      clock: document.getElementById('clock').textContent, exit: exit ? exit.textContent : '', painted: painted,
      update: button.textContent, due: button.classList.contains('is-due'), shown: getComputedStyle(button).display !== 'none',
      x: rect.left + rect.width / 2, y: rect.top + rect.height / 2,
      origin: location.origin, load: loadId, cell: watched() });
    // The page checks every 30 s by itself; the host's hook keeps the test short.
    if (${nudge ? 'true' : 'false'} && window.__nivoCheckUpdate && !button.classList.contains('is-due')) window.__nivoCheckUpdate();
  }, 500);
})();
</script>
`;

export const pageWithProbe = (version, { watchCell, nudge = true } = {}) => readFileSync(path.join(WEB_DIR, 'index.html'), 'utf8')
  .replace('<script type="module"', `${probe(version, watchCell, nudge)}  <script type="module"`);

// Forwards every request to the service, keeping the probe's reports.
export async function startRecordingProxy(target) {
  const reports = [];
  const server = http.createServer((request, response) => {
    if (request.method === 'POST' && request.url === '/api/report') {
      let body = '';
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        try { reports.push(JSON.parse(body)); } catch { /* a cut report */ }
        response.writeHead(200, { 'content-type': 'application/json' }).end('{}');
      });
      return;
    }
    const url = new URL(request.url, target);
    const upstream = http.request(url, { method: request.method, headers: { ...request.headers, host: url.host } }, (answer) => {
      response.writeHead(answer.statusCode, answer.headers);
      answer.pipe(response);
    });
    upstream.on('error', () => response.writeHead(502).end());
    request.pipe(upstream);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    reports,
    latest: (predicate) => [...reports].reverse().find(predicate),
    close: () => { server.closeAllConnections(); return new Promise((resolve) => server.close(resolve)); },
  };
}
