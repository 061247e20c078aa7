// Who is signed in, the calls to the remote service, and the sign-in, profile and search dialogs.
// Offline-first: a user once signed in stays shown from the stored record; whether the
// service still knows the session is tracked apart from that.
import { isAppOffline } from './offline.js';
import { escapeHtml } from './table.js';
import {
  readStoredUser, rememberUser, clearStoredTabs, readStoredDrivers, rememberDrivers, searchStoredDrivers,
} from './account-store.js';
import { personnelNumberProblem } from './personnel-number.js';

const SEARCH_DELAY_MS = 180;
const NEED_LOGIN_NOTE = 'Сессия на сайте обновилась. Введите пароль — фото и видео в чате появятся.';
const TAB_SAVED = 'Табельный сохранён';
const TAB_CLEARED = 'Табельный удалён';
const PROFILE_SAVED = 'Профиль сохранён';

// Raised whenever the account is dropped or replaced; older session answers are then stale.
let sessionEpoch = 0;

export function apiRoot() {
  const base = typeof document !== 'undefined' ? document.querySelector('base[href]') : null;
  return new URL('api/', base ? base.href : globalThis.location.href).href;
}

async function readAnswer(response) {
  const body = await response.text();
  try {
    const data = JSON.parse(body);
    return data !== null && typeof data === 'object' ? data : {};
  } catch {
    return {};
  }
}

const isPlainObject = (value) => value !== null && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype;

