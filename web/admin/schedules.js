// The "Графики" card: the sheet list and the paper-sheet editor of one sheet. The pieces share one
// state object and reach each other's actions through one `actions` object.
import {
  FILL_DEFAULTS, EMPTY_ROWS, listLabel, emptyRow, normalizeDraft, draftForSave, hasId, gridHasContent, remarkKind,
  mergeGiveaway, mergePickup, fillEmptyCells,
} from './sheet-rules.js';
import { listActions } from './sheet-list.js';
import { paintEditor, paintGrid } from './sheet-paint.js';
import { takeCells, takeMeta, takeFillTimes, takeForm, editorForm, refuseMistyped } from './sheet-form.js';

function editorActions(state, actions) {
  const { api, showError } = state;
  const repaintGrid = () => paintGrid(state, actions);

  function remarkTyped(rowIndex, cellIndex, text) {
    const kind = remarkKind(text);
    if (!kind || !state.draft) return;
    takeCells(state);
    const row = state.draft.table.rows[rowIndex];
    if (!row || !Array.isArray(row.cells)) return;
    const width = state.draft.table.columns.length;
    state.draft.table.rows[rowIndex] = kind === 'pickup'
      ? mergePickup(row, cellIndex, text, width)
      : mergeGiveaway(row, cellIndex, text, width);
    repaintGrid();
  }

  function addRow() {
    takeCells(state);
    state.draft.table.rows.push(emptyRow(state.draft.table.columns.length));
    repaintGrid();
  }

  function deleteRow(rowIndex) {
    if (state.draft.table.rows.length < 2) return;
    takeCells(state);
    state.draft.table.rows.splice(rowIndex, 1);
    repaintGrid();
  }

  function changeColumns(set) {
    const { draft } = state;
    takeCells(state);
    if (gridHasContent(draft) && !window.confirm('Заменить остановки и очистить ячейки?')) return;
    if (set.key === 'r13') {
      const route = editorForm(state).elements.namedItem('route');
      route.value = '13';
      if (!String(draft.route ?? '').trim()) draft.route = '13';
    }
    takeMeta(state);
    takeFillTimes(state);
    draft.table.columns = [...set.columns];
    draft.table.rows = Array.from({ length: EMPTY_ROWS }, () => emptyRow(set.columns.length));
    actions.paintEditor();
  }

  function fillEmpty() {
    takeForm(state);
    const error = fillEmptyCells(state.draft, state.fill.running, state.fill.standing);
    if (error) {
      showError(error);
      return;
    }
    showError('');
    repaintGrid();
  }

  // Saved with a warning, the editor stays open to say that the map keeps the previous timeline.
  function keepOpenWithWarning(answer, saving) {
    const draft = answer.schedule ? normalizeDraft(answer.schedule) : saving;
    if (!hasId(draft) && answer.id !== undefined) draft.id = answer.id;
    draft.warning = String(answer.warning);
    state.draft = draft;
    actions.paintEditor();
  }

  async function save(event) {
    event.preventDefault();
    const root = editorForm(state);
    const exit = root.elements.namedItem('exit');
    if (!exit.value.trim()) {
      exit.value = '';
      exit.reportValidity();
      return;
    }
    if (refuseMistyped(state)) return;
    takeForm(state);
    showError('');
    const saving = state.draft;
    const submit = root.querySelector('button[type="submit"]');
    submit.disabled = true;
    try {
      const answer = await api('schedules.php', { method: 'POST', body: JSON.stringify(draftForSave(saving)) });
      if (state.draft !== saving) return;
      if (answer && answer.warning) {
        keepOpenWithWarning(answer, saving);
      } else {
        close();
        actions.showSaved(`Сохранено: выход ${listLabel(saving)}.`);
      }
      await actions.reloadList();
    } catch (error) {
      showError(error.message);
    } finally {
      submit.disabled = false;
    }
  }

  function close() {
    state.draft = null;
    state.openSeq += 1;
    state.editorEl.hidden = true;
    state.editorEl.replaceChildren();
    showError('');
  }

  return { remarkTyped, addRow, deleteRow, changeColumns, fillEmpty, save, close };
}

export function initSchedules({ api, showError }) {
  const state = {
    api,
    showError,
    listEl: document.getElementById('schedules-list'),
    editorEl: document.getElementById('schedule-editor'),
    savedEl: document.getElementById('schedules-saved'),
    draft: null,
    fill: { ...FILL_DEFAULTS },
    listSeq: 0,
    openSeq: 0,
  };
  const actions = {
    paintEditor: () => paintEditor(state, actions),
    takeForm: () => takeForm(state),
  };
  Object.assign(actions, listActions(state, actions), editorActions(state, actions));

  document.getElementById('schedule-new').addEventListener('click', actions.newSheet);

  return { load: actions.load, close: actions.close };
}
