// The exit planner: four day cells (today and the next three) in which a driver types the
// exit he drives. The plan lives in the account on the service and on the device.
// For administrators the same strip chooses the day whose shift tabs they edit.
import { isoDay, prunePlan, plannerDays } from './calendar-rules.js';
import { cellHtml, suggestionsHtml } from './calendar-cells.js';
import { planSync } from './calendar-plan.js';
import { editingActions, wireStrip } from './calendar-editing.js';

export {
  isoDay, addDays, paperDay, groupForDate, normalizeText, routeTag, matchingSheets, uniqueMatch, noMatchNote,
  VISITOR_NOTE, prunePlan, cellLabel, plannerDays,
} from './calendar-rules.js';

export function createMiniCal(root, { schedules = [], onPick = () => {}, isAdmin = () => false, onAdminDay = () => {} } = {}) {
  // The pieces of the strip share this state; its actions reach each other through `actions`.
  const state = {
    root,
    schedules,
    onPick,
    onAdminDay,
    plan: {},
    activeId: undefined, // unset until the first setUser; null when nobody is signed in
    ready: false,
    loadSeq: 0,
    editKey: null,
    askKey: null,
    editText: '',
    // The day the page last heard about from syncDay; a repaint must not move it, or a
    // repaint after midnight would swallow the rollover.
    syncedDay: isoDay(new Date()),
    adminOffset: 0,
    // A short word in a day's place ({ key, text }), gone on the next key or pointer press.
    note: null,
  };
  const actions = {};

  const admin = () => Boolean(isAdmin());
  const sheetById = (id) => schedules.find((sheet) => sheet.id === id) || null;

  function entryFor(day) {
    const entry = state.plan[day];
    return entry && sheetById(entry.id) ? entry : null;
  }

  function todayAssignment() {
    return entryFor(isoDay(new Date()));
  }

  function pickToday() {
    const entry = todayAssignment();
    if (entry) onPick(entry.id);
  }

  function cellOf(key) {
    return [...root.querySelectorAll('.cal-cell')].find((cell) => cell.dataset.key === key) || null;
  }

  function showSuggestions() {
    const day = plannerDays().find((d) => d.key === state.editKey);
    const box = day && cellOf(day.key)?.querySelector('.cal-suggest');
    if (!box) return;
    box.innerHTML = suggestionsHtml(schedules, state.editText, day);
    box.hidden = !box.innerHTML;
  }

  function paint() {
    const days = plannerDays();
    if (state.editKey && !days.some((d) => d.key === state.editKey)) state.editKey = null;
    const hadFocus = root.contains(document.activeElement) ? document.activeElement.closest('.cal-cell')?.dataset.key : null;
    const view = { ...state, adminView: admin() };
    root.innerHTML = days.map((day) => cellHtml(day, view)).join('');
    const input = state.editKey && !view.adminView ? cellOf(state.editKey)?.querySelector('.cal-input') : null;
    if (input) {
      // An edit starts empty (startEdit); a repaint during it keeps what was typed.
      input.value = state.editText;
      showSuggestions();
      input.focus();
    } else if (hadFocus) {
      cellOf(hadFocus)?.focus();
    }
  }

  Object.assign(actions, { admin, sheetById, pickToday, cellOf, showSuggestions, paint });
  Object.assign(actions, planSync(state, actions), editingActions(state, actions));
  wireStrip(state, actions);

  // A day other than today loses the administrator's choice.
  function backToToday() {
    const wasElsewhere = state.adminOffset !== 0;
    state.adminOffset = 0;
    if (wasElsewhere) onAdminDay(0);
  }

  function setUser(user) {
    const nextId = user && Number(user.id) ? user.id : null;
    if (nextId === state.activeId && state.ready) return Promise.resolve();
    if (nextId == null || (state.activeId != null && state.activeId !== nextId)) backToToday();
    const carried = state.activeId === null && nextId != null && !admin() ? prunePlan(state.plan) : {};
    return actions.load(nextId, carried);
  }

  function syncDay() {
    const today = isoDay(new Date());
    if (today === state.syncedDay) return null;
    state.syncedDay = today;
    actions.endEditing();
    backToToday();
    paint();
    return todayAssignment();
  }

  // Changes made offline go up first; then the service's copy is read again.
  window.addEventListener('nivo-online', () => {
    if (state.activeId == null) return;
    if (state.ready) actions.persist();
    const id = state.activeId;
    state.activeId = undefined;
    actions.load(id);
  });

  paint();
  return { setUser, todayAssignment, syncDay };
}
