// The main page's state in one place: what is loaded, what is picked and shown, the account's
// modules once they are in, and the shift-tab editing in the menu.
export const FIRST_ROUTE13_ID = 'weekdays-r13-208';

export const page = {
  // Timetables
  catalog: { defaultId: '', schedules: [] },
  stops: { line: [] },
  schedules: [],
  byId: new Map(),
  payloads: [],
  // The shown sheets as text, made on the first comparison with newer ones, not at start.
  payloadsText: null,
  oneTimetable: true,
  catalogReloads: 0,
  reloadWhenStarted: false,

  // What is picked and shown
  selectedId: '',
  lineId: '2',
  dayGroup: 'weekdays',
  remembered: { 2: '', 13: FIRST_ROUTE13_ID },
  openGroup: null,
  live: true,
  liveAttempts: 0,
  liveLoading: false,
  map: null,
  started: false,
  sheetPaintMarked: false,
  // The trams of the shown sheet's line and day, found again only when those change.
  tramCache: { key: '', list: [] },
  frameFailed: false,

  // The account and the modules that need one. The planner is asked for early so that it is at
  // hand by the time the catalog is in.
  calendarModule: null,
  auth: null,
  store: null,
  apiFetch: null,
  authApiRoot: null,
  refreshDirectory: null,
  chat: null,
  planner: null,
  watchingUsers: false,
  lastUserKey: null,

  // Shift tabs in the schedule menu
  tabItems: [],
  adminTabDay: '',
  asking: null,
  editing: null,
  typed: '',
  peek: null,
  saving: false,
  revealedId: null,
  rendering: false,
  pointerInMenu: false,

  // Refreshed once a second by the frame loop: Intl formatting is too dear for every frame.
  moscowToday: '',
  moscowYesterday: '',
  lastWholeSecond: -1,
};
