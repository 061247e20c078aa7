// Who is signed in, the calls to the remote service, and the sign-in, profile and search dialogs.
// Offline-first: a user once signed in stays shown from the stored record; whether the
// service still knows the session is tracked apart from that.
import { isOfflineFailure } from './offline.js';
import { apiFetch, apiRoot } from './api.js';
import { createDialogs, wireClosing } from './dialogs.js';
import { createSession } from './auth-session.js';
import { wireSignIn } from './auth-login.js';
import { wireProfile } from './auth-profile.js';
import { wireSearch } from './auth-search.js';

// The controller loads this module on its own and takes the request functions from it.
export { apiFetch, apiRoot, isOfflineFailure };
export { login, logout, searchDrivers, refreshDriverDirectory, searchHitsHtml } from './auth-requests.js';

const noop = () => {};

function repaintHeader({ loginBtn, searchBtn, profileBtn }, user) {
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
}

export function initAuthUi(elements = {}) {
  const onAuthChange = elements.onAuthChange || noop;
  const repaint = () => {
    repaintHeader(elements, session.user);
    onAuthChange(session.user);
  };
  const session = createSession(repaint);
  const dialogs = createDialogs();
  const ui = { ...elements, session, dialogs, repaint, onLogout: elements.onLogout || noop };

  wireSignIn(ui);
  wireProfile(ui);
  wireSearch(ui);
  wireClosing(dialogs.closeDialog, [elements.loginModal, elements.searchModal, elements.profileModal], elements.confirmModal);

  return {
    getUser: () => session.user,
    sessionLive: () => session.live,
    refresh: session.refresh,
  };
}
