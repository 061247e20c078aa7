// The exit planner: four day cells (today and the next three) in which a driver types the
// exit he drives. The plan lives in the account on the service and on the device.
// For administrators the same strip chooses the day whose shift tabs they edit.
import { apiFetch } from './auth.js';
import { isAppOffline } from './offline.js';
import { escapeHtml } from './table.js';
import { readJson, writeJson, removeKey } from './account-store.js';

const PLAN_KEY = 'nivo-lm2-plan';
const KEEP_DAYS = 14;
const DAY_COUNT = 4;
const DAY_KEY = /^\d{4}-\d{2}-\d{2}$/;

const pad2 = (n) => String(n).padStart(2, '0');

export function isoDay(date = new Date()) {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

export function addDays(date, offset) {
  const step = Number.isFinite(Number(offset)) ? Number(offset) : 0;
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + step);
}

export function paperDay(date) {
  return `${date.getDate()}.${pad2(date.getMonth() + 1)}`;
}

export function groupForDate(date) {
  const weekday = date.getDay();
  return weekday === 0 || weekday === 6 ? 'weekends' : 'weekdays';
}

export function normalizeText(value) {
  return String(value ?? '').trim().toLowerCase().replace(/ё/g, 'е').replace(/p/g, 'п').replace(/\s+/g, '');
}

export function routeTag(route) {
  const word = normalizeText(route).replace(/[^a-zа-я0-9]/g, '');
  if (word === '13') return { text: '13', kind: 'r13' };
  if (word.includes('2')) return { text: 'лм2', kind: 'lm2' };
  if (word.includes('лм')) return { text: 'лм', kind: 'lm' };
  return null;
}

// Route 13 sheets of the day type "Единое" run on every day, weekends included.
function servesDay(sheet, group) {
  if (sheet.group === group) return true;
  return group === 'weekends' && String(sheet.route ?? '').trim() === '13' && sheet.dayType === 'Единое';
}

export function matchingSheets(schedules, typed, group) {
  const wanted = normalizeText(typed);
  if (!wanted) return [];
  return schedules.filter((sheet) => normalizeText(sheet.exit).startsWith(wanted) && servesDay(sheet, group));
}

// An exit typed in full wins over longer ones; otherwise only a single candidate is taken.
export function uniqueMatch(matches, typed) {
  const wanted = normalizeText(typed);
  const exact = matches.filter((sheet) => normalizeText(sheet.exit) === wanted);
  if (exact.length === 1) return exact[0];
  return matches.length === 1 ? matches[0] : null;
}

// Why a confirmed text assigned nothing, for the note shown in the day's place: the routes
// that share the exit, the exits that begin with it, or that the day has no such exit.
export function noMatchNote(matches, typed, dayLabel) {
  const shown = String(typed ?? '').trim();
  const wanted = normalizeText(typed);
  const exact = matches.filter((sheet) => normalizeText(sheet.exit) === wanted);
  if (exact.length > 1) {
    const routes = [...new Set(exact.map((sheet) => String(sheet.route ?? '').trim() || '—'))];
    return `${exact[0].exit} есть на ${joinWords(routes)} — выберите маршрут в подсказке`;
  }
  if (matches.length > 1) {
    const exits = [...new Set(matches.map((sheet) => String(sheet.exit ?? '')))];
    const listed = exits.length > 4 ? `${exits.slice(0, 4).join(', ')}…` : exits.join(', ');
    return `На «${shown}» несколько выходов: ${listed} — введите полностью`;
  }
  return matches.length ? '' : `Выхода ${shown} нет на ${dayLabel}`;
}

function joinWords(words) {
  return words.length > 1 ? `${words.slice(0, -1).join(', ')} и ${words.at(-1)}` : words.join('');
}

export const VISITOR_NOTE = 'Войдите, чтобы план сохранился';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Days before the cutoff go; broken entries are dropped with them.
export function prunePlan(plan, today = new Date()) {
  const cutoff = isoDay(addDays(today, -KEEP_DAYS));
  const kept = {};
  if (!isObject(plan)) return kept;
  for (const [day, entry] of Object.entries(plan)) {
    if (!DAY_KEY.test(day) || day < cutoff || !isObject(entry) || !entry.id) continue;
    kept[day] = { id: String(entry.id), exit: String(entry.exit ?? ''), route: String(entry.route ?? '') };
  }
  return kept;
}

