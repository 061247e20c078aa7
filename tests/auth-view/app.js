// Stand-in controller for browser tests: mounts the sign-in module and the planner on the
// real page shell (web/index.html) and records what they report in window.__nivoTest.
// Served as js/app.js of a test page root, so its imports are the bundle's own modules.
import { initOffline, isAppOffline } from './offline.js';
import { initAuthUi, refreshDriverDirectory } from './auth.js';
import { createMiniCal } from './calendar.js';

const SCHEDULES = [
  { id: 'weekdays-201', exit: '201', group: 'weekdays', route: 'ЛМ-2', dayType: 'Будни' },
  { id: 'weekdays-r13-201', exit: '201', group: 'weekdays', route: '13', dayType: 'Будни' },
  { id: 'weekdays-203', exit: '203', group: 'weekdays', route: 'ЛМ-2', dayType: 'Будни' },
  { id: 'weekdays-205', exit: '205', group: 'weekdays', route: 'ЛМ', dayType: 'Будни' },
  { id: 'weekdays-r13-208', exit: '208', group: 'weekdays', route: '13', dayType: 'Единое' },
  { id: 'weekends-203', exit: '203', group: 'weekends', route: 'ЛМ-2', dayType: 'Выходные' },
  { id: 'weekends-915п', exit: '915п', group: 'weekends', route: 'ЛМ', dayType: 'Выходные' },
  { id: 'weekdays-lunch', exit: 'Обеды', group: 'weekdays', route: 'Обеды', dayType: 'Будни' },
];

const log = [];
const record = (entry) => log.push(entry);
const byId = (id) => document.getElementById(id);

window.addEventListener('nivo-session-live', () => record('session-live'));
initOffline();

let calendar = null;
const auth = initAuthUi({
  loginBtn: byId('login-btn'),
  searchBtn: byId('search-btn'),
  profileBtn: byId('profile-btn'),
  loginModal: byId('login-modal'),
  searchModal: byId('search-modal'),
  profileModal: byId('profile-modal'),
  confirmModal: byId('profile-confirm-modal'),
  onAuthChange: (user) => {
    record(`auth:${user ? user.name : ''}`);
    calendar?.setUser(user);
    // The controller refreshes the directory with the shift tabs; here a user is enough.
    if (user) refreshDriverDirectory();
  },
  onLogout: () => record('logout'),
});

calendar = createMiniCal(byId('mini-cal'), {
  schedules: SCHEDULES,
  onPick: (id) => record(`pick:${id}`),
  isAdmin: () => auth.getUser()?.role === 'admin',
  onAdminDay: (offset) => record(`admin-day:${offset}`),
});

window.__nivoTest = { log, auth, calendar, isAppOffline, ready: false };
document.documentElement.classList.remove('booting');
// Like the controller, the page does not wait for the service to show who is signed in.
auth.refresh().finally(() => {
  calendar.setUser(auth.getUser());
  window.addEventListener('nivo-online', () => auth.refresh());
  window.__nivoTest.ready = true;
});
