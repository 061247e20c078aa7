// The sheet editor painted from the draft: the paper head, the meta lines, the grid and the bars.
import { cellText } from '../js/schedule-cells.js';
import {
  LM2_COLUMNS, CHEK_COLUMNS, R13_COLUMNS, shortName, hasId, draftIsRoute13, liveCellClasses, cellClasses,
  handoverNoteSpan, timeFieldText,
} from './sheet-rules.js';
import { el } from './dom.js';
import { readSplit } from './sheet-list.js';
import { editorError, unmarkMistyped } from './sheet-form.js';

const COLUMN_SETS = [
  { key: 'lm2', label: 'Колонки ЛМ-2', columns: LM2_COLUMNS },
  { key: 'chek', label: 'Колонки через Чекистов', columns: CHEK_COLUMNS },
  { key: 'r13', label: 'Колонки маршрута 13', columns: R13_COLUMNS },
];
const LIVE_CLASSES = ['empty', 'mark-lunch', 'mark-change'];

function field(name, attrs = {}) {
  return el('input', { name, type: 'text', autocomplete: 'off', ...attrs });
}

function sheetHead(draft) {
  const split = readSplit();
  const day = draftIsRoute13(draft) && !split
    ? el('span', { class: 'day-fixed' }, 'Единое')
    : el('select', { name: 'group', 'aria-label': 'День', disabled: hasId(draft) },
      el('option', { value: 'weekdays', selected: draft.group !== 'weekends' }, 'Будни'),
      el('option', { value: 'weekends', selected: draft.group === 'weekends' }, 'Выходные'));
  return el('div', { class: 'sheet-head' },
    el('div', { class: 'sheet-depot' }, field('depot', { value: draft.depot ?? '', 'aria-label': 'Депо' })),
    el('div', { class: 'sheet-title' },
      el('div', {}, day, ' с ', el('input', { type: 'date', name: 'validFrom', value: draft.validFrom ?? '', 'aria-label': 'С даты' })),
      el('div', {}, 'Расписание')),
    el('div', { class: 'sheet-route' }, 'Маршрут ', field('route', { value: draft.route ?? '', 'aria-label': 'Маршрут', size: 6 })));
}

function metaLine(text, input) {
  return el('div', { class: 'meta-line' }, el('span', {}, text), ' ', input);
}

function sheetMeta(draft) {
  return el('div', { class: 'sheet-meta' },
    metaLine('Поезд №', field('exit', { value: draft.exit ?? '', required: true, 'aria-label': 'Выход' })),
    metaLine('Выход в', field('startTime', { value: timeFieldText(draft.startTime), placeholder: '5.40', 'aria-label': 'Начало' })),
    metaLine('Время прибытия', field('endTime', { value: timeFieldText(draft.endTime), placeholder: '23.52', 'aria-label': 'Конец' })),
    metaLine('Пункт начала движения', field('startPoint', { value: draft.startPoint ?? '', 'aria-label': 'Пункт начала' })));
}

function noteField(rowIndex, row, label) {
  return field('', { class: 'row-note', value: row.note ?? '', dataset: { rowNote: String(rowIndex) }, 'aria-label': label });
}

function cellTd(state, actions, { rowIndex, cellIndex, cell, columnName }) {
  const text = cellText(cell);
  const input = field('', {
    value: text,
    title: text.length > 8 ? text : undefined,
    placeholder: '—',
    dataset: { row: String(rowIndex), cell: String(cellIndex) },
    'aria-label': `Строка ${rowIndex + 1}, ${columnName ?? `клетка ${cellIndex + 1}`}`,
  });
  input.shownText = text;
  const span = Number(cell?.span) > 1 ? Number(cell.span) : undefined;
  const td = el('td', { class: cellClasses(cell, text).join(' '), colSpan: span }, input);
  input.addEventListener('input', () => {
    for (const name of LIVE_CLASSES) td.classList.remove(name);
    for (const name of liveCellClasses(input.value)) td.classList.add(name);
    unmarkMistyped(state, input);
  });
  input.addEventListener('change', () => actions.remarkTyped(rowIndex, cellIndex, input.value));
  return td;
}

function rowCells(state, actions, rowIndex, cells, firstColumn) {
  const columns = state.draft.table.columns;
  let column = firstColumn;
  return cells.map((cell, cellIndex) => {
    const td = cellTd(state, actions, { rowIndex, cellIndex, cell, columnName: columns[column] });
    column += Math.max(1, Number(cell?.span) || 1);
    return td;
  });
}

