// The main page: starts the page modules, loads the timetables and drives the viewer on every frame.
import { loadCatalog } from './schedule.js';
import { createMap } from './map.js?v=9';
import { initOffline, registerServiceWorker, setLoadSource } from './offline.js';
import { nowSec } from './time.js';
import { lineOf } from './viewer-status.js';
import { initUpdateControls } from './update-controls.js';
import { initCompactTop } from './phone-layout.js';
import { page, FIRST_ROUTE13_ID } from './app-state.js';
import { optionalModule, root, el, guard } from './app-dom.js';
import { currentUser, refreshDays } from './app-user.js';
import { reindex, selected, paintSheet, renderPicker, loadShiftTabs, reloadShiftTabsIfSignedIn } from './app-menu.js';
import { onTram, raiseScrubMax, wireControls } from './app-controls.js';
import { tick } from './app-frame.js';
import { reloadCatalogInPlace, refreshLive } from './app-live.js';
import { userKey, prepareChat, startChatNow, startAuth, refreshAuth, startPlanner } from './app-account.js';

const TAB_RELOAD_MS = 20000;
const authModule = optionalModule('./auth.js');
const storeModule = optionalModule('./account-store.js');
const loadChatModule = () => optionalModule('./chat.js?v=57');

// Read once: the desktop program injects it before any page script runs.
const desktop = (() => {
  try {
    return window.nivoDesktop || undefined;
  } catch {
    return undefined;
  }
})();

function liftBootScreen() {
  root.classList.remove('booting');
}

// Benchmarks read this mark: the first sheet is on screen, laid out, no longer behind the boot screen.
const SHEET_PAINTED_MARK = 'nivo-sheet-painted';

function markSheetPainted() {
  if (page.sheetPaintMarked || !el.sheet || !selected() || root.classList.contains('booting')) return;
  // Reading the height forces the layout the mark promises.
  if (el.sheet.getBoundingClientRect().height <= 0) return;
  page.sheetPaintMarked = true;
  performance.mark(SHEET_PAINTED_MARK);
}

// Work the first picture does not need: run once the sheet is on screen and the page has time,
// or at once when the page is left or its start fails first.
const afterPaint = [];

function runAfterPaint() {
  for (const job of afterPaint.splice(0)) job();
}

function whenIdle(run) {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, 0);
}

async function loadTimetables() {
  try {
    return await loadCatalog({ storeLater: (write) => afterPaint.push(write) });
  } catch (error) {
    // Nothing stored either: the page runs on with its controls and says there is no sheet.
    console.error(error);
    return { catalog: { defaultId: '', schedules: [] }, stops: { line: [] }, payloads: [], schedules: [], fromBackup: false };
  }
}

async function start() {
  window.addEventListener('error', liftBootScreen);
  window.addEventListener('unhandledrejection', liftBootScreen);
  window.addEventListener('pagehide', runAfterPaint);

  const updates = initUpdateControls({ desktop, onDataUpdate: reloadCatalogInPlace });
  updates.startWatch();

  initOffline({ registerLater: true });
  // Asked for now, awaited after the sign-in start: the sheets arrive while the other modules start.
  const timetables = loadTimetables();

  if (el.miniCal) page.calendarModule = optionalModule('./calendar.js?v=4');
  const [authApi, storeApi] = await Promise.all([authModule, storeModule]);
  page.store = storeApi;
  page.apiFetch = typeof authApi?.apiFetch === 'function' ? authApi.apiFetch : null;
  page.authApiRoot = typeof authApi?.apiRoot === 'function' ? authApi.apiRoot : null;
  page.refreshDirectory = typeof authApi?.refreshDriverDirectory === 'function' ? authApi.refreshDriverDirectory : null;
  refreshDays();
  page.adminTabDay = page.moscowToday;

  updates.installBackHook();
  // The chat replaces the back hook when it starts; the about dialog's step goes back in front.
  prepareChat(loadChatModule, () => updates.installBackHook());

  page.auth = startAuth(authApi);
  const firstRefresh = refreshAuth();
  window.addEventListener('nivo-online', () => { refreshAuth(); });

  const loaded = await timetables;
  if (loaded.fromBackup) setLoadSource('cache');
  page.catalog = loaded.catalog;
  page.stops = loaded.stops;
  page.payloads = loaded.payloads;
  page.schedules.push(...loaded.schedules);
  reindex();

  raiseScrubMax();
  page.map = createMap(el.map, page.stops, { onTram });

  page.selectedId = page.catalog.defaultId;
  page.lineId = '2';
  page.dayGroup = 'weekdays';
  page.remembered[2] = page.catalog.defaultId;
  page.remembered[13] = FIRST_ROUTE13_ID;

  await guard('planner', () => startPlanner(firstRefresh), Promise.resolve()).catch(() => {});
  const planned = guard('todayAssignment', () => page.planner?.todayAssignment?.(), null);
  if (planned && page.byId.has(planned.id)) page.selectedId = planned.id;

  wireControls();
  initCompactTop(document.querySelector('.panel.top'));

  const first = page.byId.get(page.selectedId);
  if (first) {
    page.lineId = lineOf(first);
    page.dayGroup = first.group;
    page.remembered[page.lineId] = first.id;
  }
  page.map.setLine(page.lineId);

  page.watchingUsers = true;
  page.lastUserKey = userKey(currentUser());

  page.started = true;
  renderPicker();
  paintSheet();
  if (el.scrub) el.scrub.value = String(Math.floor(nowSec()));
  tick();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    liftBootScreen();
    markSheetPainted();
    // Asked for only now, so that their requests never share the start's connections with the sheets.
    registerServiceWorker();
    startChatNow();
    whenIdle(runAfterPaint);
  }));

  refreshLive();
  if (page.reloadWhenStarted) reloadCatalogInPlace();
  window.addEventListener('nivo-online', () => {
    page.liveAttempts = 0;
    refreshLive();
  });
  firstRefresh.then(() => loadShiftTabs());
  setInterval(reloadShiftTabsIfSignedIn, TAB_RELOAD_MS);
  document.addEventListener('visibilitychange', reloadShiftTabsIfSignedIn);
}

start().catch((error) => {
  console.error(error);
  liftBootScreen();
  runAfterPaint();
  registerServiceWorker();
  startChatNow();
});
