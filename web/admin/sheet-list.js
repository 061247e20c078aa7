// The sheet list of the "Графики" card and its actions: open, delete, start a new sheet.
import { SPLIT_KEY, listSections, listLabel, normalizeDraft, draftFromBlank, hasId, draftIsRoute13, splitIsOn } from './sheet-rules.js';
import { readText, writeText } from '../js/storage.js';
import { el } from './dom.js';

const NO_SHEETS = 'Пока нет выходов.';

export const readSplit = () => splitIsOn(readText(SPLIT_KEY));

// Unsaved, the setting lasts as long as the page.
const writeSplit = (on) => writeText(SPLIT_KEY, on ? '1' : '0');

function sheetRow(item, actions) {
  const label = listLabel(item);
  return el('li', { class: 'sheet-item', dataset: { id: String(item.id ?? '') } },
    el('span', { class: 'sheet-label' }, label),
    el('span', { class: 'row-buttons' },
      el('button', { type: 'button', onclick: () => actions.openSheet(item.id) }, 'Изменить'),
      el('button', { type: 'button', class: 'danger', onclick: () => actions.deleteSheet(item.id, label) }, 'Удалить')));
}

function splitToggle(split, actions) {
  const box = el('input', { type: 'checkbox', id: 'r13-split', checked: split, onchange: () => actions.changeSplit(box.checked) });
  return el('label', { class: 'split-toggle', for: 'r13-split' }, box, ' Редактировать 13 маршрут отдельно по будням и выходным');
}

function paintList(listEl, schedules, actions) {
  listEl.replaceChildren();
  if (!schedules.length) {
    listEl.append(el('p', { class: 'hint' }, NO_SHEETS));
    return;
  }
  const split = readSplit();
  let toggleShown = false;
  for (const section of listSections(schedules, split)) {
    if (section.route13 && !toggleShown) {
      listEl.append(splitToggle(split, actions));
      toggleShown = true;
    }
    const body = section.items.length
      ? el('ul', { class: 'sheet-items' }, section.items.map((item) => sheetRow(item, actions)))
      : el('p', { class: 'hint' }, NO_SHEETS);
    listEl.append(el('section', { class: 'sheet-section' }, el('h3', {}, section.title), body));
  }
}

// `state` is the card's shared state; `actions` holds every action of the card, these among them.
export function listActions(state, actions) {
  const { api, showError } = state;

  // The "saved" line stays until the next action on the list.
  function showSaved(message) {
    if (!state.savedEl) return;
    state.savedEl.textContent = message;
    state.savedEl.hidden = !message;
    if (message) state.savedEl.scrollIntoView({ block: 'nearest' });
  }

  async function load() {
    const seq = ++state.listSeq;
    showError('');
    try {
      const data = await api('schedules.php');
      if (seq !== state.listSeq) return;
      paintList(state.listEl, Array.isArray(data.schedules) ? data.schedules : [], actions);
    } catch (error) {
      if (seq === state.listSeq) showError(error.message);
      throw error;
    }
  }

  function reloadList() {
    return load().catch(() => {});
  }

  async function changeSplit(on) {
    writeSplit(on);
    if (state.draft && draftIsRoute13(state.draft)) {
      actions.takeForm();
      actions.paintEditor();
    }
    await reloadList();
  }

  function showDraft(draft) {
    state.draft = draft;
    actions.paintEditor();
    state.editorEl.scrollIntoView({ block: 'start' });
  }

  async function openSheet(id) {
    const seq = ++state.openSeq;
    showError('');
    showSaved('');
    try {
      const data = await api(`schedules.php?id=${encodeURIComponent(id)}`);
      if (seq !== state.openSeq) return;
      showDraft(normalizeDraft(data.schedule));
    } catch (error) {
      if (seq === state.openSeq) showError(error.message);
    }
  }

  async function deleteSheet(id, label) {
    if (!window.confirm(`Удалить ${label}?`)) return;
    showError('');
    showSaved('');
    try {
      await api(`schedules.php?id=${encodeURIComponent(id)}`, { method: 'DELETE', body: JSON.stringify({ id }) });
      if (state.draft && hasId(state.draft) && String(state.draft.id) === String(id)) actions.close();
      await reloadList();
    } catch (error) {
      showError(error.message);
    }
  }

  async function newSheet() {
    const seq = ++state.openSeq;
    showError('');
    showSaved('');
    try {
      const data = await api('schedules.php');
      if (seq !== state.openSeq) return;
      showDraft(draftFromBlank(data.blank));
    } catch {
      // The template is not there: the button stays as it was.
    }
  }

  return { showSaved, load, reloadList, changeSplit, openSheet, deleteSheet, newSheet };
}
