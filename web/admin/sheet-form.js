// The sheet editor's form read back into the draft, and the cells that look like a time but are none.
import { captureCells, readMeta } from './sheet-rules.js';
import { mistypedCells, mistypedMessage } from './time-typos.js';
import { readSplit } from './sheet-list.js';

const formOf = (state) => state.editorEl.querySelector('#schedule-form');

function cellInputs(state) {
  return [...(formOf(state)?.querySelectorAll('input[data-cell]') || [])];
}

function typedOf(input) {
  return { row: Number(input.dataset.row), cell: Number(input.dataset.cell), text: input.value, shown: input.shownText, input };
}

// Each take* puts what the form shows into the state; with no form open it does nothing.
export function takeCells(state) {
  const root = formOf(state);
  if (!root || !state.draft) return;
  const typed = cellInputs(state).map(typedOf);
  const notes = [...root.querySelectorAll('input[data-row-note]')].map((input) => ({
    row: Number(input.dataset.rowNote),
    text: input.value,
  }));
  captureCells(state.draft, typed, notes);
}

export function takeMeta(state) {
  const root = formOf(state);
  if (!root || !state.draft) return;
  const value = (name) => root.elements.namedItem(name)?.value;
  const group = root.elements.namedItem('group');
  readMeta(state.draft, {
    exit: value('exit'),
    route: value('route'),
    depot: value('depot'),
    startTime: value('startTime'),
    endTime: value('endTime'),
    startPoint: value('startPoint'),
    validFrom: value('validFrom'),
    group: group ? group.value : undefined,
  }, readSplit());
}

export function takeFillTimes(state) {
  const root = formOf(state);
  if (!root) return;
  state.fill = { running: root.elements.namedItem('running').value, standing: root.elements.namedItem('standing').value };
}

export function takeForm(state) {
  takeCells(state);
  takeMeta(state);
  takeFillTimes(state);
}

export function editorForm(state) {
  return formOf(state);
}

export function editorError(state, message) {
  const line = state.editorEl.querySelector('.editor-error');
  if (!line) return;
  line.textContent = message;
  line.hidden = !message;
}

export function unmarkMistyped(state, input) {
  if (input.getAttribute('aria-invalid') !== 'true') return;
  input.removeAttribute('aria-invalid');
  input.parentElement.classList.remove('cell-error');
  if (!state.editorEl.querySelector('input[aria-invalid="true"]')) editorError(state, '');
}

// Marks every such cell and says so; false when there is none.
export function refuseMistyped(state) {
  const inputs = cellInputs(state);
  for (const input of inputs) unmarkMistyped(state, input);
  const bad = mistypedCells(inputs.map(typedOf));
  if (!bad.length) return false;
  for (const { input } of bad) {
    input.setAttribute('aria-invalid', 'true');
    input.parentElement.classList.add('cell-error');
  }
  editorError(state, mistypedMessage(bad.map((typed) => typed.text)));
  bad[0].input.focus();
  return true;
}
