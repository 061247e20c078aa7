// Sign-in, the chat and the planner: started once their modules are in, told of every account change.
import { page } from './app-state.js';
import { optionalModule, $, el, guard } from './app-dom.js';
import { currentUser, isAdmin } from './app-user.js';
import { pickExit, renderOpenMenu, forgetShiftTabs, loadShiftTabs, onAdminDay } from './app-menu.js';

export function userKey(user) {
  return user ? `${user.id}|${user.role}` : '';
}

function onAuthChange(user) {
  const signedIn = user && Number(user.id) ? user : null;
  guard('chat.onAuthChange', () => page.chat?.onAuthChange?.());
  guard('planner.setUser', () => page.planner?.setUser?.(signedIn));
  const key = userKey(signedIn);
  if (key === page.lastUserKey) return;
  page.lastUserKey = key;
  if (!page.watchingUsers) return;
  forgetShiftTabs();
  page.adminTabDay = page.moscowToday;
  renderOpenMenu();
  loadShiftTabs();
}

export function startChat(module) {
  if (!module || typeof module.initChat !== 'function' || !page.apiFetch) return null;
  return guard('initChat', () => module.initChat({
    chatBtn: $('chat-btn'),
    chatModal: $('chat-modal'),
    getUser: currentUser,
    sessionLive: () => guard('sessionLive', () => (page.auth ? page.auth.sessionLive() !== false : true), true),
    apiFetch: page.apiFetch,
    ...(typeof page.authApiRoot === 'function' ? { apiRoot: page.authApiRoot } : {}),
  }), null);
}

export function startAuth(module) {
  if (!module || typeof module.initAuthUi !== 'function') return null;
  return guard('initAuthUi', () => module.initAuthUi({
    loginBtn: $('login-btn'),
    searchBtn: $('search-btn'),
    profileBtn: $('profile-btn'),
    loginModal: $('login-modal'),
    searchModal: $('search-modal'),
    profileModal: $('profile-modal'),
    confirmModal: $('profile-confirm-modal'),
    onAuthChange,
    onLogout: () => guard('chat.clearLocal', () => page.chat?.clearLocal?.()),
  }), null);
}

export function refreshAuth() {
  if (!page.auth) return Promise.resolve(null);
  return Promise.resolve()
    .then(() => page.auth.refresh())
    .catch((error) => {
      console.warn(`refresh: ${error.message}`);
      return currentUser();
    });
}

export async function startPlanner(firstRefresh) {
  if (!el.miniCal) return;
  const module = await (page.calendarModule || optionalModule('./calendar.js?v=4'));
  if (!module || typeof module.createMiniCal !== 'function') return;
  page.planner = guard('createMiniCal', () => module.createMiniCal(el.miniCal, {
    schedules: page.schedules,
    onPick: pickExit,
    isAdmin,
    onAdminDay,
  }), null);
  if (page.planner) firstRefresh.then((user) => guard('planner.setUser', () => page.planner.setUser(user || null)));
}
