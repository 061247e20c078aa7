// Test stand-in for the main page: the real page shell and chat module, with a sign-in that is
// only a direct call of login.php. The tests drive it through window.__chatTest.
import { initChat } from '../js/chat.js';
import { initOffline } from '../js/offline.js';

const USER_KEY = 'nivo-lm2-user';
let user = null;
let live = true;

function apiRoot() {
  return new URL('api/', document.baseURI).href;
}

async function apiFetch(path, options = {}) {
  const init = { credentials: 'same-origin', headers: { 'Content-Type': 'application/json' } };
  if (options.method) init.method = options.method;
  if (options.body !== undefined) init.body = options.body;
  if (options.keepalive) init.keepalive = true;
  const response = await fetch(new URL(String(path).replace(/^\//, ''), apiRoot()), init);
  let data = {};
  try {
    const parsed = JSON.parse(await response.text());
    if (parsed && typeof parsed === 'object') data = parsed;
  } catch {
    // not JSON: an empty answer
  }
  if (response.ok) return data;
  const error = new Error(typeof data.error === 'string' && data.error ? data.error : `Ошибка ${response.status}`);
  error.status = response.status;
  throw error;
}

initOffline();
const chat = initChat({
  chatBtn: document.getElementById('chat-btn'),
  chatModal: document.getElementById('chat-modal'),
  getUser: () => user,
  sessionLive: () => live,
  apiFetch,
  apiRoot,
});

const needLogin = [];
window.addEventListener('nivo-need-login', () => needLogin.push(Date.now()));

window.__chatTest = {
  needLogin,
  async login(name, password) {
    const data = await apiFetch('login.php', { method: 'POST', body: JSON.stringify({ name, password }) });
    user = data.user;
    live = true;
    localStorage.setItem(USER_KEY, JSON.stringify(user));
    chat.onAuthChange();
    window.dispatchEvent(new Event('nivo-session-live'));
    return user;
  },
  // Signs in from a stored record only, as the main page does at start while offline.
  useStoredUser(record) {
    user = record;
    live = true;
    chat.onAuthChange();
  },
  logout() {
    user = null;
    live = false;
    localStorage.removeItem(USER_KEY);
    chat.clearLocal();
    chat.onAuthChange();
  },
  setLive(value) {
    live = value;
    chat.onAuthChange();
  },
};

try {
  const stored = JSON.parse(localStorage.getItem(USER_KEY));
  if (stored && stored.id) window.__chatTest.useStoredUser(stored);
} catch {
  // nobody stored
}
document.documentElement.classList.remove('booting');
document.documentElement.dataset.chatReady = '1';

// In the desktop window the tests cannot drive the page: a scenario file makes it sign in, say that
// it is ready, and answer every "ping" of another user with a "pong" typed into the dialog.
async function runDesktopScenario() {
  let scenario;
  try {
    const response = await fetch('js/chat-view-scenario.json', { cache: 'no-store' });
    if (!response.ok) return;
    scenario = await response.json();
  } catch {
    return;
  }
  const sockets = [];
  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      sockets.push(this);
    }
  };
  const socketOpen = () => sockets.some((socket) => socket.readyState === NativeSocket.OPEN);
  const form = document.querySelector('#chat-modal form');
  const say = (text) => {
    form.elements.body.value = text;
    form.requestSubmit();
  };
  window.__chatTest.logout();
  await window.__chatTest.login(scenario.name, scenario.password);
  window.__nivoOpenChat();
  while (!socketOpen()) await new Promise((resolve) => setTimeout(resolve, 100));
  const answered = new Set();
  const feed = document.querySelector('[data-chat-feed]');
  new MutationObserver(() => {
    for (const block of feed.querySelectorAll('.chat-msg[data-id]:not(.chat-msg-own)')) {
      const text = block.querySelector('.chat-msg-body')?.textContent ?? '';
      if (!text.startsWith('ping') || answered.has(block.dataset.id)) continue;
      answered.add(block.dataset.id);
      say(`pong: ${text} (${socketOpen() ? 'socket' : 'polling'})`);
    }
  }).observe(feed, { childList: true, subtree: true });
  say(`${scenario.name} готова`);
}

if (window.nivoDesktop) runDesktopScenario();
