// The "Графики" card: the sheet list and the paper-sheet editor of one sheet.
import { cellText } from '../js/schedule-cells.js';
import {
  LM2_COLUMNS, CHEK_COLUMNS, R13_COLUMNS, SPLIT_KEY, FILL_DEFAULTS, EMPTY_ROWS,
  shortName, listSections, listLabel, emptyRow, normalizeDraft, draftFromBlank, draftForSave, hasId,
  draftIsRoute13, splitIsOn, gridHasContent, remarkKind, liveCellClasses, cellClasses,
  captureCells, mergeGiveaway, mergePickup, handoverNoteSpan, fillEmptyCells, timeFieldText, readMeta,
} from './sheet-rules.js';
import { mistypedCells, mistypedMessage } from './time-typos.js';

const COLUMN_SETS = [
  { key: 'lm2', label: 'Колонки ЛМ-2', columns: LM2_COLUMNS },
  { key: 'chek', label: 'Колонки через Чекистов', columns: CHEK_COLUMNS },
  { key: 'r13', label: 'Колонки маршрута 13', columns: R13_COLUMNS },
];
const NO_SHEETS = 'Пока нет выходов.';
const LIVE_CLASSES = ['empty', 'mark-lunch', 'mark-change'];

// Builds an element: attributes (properties for on*, value, checked...), then children.
function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === 'class') node.className = value;
    else if (name === 'dataset') Object.assign(node.dataset, value);
    else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else if (name in node && typeof node[name] !== 'object' && !name.startsWith('aria')) node[name] = value;
    else node.setAttribute(name, value === true ? '' : value);
  }
  for (const child of children.flat()) {
    if (child !== null && child !== undefined && child !== false) node.append(child);
  }
  return node;
}

function readSplit() {
  try {
    return splitIsOn(localStorage.getItem(SPLIT_KEY));
  } catch {
    return false;
  }
}

function writeSplit(on) {
  try {
    localStorage.setItem(SPLIT_KEY, on ? '1' : '0');
  } catch {
    // The setting then lasts as long as the page.
  }
}

