// Markup of the schedule menu: route columns of exits, the note block, and the shift-tab controls.
import { escapeHtml } from './html.js';
import { lineOf } from './viewer-status.js';

const LINE_COLUMNS = ['ЛМ-2', 'ЛМ'];
const NAME_LIMIT = 18;

export function menuEntries(schedules, group, line, route13OneTimetable) {
  if (line === '13' && route13OneTimetable) return schedules.filter((schedule) => schedule.route === '13');
  return schedules.filter((schedule) => schedule.group === group);
}

export function shortName(name) {
  const text = String(name ?? '');
  return text.length > NAME_LIMIT ? `${text.slice(0, NAME_LIMIT - 1)}…` : text;
}

function timesMarkup(labels) {
  if (!labels.length) return '';
  return `<span class="menu-times">${escapeHtml(labels.join(' '))}</span>`;
}

// entry: { schedule, active, labels, asOption }. A menu of plain entries is a list box of options;
// one that holds shift-tab controls is not, and its entries are plain buttons.
export function plainEntryMarkup({ schedule, active, labels, asOption = true }) {
  const role = asOption ? ` role="option" aria-selected="${active}"` : active ? ' aria-current="true"' : '';
  return `<button type="button" class="menu-item${active ? ' active' : ''}"${role} data-id="${escapeHtml(schedule.id)}">`
    + `<span class="menu-exit">${escapeHtml(schedule.exit)}</span>${timesMarkup(labels)}</button>`;
}

function sameSlot(a, id, shift) {
  return Boolean(a) && a.id === id && Number(a.shift) === Number(shift);
}

function popMarkup(slotState, id, shift) {
  if (sameSlot(slotState.editing, id, shift)) {
    return `<div class="menu-tab-pop" data-tab-pop>`
      + `<input class="menu-tab-input" type="text" inputmode="numeric" autocomplete="off" maxlength="17" aria-label="Табельный" value="${escapeHtml(slotState.typed)}">`
      + '</div>';
  }
  if (sameSlot(slotState.asking, id, shift)) {
    return `<div class="menu-tab-pop" data-tab-pop>`
      + '<button type="button" class="pill-btn" data-tab-ask="edit">Изменить</button>'
      + '<button type="button" class="pill-btn" data-tab-ask="delete">Удалить</button>'
      + '</div>';
  }
  return '';
}

function slotMarkup(schedule, slot, options) {
  const { admin, tabFor, slotState } = options;
  const id = schedule.id;
  const item = tabFor(slot.shift);
  const editing = sameSlot(slotState.editing, id, slot.shift);
  const asking = sameSlot(slotState.asking, id, slot.shift);
  const label = `<span class="menu-time-clock">${escapeHtml(slot.label)}</span>`;
  let html = `<span class="menu-time-slot" data-shift="${slot.shift}">`;
  if (admin) {
    const state = editing ? ' is-editing' : asking ? ' is-asking' : '';
    html += `<button type="button" class="menu-time${state}" aria-label="Табельный на ${escapeHtml(slot.label)}">${label}</button>`;
  } else {
    html += label;
  }
  if (item && item.tab) {
    const peeked = sameSlot(slotState.peek, id, slot.shift);
    const title = item.name ? String(item.name) : 'Нет в списках';
    html += '<span class="menu-tab-line">'
      + `<button type="button" class="menu-time-tab${peeked ? ' is-open' : ''}" title="${escapeHtml(title)}" aria-expanded="${peeked && Boolean(item.name)}">${escapeHtml(item.tab)}</button>`;
    if (peeked && item.name) html += `<span class="menu-tab-name" title="${escapeHtml(item.name)}">${escapeHtml(shortName(item.name))}</span>`;
    html += '</span>';
  }
  html += popMarkup(slotState, id, slot.shift);
  return `${html}</span>`;
}

// The entry of a signed-in user for an exit with slots; a menu holding one is not a list box.
// options: { active, slots, labels, admin, tabFor(shift) → item|null, slotState: { editing, asking, peek, typed } }
export function tabEntryMarkup(schedule, options) {
  const words = new Set(options.slots.flatMap((slot) => slot.label.split(' ')));
  const extra = options.labels.filter((label) => !words.has(label));
  const slots = options.slots.map((slot) => slotMarkup(schedule, slot, options)).join('');
  const rest = extra.map((label) => `<span class="menu-time-slot"><span class="menu-time-clock">${escapeHtml(label)}</span></span>`).join('');
  // The entry holds buttons, so it is no option itself: the exit number is the button that chooses it.
  return `<div class="menu-item menu-item-tabs${options.active ? ' active' : ''}" data-id="${escapeHtml(schedule.id)}">`
    + `<button type="button" class="menu-exit"${options.active ? ' aria-current="true"' : ''}>${escapeHtml(schedule.exit)}</button>`
    + `<span class="menu-times">${slots}${rest}</span></div>`;
}

function columnMarkup(route, entries, entryMarkup) {
  const own = entries.filter((schedule) => schedule.route === route && !schedule.note);
  const body = own.length ? own.map(entryMarkup).join('') : '<span class="menu-empty">Нет</span>';
  return `<div class="menu-col" role="group" aria-label="${escapeHtml(route)}"><span class="menu-label" aria-hidden="true">${escapeHtml(route)}</span>${body}</div>`;
}

// The whole menu: entryMarkup(schedule) builds each entry.
export function menuMarkup({ entries, line, entryMarkup }) {
  if (line === '13') {
    return `<div class="menu-grid one">${columnMarkup('13', entries, entryMarkup)}</div>`;
  }
  const lineEntries = entries.filter((schedule) => lineOf(schedule) === '2');
  let html = `<div class="menu-grid">${LINE_COLUMNS.map((route) => columnMarkup(route, lineEntries, entryMarkup)).join('')}</div>`;
  const notes = lineEntries.filter((schedule) => schedule.note);
  if (notes.length) html += `<div class="menu-notes" role="group" aria-label="Сводки">${notes.map(entryMarkup).join('')}</div>`;
  return html;
}

// Where the open menu sits: 8 below the day tabs, no taller than the visible viewport.
export function menuPlacement(tabsBottom, viewportHeight, visualHeight) {
  const top = Math.round(tabsBottom + 8);
  const visible = Number.isFinite(visualHeight) && visualHeight > 0 ? visualHeight : viewportHeight;
  return { top, maxHeight: Math.max(0, Math.min(viewportHeight, visible) - top - 12) };
}