const hasEntries = (plan) => Object.keys(plan).length > 0;

function badgeHtml(route, { plainFallback = false } = {}) {
  const tag = routeTag(route);
  if (tag) return `<span class="cal-route ${tag.kind}">${escapeHtml(tag.text)}</span>`;
  const text = String(route ?? '').trim();
  return plainFallback && text ? `<span class="cal-route">${escapeHtml(text)}</span>` : '';
}

export function cellLabel(entry, dayLabel) {
  if (!entry) return `Выход ${dayLabel}`;
  const tag = routeTag(entry.route);
  return `Выход ${entry.exit}${tag ? ` ${tag.text}` : ''}, ${dayLabel}`;
}

export function plannerDays(now = new Date()) {
  return Array.from({ length: DAY_COUNT }, (_, offset) => {
    const date = addDays(now, offset);
    return { key: isoDay(date), group: groupForDate(date), label: paperDay(date), isToday: offset === 0, offset };
  });
}

export function createMiniCal(root, { schedules = [], onPick = () => {}, isAdmin = () => false, onAdminDay = () => {} } = {}) {
  let plan = {};
  let activeId; // unset until the first setUser; null when nobody is signed in
  let ready = false;
  let loadSeq = 0;
  let editKey = null;
  let askKey = null;
  let editText = '';
  // The day the page last heard about from syncDay; a repaint must not move it, or a
  // repaint after midnight would swallow the rollover.
  let syncedDay = isoDay(new Date());
  let adminOffset = 0;
  // A short word in a day's place ({ key, text }), gone on the next key or pointer press.
  let note = null;

  const admin = () => Boolean(isAdmin());
  const sheetById = (id) => schedules.find((sheet) => sheet.id === id) || null;
  const deviceKey = (id) => `${PLAN_KEY}:${id}`;
  const readDevicePlan = (id) => prunePlan(readJson(deviceKey(id)));

  function entryFor(day) {
    const entry = plan[day];
    return entry && sheetById(entry.id) ? entry : null;
  }

  function todayAssignment() {
    return entryFor(isoDay(new Date()));
  }

  function pickToday() {
    const entry = todayAssignment();
    if (entry) onPick(entry.id);
  }

  function persist() {
    plan = prunePlan(plan);
    if (activeId == null || !ready) return;
    writeJson(deviceKey(activeId), plan);
    apiFetch('plan.php', { method: 'PUT', body: JSON.stringify({ plan }) }).catch(() => {});
  }

  function suggestionsHtml(day) {
    return matchingSheets(schedules, editText, day.group)
      .map((sheet) => `<button type="button" class="cal-hint" data-id="${escapeHtml(sheet.id)}">`
        + `<span class="cal-hint-exit">${escapeHtml(sheet.exit)}</span>${badgeHtml(sheet.route, { plainFallback: true })}</button>`)
      .join('');
  }

  function cellHtml(day) {
    const isAdminView = admin();
    const entry = plan[day.key] || null;
    const editing = !isAdminView && editKey === day.key;
    const asking = !isAdminView && !editing && askKey === day.key;
    const marked = isAdminView ? day.offset === adminOffset : day.isToday;
    const classes = ['cal-cell', marked && 'today', day.group === 'weekends' && 'weekend', editing && 'editing', asking && 'asking']
      .filter(Boolean).join(' ');
    // A cell holding a live field or buttons is a group, not a button, so controls never nest.
    const role = editing || asking ? 'group' : 'button';
    const exitLine = entry
      ? `<span class="cal-exit"${editing ? ' hidden' : ''}>${escapeHtml(entry.exit)}${badgeHtml(entry.route)}</span>`
      : `<span class="cal-exit empty"${editing ? ' hidden' : ''}>—</span>`;
    return `<div class="${classes}" data-key="${day.key}" data-group="${day.group}" role="${role}" tabindex="0"`
      + ` aria-label="${escapeHtml(cellLabel(entry, day.label))}"${marked ? ' aria-current="date"' : ''}>`
      + exitLine
      + `<input class="cal-input" type="text" autocomplete="off" autocapitalize="off" spellcheck="false" maxlength="8"`
      + ` aria-label="${escapeHtml(`Выход ${day.label}`)}"${editing ? '' : ' hidden'}>`
      + `<span class="cal-date">${escapeHtml(day.label)}</span>`
      + `<div class="cal-ask"${asking ? '' : ' hidden'}>`
      + '<button type="button" class="cal-ask-btn" data-action="edit">Изменить</button>'
      + '<button type="button" class="cal-ask-btn" data-action="clear">Удалить</button></div>'
      + '<div class="cal-suggest" hidden></div>'
      + (note && note.key === day.key ? `<p class="cal-note" role="status">${escapeHtml(note.text)}</p>` : '')
      + '</div>';
  }

  function cellOf(key) {
    return [...root.querySelectorAll('.cal-cell')].find((cell) => cell.dataset.key === key) || null;
  }

  function showSuggestions() {
    const day = plannerDays().find((d) => d.key === editKey);
    const box = day && cellOf(day.key)?.querySelector('.cal-suggest');
    if (!box) return;
    box.innerHTML = suggestionsHtml(day);
    box.hidden = !box.innerHTML;
  }

  function paint() {
    const days = plannerDays();
    if (editKey && !days.some((d) => d.key === editKey)) editKey = null;
    const hadFocus = root.contains(document.activeElement) ? document.activeElement.closest('.cal-cell')?.dataset.key : null;
    root.innerHTML = days.map(cellHtml).join('');
    const input = editKey && !admin() ? cellOf(editKey)?.querySelector('.cal-input') : null;
    if (input) {
      // An edit starts empty (startEdit); a repaint during it keeps what was typed.
      input.value = editText;
      showSuggestions();
      input.focus();
    } else if (hadFocus) {
      cellOf(hadFocus)?.focus();
    }
  }

  function dropNote() {
    if (!note) return;
    note = null;
    // Taken out without a repaint, so that the press that ends it still reaches its target.
    root.querySelector('.cal-note')?.remove();
  }

  function endEditing() {
    editKey = null;
    askKey = null;
    editText = '';
  }

  function assign(dayKey, sheet) {
    plan[dayKey] = { id: sheet.id, exit: String(sheet.exit ?? ''), route: String(sheet.route ?? '') };
    persist();
    endEditing();
    // A visitor's plan lives only in this page until a sign-in takes it into the account.
    if (activeId == null) note = { key: dayKey, text: VISITOR_NOTE };
    paint();
    if (dayKey === isoDay(new Date())) onPick(sheet.id);
  }

  function clearDay(dayKey) {
    delete plan[dayKey];
    persist();
    endEditing();
    paint();
  }

  function finishEdit(save) {
    const key = editKey;
    if (!key) return;
    if (save) {
      const day = plannerDays().find((d) => d.key === key);
      if (!normalizeText(editText)) {
        clearDay(key);
        return;
      }
      const matches = day ? matchingSheets(schedules, editText, day.group) : [];
      const match = uniqueMatch(matches, editText);
      if (match) {
        assign(key, match);
        return;
      }
      // The day keeps what it had; the note says why.
      if (day) note = { key, text: noMatchNote(matches, editText, day.label) };
    }
    endEditing();
    paint();
  }

  function startEdit(key) {
    askKey = null;
    editKey = key;
    editText = '';
    paint();
  }

  function selectAdminDay(offset) {
    adminOffset = offset;
    endEditing();
    paint();
    onAdminDay(offset);
  }

  function onCellActivated(cell) {
    const key = cell.dataset.key;
    if (admin()) {
      const offset = plannerDays().findIndex((d) => d.key === key);
      if (offset >= 0) selectAdminDay(offset);
      return;
    }
    if (editKey === key) return;
    if (editKey) {
      finishEdit(true);
      cell = cellOf(key);
      if (!cell) return;
    }
    if (plan[key]) {
      if (askKey === key) {
        askKey = null;
      } else {
        askKey = key;
        editKey = null;
      }
      paint();
      if (askKey) cellOf(key)?.querySelector('.cal-ask-btn')?.focus();
      return;
    }
    startEdit(key);
  }

  root.addEventListener('click', (event) => {
    event.stopPropagation();
    const target = event.target;
    const hint = target.closest('.cal-hint');
    const cell = target.closest('.cal-cell');
    if (!cell) return;
    if (hint) {
      const sheet = sheetById(hint.dataset.id);
      if (sheet) assign(cell.dataset.key, sheet);
      return;
    }
    const action = target.closest('.cal-ask-btn')?.dataset.action;
    if (action === 'clear') {
      clearDay(cell.dataset.key);
      return;
    }
    if (action === 'edit') {
      startEdit(cell.dataset.key);
      return;
    }
    if (target.closest('.cal-input')) return;
    onCellActivated(cell);
  });

  root.addEventListener('keydown', (event) => {
    const target = event.target;
    if (target.classList?.contains('cal-input')) {
      if (event.key === 'Enter') {
        event.preventDefault();
        finishEdit(true);
      } else if (event.key === 'Escape') {
        event.preventDefault();
        finishEdit(false);
      }
      return;
    }
    if (target.classList?.contains('cal-cell') && (event.key === 'Enter' || event.key === ' ')) {
      event.preventDefault();
      onCellActivated(target);
    } else if (event.key === 'Escape' && askKey) {
      askKey = null;
      paint();
    }
  });

  root.addEventListener('input', (event) => {
    if (!event.target.classList?.contains('cal-input')) return;
    editText = event.target.value;
    showSuggestions();
  });

  root.addEventListener('focusout', (event) => {
    if (!event.target.classList?.contains('cal-input') || !editKey) return;
    const next = event.relatedTarget;
    // Focus lost to nothing is left to the page click that caused it.
    if (next && !root.contains(next)) finishEdit(true);
  });

  document.addEventListener('keydown', dropNote, true);
  document.addEventListener('pointerdown', dropNote, true);

  document.addEventListener('click', () => {
    if (askKey) {
      askKey = null;
      paint();
    } else if (editKey) {
      finishEdit(true);
    }
  });

  // `carried`: days a visitor filled in before signing in; they go into the account's plan.
  async function load(nextId, carried = {}) {
    activeId = nextId;
    ready = false;
    endEditing();
    if (nextId == null) {
      plan = {};
      paint();
      return;
    }
    const carry = hasEntries(carried);
    plan = { ...readDevicePlan(nextId), ...carried };
    if (carry) writeJson(deviceKey(nextId), plan);
    ready = true;
    paint();
    pickToday();
    if (isAppOffline()) return;

    const seq = ++loadSeq;
    try {
      const data = await apiFetch('plan.php');
      if (seq !== loadSeq || activeId !== nextId) return;
      let fresh = prunePlan(data.plan);
      let migrated = false;
      if (!hasEntries(fresh)) {
        const old = prunePlan(readJson(PLAN_KEY));
        const local = hasEntries(old) ? old : readDevicePlan(nextId);
        if (hasEntries(local)) {
          fresh = local;
          migrated = true;
        }
      }
      plan = { ...fresh, ...carried };
      removeKey(PLAN_KEY);
      ready = true;
      if (migrated || carry) persist();
      else writeJson(deviceKey(nextId), plan);
    } catch {
      if (seq !== loadSeq || activeId !== nextId) return;
      plan = readDevicePlan(nextId);
      ready = true;
    }
    paint();
    pickToday();
  }

  function setUser(user) {
    const nextId = user && Number(user.id) ? user.id : null;
    if (nextId === activeId && ready) return Promise.resolve();
    if (nextId == null || (activeId != null && activeId !== nextId)) {
      const wasElsewhere = adminOffset !== 0;
      adminOffset = 0;
      if (wasElsewhere) onAdminDay(0);
    }
    const carried = activeId === null && nextId != null && !admin() ? prunePlan(plan) : {};
    return load(nextId, carried);
  }

  function syncDay() {
    const today = isoDay(new Date());
    if (today === syncedDay) return null;
    syncedDay = today;
    endEditing();
    const wasElsewhere = adminOffset !== 0;
    adminOffset = 0;
    if (wasElsewhere) onAdminDay(0);
    paint();
    return todayAssignment();
  }

  // Changes made offline go up first; then the service's copy is read again.
  window.addEventListener('nivo-online', () => {
    if (activeId == null) return;
    if (ready) persist();
    const id = activeId;
    activeId = undefined;
    load(id);
  });

  paint();
  return { setUser, todayAssignment, syncDay };
}