export function initSchedules({ api, showError }) {
  const listEl = document.getElementById('schedules-list');
  const newButton = document.getElementById('schedule-new');
  const editorEl = document.getElementById('schedule-editor');
  const savedEl = document.getElementById('schedules-saved');

  let draft = null;
  let fill = { ...FILL_DEFAULTS };
  let listSeq = 0;
  let openSeq = 0;

  // ---- the "saved" line, until the next action on the list ----

  function showSaved(message) {
    if (!savedEl) return;
    savedEl.textContent = message;
    savedEl.hidden = !message;
    if (message) savedEl.scrollIntoView({ block: 'nearest' });
  }

  // ---- the list ----

  function sheetRow(item) {
    const label = listLabel(item);
    return el('li', { class: 'sheet-item', dataset: { id: String(item.id ?? '') } },
      el('span', { class: 'sheet-label' }, label),
      el('span', { class: 'row-buttons' },
        el('button', { type: 'button', onclick: () => openSheet(item.id) }, 'Изменить'),
        el('button', { type: 'button', class: 'danger', onclick: () => deleteSheet(item.id, label) }, 'Удалить')));
  }

  function splitToggle(split) {
    const box = el('input', { type: 'checkbox', id: 'r13-split', checked: split, onchange: () => changeSplit(box.checked) });
    return el('label', { class: 'split-toggle', for: 'r13-split' }, box, ' Редактировать 13 маршрут отдельно по будням и выходным');
  }

  function paintList(schedules) {
    listEl.replaceChildren();
    if (!schedules.length) {
      listEl.append(el('p', { class: 'hint' }, NO_SHEETS));
      return;
    }
    const split = readSplit();
    let toggleShown = false;
    for (const section of listSections(schedules, split)) {
      if (section.route13 && !toggleShown) {
        listEl.append(splitToggle(split));
        toggleShown = true;
      }
      const body = section.items.length
        ? el('ul', { class: 'sheet-items' }, section.items.map(sheetRow))
        : el('p', { class: 'hint' }, NO_SHEETS);
      listEl.append(el('section', { class: 'sheet-section' }, el('h3', {}, section.title), body));
    }
  }

  async function load() {
    const seq = ++listSeq;
    showError('');
    try {
      const data = await api('schedules.php');
      if (seq !== listSeq) return;
      paintList(Array.isArray(data.schedules) ? data.schedules : []);
    } catch (error) {
      if (seq === listSeq) showError(error.message);
      throw error;
    }
  }

  function reloadList() {
    return load().catch(() => {});
  }

  async function changeSplit(on) {
    writeSplit(on);
    if (draft && draftIsRoute13(draft)) {
      takeForm();
      paintEditor();
    }
    await reloadList();
  }

  // ---- list actions ----

  async function openSheet(id) {
    const seq = ++openSeq;
    showError('');
    showSaved('');
    try {
      const data = await api(`schedules.php?id=${encodeURIComponent(id)}`);
      if (seq !== openSeq) return;
      draft = normalizeDraft(data.schedule);
      paintEditor();
      editorEl.scrollIntoView({ block: 'start' });
    } catch (error) {
      if (seq === openSeq) showError(error.message);
    }
  }

  async function deleteSheet(id, label) {
    if (!window.confirm(`Удалить ${label}?`)) return;
    showError('');
    showSaved('');
    try {
      await api(`schedules.php?id=${encodeURIComponent(id)}`, { method: 'DELETE', body: JSON.stringify({ id }) });
      if (draft && hasId(draft) && String(draft.id) === String(id)) close();
      await reloadList();
    } catch (error) {
      showError(error.message);
    }
  }

  async function newSheet() {
    const seq = ++openSeq;
    showError('');
    showSaved('');
    try {
      const data = await api('schedules.php');
      if (seq !== openSeq) return;
      draft = draftFromBlank(data.blank);
      paintEditor();
      editorEl.scrollIntoView({ block: 'start' });
    } catch {
      // The template is not there: the button stays as it was.
    }
  }

  // ---- the editor: painting ----

  function field(name, attrs = {}) {
    return el('input', { name, type: 'text', autocomplete: 'off', ...attrs });
  }

  function sheetHead() {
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

  function sheetMeta() {
    return el('div', { class: 'sheet-meta' },
      metaLine('Поезд №', field('exit', { value: draft.exit ?? '', required: true, 'aria-label': 'Выход' })),
      metaLine('Выход в', field('startTime', { value: timeFieldText(draft.startTime), placeholder: '5.40', 'aria-label': 'Начало' })),
      metaLine('Время прибытия', field('endTime', { value: timeFieldText(draft.endTime), placeholder: '23.52', 'aria-label': 'Конец' })),
      metaLine('Пункт начала движения', field('startPoint', { value: draft.startPoint ?? '', 'aria-label': 'Пункт начала' })));
  }

  function noteField(rowIndex, row, label) {
    return field('', { class: 'row-note', value: row.note ?? '', dataset: { rowNote: String(rowIndex) }, 'aria-label': label });
  }

  function cellTd(rowIndex, cellIndex, cell, columnName) {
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
      unmarkMistyped(input);
    });
    input.addEventListener('change', () => remarkTyped(rowIndex, cellIndex, input.value));
    return td;
  }

  function rowCells(rowIndex, cells, firstColumn) {
    const columns = draft.table.columns;
    let column = firstColumn;
    return cells.map((cell, cellIndex) => {
      const td = cellTd(rowIndex, cellIndex, cell, columns[column]);
      column += Math.max(1, Number(cell?.span) || 1);
      return td;
    });
  }

  function gridRow(row, rowIndex) {
    const width = draft.table.columns.length;
    const tds = [];
    if (row.kind === 'banner') {
      tds.push(el('td', { class: 'banner', colSpan: Math.max(1, width) }, noteField(rowIndex, row, `Строка ${rowIndex + 1}, надпись`)));
    } else if (row.kind === 'handover') {
      const half = handoverNoteSpan(width);
      const mark = row.mark === 'change' ? 'mark-change' : row.mark === 'lunch' ? 'mark-lunch' : '';
      tds.push(el('td', { class: `note note-merge ${mark}`.trim(), colSpan: Math.max(1, half) },
        noteField(rowIndex, row, `Строка ${rowIndex + 1}, забирает вагон`)));
      tds.push(...rowCells(rowIndex, row.cells || [], half));
    } else {
      tds.push(...rowCells(rowIndex, row.cells || [], 0));
    }
    // No native tooltip: the click repaints the grid under the pointer, and the window's tooltip of
    // the button it removes would stay floating until the pointer moves.
    tds.push(el('td', { class: 'row-delete' },
      el('button', { type: 'button', 'aria-label': 'Удалить строку', onclick: () => deleteRow(rowIndex) }, '×')));
    return el('tr', { dataset: { row: String(rowIndex) } }, tds);
  }

  function grid() {
    const head = el('tr', {},
      draft.table.columns.map((column) => el('th', { scope: 'col' },
        el('span', { class: 'col-full' }, column),
        el('span', { class: 'col-short' }, shortName(column)))),
      el('th', { class: 'row-delete' }, el('span', { class: 'visually-hidden' }, 'Удаление')));
    return el('div', { class: 'grid-scroll' },
      el('table', { class: 'sheet-grid' },
        el('thead', {}, head),
        el('tbody', {}, draft.table.rows.map(gridRow))));
  }

  function bottomBar() {
    return el('div', { class: 'editor-bar editor-actions' },
      el('button', { type: 'button', onclick: addRow }, 'Добавить строку'),
      el('label', { class: 'fill-field' }, 'Ход, мин ',
        el('input', { type: 'number', name: 'running', min: 1, max: 180, step: 1, value: fill.running })),
      el('label', { class: 'fill-field' }, 'Стоянка, мин ',
        el('input', { type: 'number', name: 'standing', min: 0, max: 180, step: 1, value: fill.standing })),
      el('button', { type: 'button', onclick: fillEmpty }, 'Посчитать пустые'),
      el('button', { type: 'submit', class: 'primary' }, 'Сохранить на сайт'),
      el('button', { type: 'button', onclick: close }, 'Закрыть'));
  }

  function paintEditor() {
    const form = el('form', { id: 'schedule-form', class: 'sheet-editor', noValidate: true, onsubmit: save },
      el('div', { class: 'editor-bar', role: 'group', 'aria-label': 'Набор колонок' },
        COLUMN_SETS.map((set) => el('button', { type: 'button', onclick: () => changeColumns(set) }, set.label))),
      el('p', { class: 'legend' }, 'В ячейке: ',
        el('span', { class: 'sample mark-lunch' }, '* обед'), ' ',
        el('span', { class: 'sample mark-change' }, '! пересменка'),
        '. «отдаёт вагон…» сливает клетки до конца строки, «забирает вагон…» — левую половину.'),
      draft.warning ? el('p', { class: 'hint warning', role: 'status' }, String(draft.warning)) : null,
      el('div', { class: 'paper' }, sheetHead(), sheetMeta(), grid()),
      el('p', { class: 'error editor-error', role: 'alert', hidden: true }),
      bottomBar());
    editorEl.replaceChildren(form);
    editorEl.hidden = false;
  }

  function paintGrid() {
    editorEl.querySelector('.grid-scroll')?.replaceWith(grid());
    // The marks went with the old grid; the next save looks again.
    editorError('');
  }

  // ---- the editor: taking the fields back ----

  function form() {
    return editorEl.querySelector('#schedule-form');
  }

  function cellInputs() {
    return [...(form()?.querySelectorAll('input[data-cell]') || [])];
  }

  function typedOf(input) {
    return { row: Number(input.dataset.row), cell: Number(input.dataset.cell), text: input.value, shown: input.shownText, input };
  }

  function takeCells() {
    const root = form();
    if (!root || !draft) return;
    const typed = cellInputs().map(typedOf);
    const notes = [...root.querySelectorAll('input[data-row-note]')].map((input) => ({
      row: Number(input.dataset.rowNote),
      text: input.value,
    }));
    captureCells(draft, typed, notes);
  }

  function takeMeta() {
    const root = form();
    if (!root || !draft) return;
    const value = (name) => root.elements.namedItem(name)?.value;
    const group = root.elements.namedItem('group');
    readMeta(draft, {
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

  function takeFillTimes() {
    const root = form();
    if (!root) return;
    fill = { running: root.elements.namedItem('running').value, standing: root.elements.namedItem('standing').value };
  }

  function takeForm() {
    takeCells();
    takeMeta();
    takeFillTimes();
  }

  // ---- the editor: cells that look like a time but are none ----

  function editorError(message) {
    const line = editorEl.querySelector('.editor-error');
    if (!line) return;
    line.textContent = message;
    line.hidden = !message;
  }

  function unmarkMistyped(input) {
    if (input.getAttribute('aria-invalid') !== 'true') return;
    input.removeAttribute('aria-invalid');
    input.parentElement.classList.remove('cell-error');
    if (!editorEl.querySelector('input[aria-invalid="true"]')) editorError('');
  }

  // Marks every such cell and says so; false when there is none.
  function refuseMistyped() {
    const inputs = cellInputs();
    for (const input of inputs) unmarkMistyped(input);
    const bad = mistypedCells(inputs.map(typedOf));
    if (!bad.length) return false;
    for (const { input } of bad) {
      input.setAttribute('aria-invalid', 'true');
      input.parentElement.classList.add('cell-error');
    }
    editorError(mistypedMessage(bad.map((typed) => typed.text)));
    bad[0].input.focus();
    return true;
  }

  // ---- the editor: actions ----

  function remarkTyped(rowIndex, cellIndex, text) {
    const kind = remarkKind(text);
    if (!kind || !draft) return;
    takeCells();
    const row = draft.table.rows[rowIndex];
    if (!row || !Array.isArray(row.cells)) return;
    const width = draft.table.columns.length;
    draft.table.rows[rowIndex] = kind === 'pickup'
      ? mergePickup(row, cellIndex, text, width)
      : mergeGiveaway(row, cellIndex, text, width);
    paintGrid();
  }

  function addRow() {
    takeCells();
    draft.table.rows.push(emptyRow(draft.table.columns.length));
    paintGrid();
  }

  function deleteRow(rowIndex) {
    if (draft.table.rows.length < 2) return;
    takeCells();
    draft.table.rows.splice(rowIndex, 1);
    paintGrid();
  }

  function changeColumns(set) {
    takeCells();
    if (gridHasContent(draft) && !window.confirm('Заменить остановки и очистить ячейки?')) return;
    if (set.key === 'r13') {
      const route = form().elements.namedItem('route');
      route.value = '13';
      if (!String(draft.route ?? '').trim()) draft.route = '13';
    }
    takeMeta();
    takeFillTimes();
    draft.table.columns = [...set.columns];
    draft.table.rows = Array.from({ length: EMPTY_ROWS }, () => emptyRow(set.columns.length));
    paintEditor();
  }

  function fillEmpty() {
    takeCells();
    takeMeta();
    takeFillTimes();
    const error = fillEmptyCells(draft, fill.running, fill.standing);
    if (error) {
      showError(error);
      return;
    }
    showError('');
    paintGrid();
  }

  async function save(event) {
    event.preventDefault();
    const root = form();
    const exit = root.elements.namedItem('exit');
    if (!exit.value.trim()) {
      exit.value = '';
      exit.reportValidity();
      return;
    }
    if (refuseMistyped()) return;
    takeForm();
    showError('');
    const saving = draft;
    const submit = root.querySelector('button[type="submit"]');
    submit.disabled = true;
    try {
      const answer = await api('schedules.php', { method: 'POST', body: JSON.stringify(draftForSave(saving)) });
      if (draft !== saving) return;
      if (answer && answer.warning) {
        // Saved, but the map keeps the previous timeline: the editor stays open to say so.
        draft = answer.schedule ? normalizeDraft(answer.schedule) : saving;
        if (!hasId(draft) && answer.id !== undefined) draft.id = answer.id;
        draft.warning = String(answer.warning);
        paintEditor();
      } else {
        close();
        showSaved(`Сохранено: выход ${listLabel(saving)}.`);
      }
      await reloadList();
    } catch (error) {
      showError(error.message);
    } finally {
      submit.disabled = false;
    }
  }

  function close() {
    draft = null;
    openSeq += 1;
    editorEl.hidden = true;
    editorEl.replaceChildren();
    showError('');
  }

  newButton.addEventListener('click', newSheet);

  return { load, close };
}
