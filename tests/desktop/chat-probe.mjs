// A probe for the chat page in the desktop window and in Chromium: it notes when a key or click
// reaches the page, when the form submits and when a new "bench …" message is shown and then
// painted, plus the page's state once a second, and posts each note to a loopback collector.
import http from 'node:http';

export const chatProbe = (collector) => `<script>
(function () {
  var now = function () { return performance.timeOrigin + performance.now(); };
  var who = window.nivoDesktop ? 'window' : 'browser';
  var send = function (data) {
    data.who = who;
    fetch('${collector}', { method: 'POST', mode: 'no-cors', keepalive: true, body: JSON.stringify(data) }).catch(function () {});
  };
  window.__benchSend = send;
  var field = function () { return document.querySelector('#chat-modal textarea[name="body"]'); };
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Enter' && event.target === field()) send({ kind: 'press', how: 'enter', at: now(), text: field().value });
  }, true);
  document.addEventListener('mousedown', function (event) {
    if (event.target.closest && event.target.closest('.chat-form button[type="submit"]')) send({ kind: 'press', how: 'click', at: now(), text: field().value });
  }, true);
  // Bench texts end with a full stop: the moment the last typed key took effect.
  document.addEventListener('input', function (event) {
    if (event.target === field() && field().value.slice(-1) === '.') send({ kind: 'typed', at: now(), text: field().value });
  }, true);
  document.addEventListener('submit', function () { send({ kind: 'submit', at: now(), text: field().value }); }, true);
  var seen = new Set();
  var watch = function () {
    var feed = document.querySelector('[data-chat-feed]');
    if (!feed) return;
    new MutationObserver(function () {
      var blocks = feed.querySelectorAll('.chat-msg[data-id]');
      for (var i = 0; i < blocks.length; i++) {
        var id = blocks[i].dataset.id;
        if (seen.has(id)) continue;
        seen.add(id);
        var body = blocks[i].querySelector('.chat-msg-body');
        var text = body ? body.textContent : '';
        if (text.indexOf('bench ') !== 0) continue;
        var shownAt = now();
        var own = blocks[i].classList.contains('chat-msg-own');
        requestAnimationFrame(function (t, o, s) {
          return function () { send({ kind: 'shown', text: t, own: o, at: s, drawn: now() }); };
        }(text, own, shownAt));
      }
    }).observe(feed, { childList: true, subtree: true });
  };
  var report = function () {
    var button = document.querySelector('.chat-form button[type="submit"]');
    var box = button ? button.getBoundingClientRect() : { left: 0, top: 0, width: 0, height: 0 };
    var modal = document.getElementById('chat-modal');
    var sockets = performance.getEntriesByType('resource').filter(function (e) { return e.name.indexOf('chat.ws') >= 0; }).length;
    send({ kind: 'state', origin: location.origin, open: Boolean(modal && !modal.hidden), focused: document.activeElement === field(),
      visible: document.visibilityState, hasFocus: document.hasFocus(), x: box.left + box.width / 2, y: box.top + box.height / 2, sockets: sockets });
  };
  document.addEventListener('DOMContentLoaded', function () { watch(); report(); setInterval(report, 1000); });
})();
</script>
`;

// Inserts the probe in front of the page's module script.
export function withChatProbe(html, collector) {
  return html.replace('<script type="module"', `${chatProbe(collector)}  <script type="module"`);
}

// The notes of every page, with the time each arrived.
export function startCollector() {
  const events = [];
  const server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      try { events.push({ ...JSON.parse(body), received: Date.now() }); } catch { /* a cut report */ }
      response.writeHead(204, { 'access-control-allow-origin': '*' }).end();
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}/r`,
    events,
    latest: (predicate) => [...events].reverse().find(predicate),
    close: () => { server.closeAllConnections(); return new Promise((done) => server.close(done)); },
  })));
}
