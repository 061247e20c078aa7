// Typing an exit into a day of the planner strip, the ask-before-change buttons, and the
// administrator's choice of day.
import { isoDay, normalizeText, matchingSheets, uniqueMatch, noMatchNote, plannerDays, VISITOR_NOTE } from './calendar-rules.js';

// `state` is the strip's shared state; `actions` holds the strip's actions, these among them.
export function editingActions(state, actions) {
  const { onPick, onAdminDay } = state;

  function dropNote() {
    if (!state.note) return;
    state.note = null;
    // Taken out without a repaint, so that the press that ends it still reaches its target.
    state.root.querySelector('.cal-note')?.remove();
  }

  function endEditing() {
    state.editKey = null;
    state.askKey = null;
    state.editText = '';
  }

  function assign(dayKey, sheet) {
    state.plan[dayKey] = { id: sheet.id, exit: String(sheet.exit ?? ''), route: String(sheet.route ?? '') };
    actions.persist();
    endEditing();
    // A visitor's plan lives only in this page until a sign-in takes it into the account.
    if (state.activeId == null) state.note = { key: dayKey, text: VISITOR_NOTE };
    actions.paint();
    if (dayKey === isoDay(new Date())) onPick(sheet.id);
  }

  function clearDay(dayKey) {
    delete state.plan[dayKey];
    actions.persist();
    endEditing();
    actions.paint();
  }

  function finishEdit(save) {
    const key = state.editKey;
    if (!key) return;
    if (save) {
      const day = plannerDays().find((d) => d.key === key);
      if (!normalizeText(state.editText)) {
        clearDay(key);
        return;
      }
      const matches = day ? matchingSheets(state.schedules, state.editText, day.group) : [];
      const match = uniqueMatch(matches, state.editText);
      if (match) {
        assign(key, match);
        return;
      }
      // The day keeps what it had; the note says why.
      if (day) state.note = { key, text: noMatchNote(matches, state.editText, day.label) };
    }
    endEditing();
    actions.paint();
  }

  function startEdit(key) {
    state.askKey = null;
    state.editKey = key;
    state.editText = '';
    actions.paint();
  }

  function selectAdminDay(offset) {
    state.adminOffset = offset;
    endEditing();
    actions.paint();
    onAdminDay(offset);
  }

  function onCellActivated(cell) {
    const key = cell.dataset.key;
    if (actions.admin()) {
      const offset = plannerDays().findIndex((d) => d.key === key);
      if (offset >= 0) selectAdminDay(offset);
      return;
    }
    if (state.editKey === key) return;
    if (state.editKey) {
      finishEdit(true);
      cell = actions.cellOf(key);
      if (!cell) return;
    }
    if (state.plan[key]) {
      if (state.askKey === key) {
        state.askKey = null;
      } else {
        state.askKey = key;
        state.editKey = null;
      }
      actions.paint();
      if (state.askKey) actions.cellOf(key)?.querySelector('.cal-ask-btn')?.focus();
      return;
    }
    startEdit(key);
  }

  return { dropNote, endEditing, assign, clearDay, finishEdit, startEdit, onCellActivated };
}

export function wireStrip(state, actions) {
  const { root } = state;

  root.addEventListener('click', (event) => {
    event.stopPropagation();
    const target = event.target;
    const hint = target.closest('.cal-hint');
    const cell = target.closest('.cal-cell');
    if (!cell) return;
    if (hint) {
      const sheet = actions.sheetById(hint.dataset.id);
      if (sheet) actions.assign(cell.dataset.key, sheet);
      return;
    }
    const action = target.closest('.cal-ask-btn')?.dataset.action;
    if (action === 'clear') {
      actions.clearDay(cell.dataset.key);
      return;
    }
    if (action === 'edit') {
      actions.startEdit(cell.dataset.key);
      return;
    }
    if (target.closest('.cal-input')) return;
    actions.onCellActivated(cell);
  });

  root.addEventListener('keydown', (event) => {
    const target = event.target;
    if (target.classList?.contains('cal-input')) {
      if (event.key === 'Enter') {
        event.preventDefault();
        actions.finishEdit(true);
      } else if (event.key === 'Escape') {
        event.preventDefault();
        actions.finishEdit(false);
      }
      return;
    }
    if (target.classList?.contains('cal-cell') && (event.key === 'Enter' || event.key === ' ')) {
      event.preventDefault();
      actions.onCellActivated(target);
    } else if (event.key === 'Escape' && state.askKey) {
      state.askKey = null;
      actions.paint();
    }
  });

  root.addEventListener('input', (event) => {
    if (!event.target.classList?.contains('cal-input')) return;
    state.editText = event.target.value;
    actions.showSuggestions();
  });

  root.addEventListener('focusout', (event) => {
    if (!event.target.classList?.contains('cal-input') || !state.editKey) return;
    const next = event.relatedTarget;
    // Focus lost to nothing is left to the page click that caused it.
    if (next && !root.contains(next)) actions.finishEdit(true);
  });

  document.addEventListener('keydown', actions.dropNote, true);
  document.addEventListener('pointerdown', actions.dropNote, true);

  document.addEventListener('click', () => {
    if (state.askKey) {
      state.askKey = null;
      actions.paint();
    } else if (state.editKey) {
      actions.finishEdit(true);
    }
  });
}
