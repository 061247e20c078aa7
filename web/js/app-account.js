// Sign-in, the chat and the planner: started once their modules are in, told of every account change.
import { page } from './app-state.js';
import { optionalModule, $, el, guard } from './app-dom.js';
import { currentUser, isAdmin } from './app-user.js';
import { preloadChatModules } from './app-chat-modules.js';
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

function startChat(module) {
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

// The chat starts after the first sheet is on screen. Until then an open asked for by the mobile
// shell and a sign-out are kept, and carried out once it runs.
const chatStart = { load: null, onStarted: null, hook: null, started: null, open: false, clear: false };

export function prepareChat(load, onStarted) {
  chatStart.load = load;
  chatStart.onStarted = onStarted;
  chatStart.hook = () => {
    if (!Number(currentUser()?.id)) return 0;
    chatStart.open = true;
    startChatNow();
    return 1;
  };
  window.__nivoOpenChat = chatStart.hook;
}

export function startChatNow() {
  if (chatStart.started || !chatStart.load) return chatStart.started;
  guard('preloadChatModules', () => preloadChatModules());
  chatStart.started = chatStart.load().then((module) => {
    page.chat = startChat(module);
    if (!page.chat) {
      if (window.__nivoOpenChat === chatStart.hook) delete window.__nivoOpenChat;
      return;
    }
    chatStart.onStarted?.();
    if (chatStart.clear) guard('chat.clearLocal', () => page.chat.clearLocal());
    guard('chat.paintVisibility', () => page.chat.paintVisibility());
    if (chatStart.open) guard('openChat', () => window.__nivoOpenChat?.());
  });
  return chatStart.started;
}

function clearChat() {
  if (page.chat) guard('chat.clearLocal', () => page.chat.clearLocal());
  else chatStart.clear = true;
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
    onLogout: clearChat,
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