export async function apiFetch(path, options = {}) {
  const url = new URL(String(path).replace(/^\//, ''), apiRoot());
  const init = { credentials: 'same-origin', headers: { 'Content-Type': 'application/json' } };
  if (options.method) init.method = options.method;
  if (options.body !== undefined) init.body = isPlainObject(options.body) ? JSON.stringify(options.body) : options.body;
  const response = await fetch(url, init);
  const data = await readAnswer(response);
  if (response.status >= 200 && response.status < 300) return data;
  const message = typeof data.error === 'string' && data.error ? data.error : `Ошибка ${response.status}`;
  const error = new Error(message);
  error.status = response.status;
  throw error;
}

const validUser = (user) => (user !== null && typeof user === 'object' && Number(user.id) ? user : null);

export async function login(name, password) {
  const data = await apiFetch('login.php', { method: 'POST', body: JSON.stringify({ name, password }) });
  const user = validUser(data.user);
  // A 2xx answer without an account is no sign-in.
  if (!user) throw new Error('Ошибка входа');
  return user;
}

export function logout() {
  return apiFetch('logout.php', { method: 'POST', body: '{}' });
}

function browserOffline() {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

export function isOfflineFailure(error) {
  if (browserOffline() || error instanceof TypeError) return true;
  return /fetch|network|failed/i.test(String(error?.message ?? ''));
}

export async function searchDrivers(query) {
  const wanted = String(query ?? '').trim();
  if (!wanted) return [];
  try {
    const data = await apiFetch(`search.php?q=${encodeURIComponent(wanted)}`);
    return Array.isArray(data.results) ? data.results : [];
  } catch (error) {
    const local = searchStoredDrivers(wanted);
    if (local.length || readStoredDrivers().length || isAppOffline() || isOfflineFailure(error)) return local;
    throw error;
  }
}

export async function refreshDriverDirectory() {
  if (isAppOffline()) return;
  try {
    const data = await apiFetch('drivers.php');
    if (Array.isArray(data.drivers)) rememberDrivers(data.drivers);
  } catch {
    // The last saved directory stays usable.
  }
}

async function fetchMe() {
  const response = await fetch(new URL('me.php', apiRoot()), { credentials: 'same-origin' });
  return { status: response.status, data: await readAnswer(response) };
}

export function searchHitsHtml(hits) {
  return hits
    .map((hit) => `<div class="search-hit"><b>${escapeHtml(hit?.label)}</b> <span class="search-hint">${escapeHtml(hit?.hint)}</span></div>`)
    .join('');
}

const noop = () => {};

export function initAuthUi(elements = {}) {
  const {
    loginBtn, searchBtn, profileBtn, loginModal, searchModal, profileModal, confirmModal,
  } = elements;
  const onAuthChange = elements.onAuthChange || noop;
  const onLogout = elements.onLogout || noop;

  let user = null;
  let liveSession = Boolean(readStoredUser());
  // A sign-in waits for a sign-out still on its way, so that its cookie is not dropped afterwards.
  let pendingLogout = Promise.resolve();

  const find = (root, selector) => (root ? root.querySelector(selector) : null);
  const loginForm = find(loginModal, 'form');
  const loginError = find(loginModal, '[data-login-error]');
  const loginNote = find(loginModal, '[data-login-note]');
  const searchInput = find(searchModal, 'input');
  const searchResults = find(searchModal, '[data-search-results]');
  const tabForm = find(profileModal, '#profile-tab-form');
  const editForm = find(profileModal, '#profile-edit-form');
  const editBtn = find(profileModal, '#profile-edit-btn');
  const tabClear = find(profileModal, '#profile-tab-clear');
  const deleteBtn = find(profileModal, '#profile-delete');
  const askBox = find(profileModal, '#profile-ask');
  const askYes = find(profileModal, '#profile-ask-yes');
  const askNo = find(profileModal, '#profile-ask-no');
  const profileError = find(profileModal, '[data-profile-error]');
  const profileNote = find(profileModal, '[data-profile-note]');
  const editError = find(profileModal, '[data-profile-edit-error]');
  const confirmDelete = find(confirmModal, '#profile-confirm-delete');

  const openers = new Map();

  function showLine(line, message) {
    if (!line) return;
    line.textContent = message || '';
    line.hidden = !message;
  }

  function openDialog(modal) {
    if (!modal) return;
    if (modal.hidden) openers.set(modal, document.activeElement);
    modal.hidden = false;
    const visible = (el) => !el.closest('[hidden]');
    const first = [...modal.querySelectorAll('input')].find(visible) || [...modal.querySelectorAll('button')].find(visible);
    first?.focus();
  }

  const focusable = (el) => Boolean(el) && el.isConnected && typeof el.focus === 'function' && !el.hidden;

  // `returnTo(opener)` may send the focus somewhere other than where the dialog was opened from.
  function closeDialog(modal, returnTo = (opener) => opener) {
    if (!modal || modal.hidden) return;
    modal.hidden = true;
    const opener = openers.get(modal);
    openers.delete(modal);
    const target = returnTo(opener);
    if (focusable(target)) target.focus();
  }

  // After a sign-in the sign-in button reads "Выйти": a second Enter there would sign out at
  // once. The person's place is now the profile button.
  const afterSignIn = (opener) => (opener === loginBtn || !focusable(opener) ? profileBtn : opener);

  function repaint() {
    if (loginBtn) {
      loginBtn.textContent = user ? 'Выйти' : 'Вход';
      loginBtn.dataset.authed = user ? '1' : '0';
    }
    if (searchBtn) searchBtn.hidden = !user;
    if (profileBtn) {
      profileBtn.hidden = !user;
      profileBtn.textContent = user ? String(user.name ?? '') : '';
      profileBtn.title = 'Профиль';
    }
    onAuthChange(user);
  }

  function hold(next) {
    user = next;
    liveSession = true;
    rememberUser(next);
  }

  function dropAccount() {
    sessionEpoch++;
    const held = user;
    user = null;
    liveSession = false;
    rememberUser(null);
    if (held) clearStoredTabs(held.id);
  }

  async function refresh() {
    const ticket = sessionEpoch;
    if (!user) user = readStoredUser();
    if (user) repaint();
    if (isAppOffline()) return user;
    try {
      const { status, data } = await fetchMe();
      if (ticket !== sessionEpoch) return user;
      if (status >= 200 && status < 300) {
        const fresh = validUser(data.user);
        if (fresh) hold(fresh);
        else liveSession = false;
      } else if (status === 401 || status === 403) {
        liveSession = false;
      } else if (!user) {
        user = readStoredUser();
      }
    } catch {
      if (ticket !== sessionEpoch) return user;
      if (!user) user = readStoredUser();
    }
    repaint();
    return user;
  }

  // Sign-in

  function openLogin() {
    showLine(loginError, '');
    showLine(loginNote, '');
    loginForm?.reset();
    openDialog(loginModal);
  }

  loginBtn?.addEventListener('click', () => {
    if (!user) {
      openLogin();
      return;
    }
    pendingLogout = logout().catch(noop);
    dropAccount();
    onLogout();
    closeDialog(loginModal);
    repaint();
  });

  let signingIn = false;
  loginForm?.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (signingIn) return;
    signingIn = true;
    showLine(loginError, '');
    const name = String(loginForm.elements.name?.value ?? '').trim();
    const password = String(loginForm.elements.password?.value ?? '');
    try {
      await pendingLogout;
      const signedIn = await login(name, password);
      sessionEpoch++;
      hold(signedIn);
      showLine(loginNote, '');
      repaint();
      closeDialog(loginModal, afterSignIn);
      window.dispatchEvent(new Event('nivo-session-live'));
    } catch (error) {
      showLine(loginError, error?.message || 'Ошибка');
    } finally {
      signingIn = false;
    }
  });

  window.addEventListener('nivo-need-login', () => {
    if (liveSession || !user) return;
    showLine(loginNote, NEED_LOGIN_NOTE);
    showLine(loginError, '');
    const nameField = loginForm?.elements.name;
    if (nameField && !nameField.value) nameField.value = String(user.name ?? '');
    openDialog(loginModal);
  });

  // Profile

  function fillProfile() {
    if (!user) return;
    const tabCode = String(user.tab_code ?? '');
    if (tabForm?.elements.tab_code) {
      tabForm.elements.tab_code.value = tabCode;
      tabForm.elements.tab_code.removeAttribute('aria-invalid');
    }
    if (tabClear) tabClear.hidden = !tabCode;
    if (editForm) {
      editForm.hidden = true;
      editForm.reset();
      if (editForm.elements.name) editForm.elements.name.value = String(user.name ?? '');
    }
    editBtn?.setAttribute('aria-expanded', 'false');
    if (askBox) askBox.hidden = true;
    showLine(profileError, '');
    showLine(editError, '');
    showLine(profileNote, '');
  }

  async function saveProfile(body, errorLine, doneText) {
    showLine(errorLine, '');
    showLine(profileNote, '');
    try {
      const data = await apiFetch('profile.php', { method: 'PATCH', body: JSON.stringify(body) });
      const fresh = validUser(data.user);
      if (fresh && user) {
        user = fresh;
        rememberUser(fresh);
      }
      repaint();
      fillProfile();
      showLine(profileNote, doneText);
    } catch (error) {
      showLine(errorLine, error?.message || 'Ошибка');
    }
  }

  profileBtn?.addEventListener('click', () => {
    if (!user) return;
    fillProfile();
    openDialog(profileModal);
  });

  editBtn?.addEventListener('click', () => {
    if (!editForm) return;
    editForm.hidden = !editForm.hidden;
    editBtn.setAttribute('aria-expanded', String(!editForm.hidden));
    if (!editForm.hidden && user && editForm.elements.name) {
      editForm.elements.name.value = String(user.name ?? '');
      editForm.elements.name.focus();
    }
  });

  tabForm?.addEventListener('submit', (event) => {
    event.preventDefault();
    const field = tabForm.elements.tab_code;
    const tabCode = String(field?.value ?? '').trim();
    const problem = personnelNumberProblem(tabCode);
    field?.setAttribute('aria-invalid', String(Boolean(problem)));
    if (problem) {
      showLine(profileNote, '');
      showLine(profileError, problem);
      field?.focus();
      return;
    }
    saveProfile({ tab_code: tabCode }, profileError, tabCode ? TAB_SAVED : TAB_CLEARED);
  });
  tabClear?.addEventListener('click', () => saveProfile({ tab_code: '' }, profileError, TAB_CLEARED));

  editForm?.addEventListener('submit', (event) => {
    event.preventDefault();
    const fields = editForm.elements;
    saveProfile({
      name: String(fields.name?.value ?? '').trim(),
      current_password: String(fields.current_password?.value ?? ''),
      password: String(fields.password?.value ?? ''),
      password2: String(fields.password2?.value ?? ''),
    }, editError, PROFILE_SAVED);
  });

  deleteBtn?.addEventListener('click', () => {
    if (askBox) askBox.hidden = false;
    askNo?.focus();
  });
  askNo?.addEventListener('click', () => {
    if (askBox) askBox.hidden = true;
    deleteBtn?.focus();
  });
  askYes?.addEventListener('click', () => {
    closeDialog(profileModal);
    if (askBox) askBox.hidden = true;
    openDialog(confirmModal);
  });

  // The account is forgotten only once the service has deleted it; otherwise the
  // profile dialog comes back with the reason.
  let deleting = false;
  confirmDelete?.addEventListener('click', async () => {
    if (deleting) return;
    deleting = true;
    try {
      await apiFetch('profile.php', { method: 'DELETE' });
    } catch (error) {
      deleting = false;
      closeDialog(confirmModal);
      if (!user) return;
      fillProfile();
      showLine(profileError, error?.message || 'Ошибка');
      openDialog(profileModal);
      return;
    }
    deleting = false;
    dropAccount();
    onLogout();
    closeDialog(confirmModal);
    repaint();
  });

  // Search

  let searchTimer = null;
  function showHits(hits) {
    if (!searchResults) return;
    if (hits.length) {
      searchResults.innerHTML = searchHitsHtml(hits);
      return;
    }
    const notLoaded = !readStoredDrivers().length && (isAppOffline() || browserOffline());
    searchResults.innerHTML = `<p class="search-empty">${notLoaded ? 'Список ещё не загружен' : 'Ничего не найдено'}</p>`;
  }

  searchBtn?.addEventListener('click', () => {
    if (!user) return;
    clearTimeout(searchTimer);
    if (searchInput) searchInput.value = '';
    if (searchResults) searchResults.innerHTML = '';
    openDialog(searchModal);
    searchInput?.focus();
  });

  searchInput?.addEventListener('input', () => {
    clearTimeout(searchTimer);
    const query = searchInput.value.trim();
    if (!query) {
      if (searchResults) searchResults.innerHTML = '';
      return;
    }
    searchTimer = setTimeout(() => {
      searchDrivers(query).then(showHits, () => {
        if (searchResults) searchResults.innerHTML = '<p class="search-empty">Ошибка поиска</p>';
      });
    }, SEARCH_DELAY_MS);
  });

  // Closing

  const closable = [loginModal, searchModal, profileModal].filter(Boolean);
  for (const modal of closable) {
    modal.addEventListener('click', (event) => {
      if (event.target === modal || event.target.closest?.('[data-close]')) closeDialog(modal);
    });
  }
  confirmModal?.addEventListener('click', (event) => {
    if (event.target === confirmModal) closeDialog(confirmModal);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    for (const modal of [...closable, confirmModal]) closeDialog(modal);
  });

  return {
    getUser: () => user,
    sessionLive: () => liveSession,
    refresh,
  };
}