function gridRow(state, actions, row, rowIndex) {
  const width = state.draft.table.columns.length;
  const tds = [];
  if (row.kind === 'banner') {
    tds.push(el('td', { class: 'banner', colSpan: Math.max(1, width) }, noteField(rowIndex, row, `Строка ${rowIndex + 1}, надпись`)));
  } else if (row.kind === 'handover') {
    const half = handoverNoteSpan(width);
    const mark = row.mark === 'change' ? 'mark-change' : row.mark === 'lunch' ? 'mark-lunch' : '';
    tds.push(el('td', { class: `note note-merge ${mark}`.trim(), colSpan: Math.max(1, half) },
      noteField(rowIndex, row, `Строка ${rowIndex + 1}, забирает вагон`)));
    tds.push(...rowCells(state, actions, rowIndex, row.cells || [], half));
  } else {
    tds.push(...rowCells(state, actions, rowIndex, row.cells || [], 0));
  }
  // No native tooltip: the click repaints the grid under the pointer, and the window's tooltip of
  // the button it removes would stay floating until the pointer moves.
  tds.push(el('td', { class: 'row-delete' },
    el('button', { type: 'button', 'aria-label': 'Удалить строку', onclick: () => actions.deleteRow(rowIndex) }, '×')));
  return el('tr', { dataset: { row: String(rowIndex) } }, tds);
}

function grid(state, actions) {
  const { columns, rows } = state.draft.table;
  const head = el('tr', {},
    columns.map((column) => el('th', { scope: 'col' },
      el('span', { class: 'col-full' }, column),
      el('span', { class: 'col-short' }, shortName(column)))),
    el('th', { class: 'row-delete' }, el('span', { class: 'visually-hidden' }, 'Удаление')));
  return el('div', { class: 'grid-scroll' },
    el('table', { class: 'sheet-grid' },
      el('thead', {}, head),
      el('tbody', {}, rows.map((row, rowIndex) => gridRow(state, actions, row, rowIndex)))));
}

function bottomBar(state, actions) {
  return el('div', { class: 'editor-bar editor-actions' },
    el('button', { type: 'button', onclick: actions.addRow }, 'Добавить строку'),
    el('label', { class: 'fill-field' }, 'Ход, мин ',
      el('input', { type: 'number', name: 'running', min: 1, max: 180, step: 1, value: state.fill.running })),
    el('label', { class: 'fill-field' }, 'Стоянка, мин ',
      el('input', { type: 'number', name: 'standing', min: 0, max: 180, step: 1, value: state.fill.standing })),
    el('button', { type: 'button', onclick: actions.fillEmpty }, 'Посчитать пустые'),
    el('button', { type: 'submit', class: 'primary' }, 'Сохранить на сайт'),
    el('button', { type: 'button', onclick: actions.close }, 'Закрыть'));
}

export function paintEditor(state, actions) {
  const { draft } = state;
  const form = el('form', { id: 'schedule-form', class: 'sheet-editor', noValidate: true, onsubmit: actions.save },
    el('div', { class: 'editor-bar', role: 'group', 'aria-label': 'Набор колонок' },
      COLUMN_SETS.map((set) => el('button', { type: 'button', onclick: () => actions.changeColumns(set) }, set.label))),
    el('p', { class: 'legend' }, 'В ячейке: ',
      el('span', { class: 'sample mark-lunch' }, '* обед'), ' ',
      el('span', { class: 'sample mark-change' }, '! пересменка'),
      '. «отдаёт вагон…» сливает клетки до конца строки, «забирает вагон…» — левую половину.'),
    draft.warning ? el('p', { class: 'hint warning', role: 'status' }, String(draft.warning)) : null,
    el('div', { class: 'paper' }, sheetHead(draft), sheetMeta(draft), grid(state, actions)),
    el('p', { class: 'error editor-error', role: 'alert', hidden: true }),
    bottomBar(state, actions));
  state.editorEl.replaceChildren(form);
  state.editorEl.hidden = false;
}

export function paintGrid(state, actions) {
  state.editorEl.querySelector('.grid-scroll')?.replaceWith(grid(state, actions));
  // The marks went with the old grid; the next save looks again.
  editorError(state, '');
}
