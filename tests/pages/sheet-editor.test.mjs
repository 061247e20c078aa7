import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  LM2_COLUMNS, CHEK_COLUMNS, R13_COLUMNS, RUNNING_ERROR, STANDING_ERROR,
  routeOf, draftIsRoute13, isTerminal, shortName, listSections, draftFromBlank, draftForSave, normalizeDraft,
  gridHasContent, remarkKind, liveCellClasses, cellClasses, typedCell, captureCells,
  mergeGiveaway, mergePickup, fillEmptyCells, addDutyMinutes, readMeta,
} from '../../web/admin/sheet-rules.js';

const t = (time) => ({ time });
const stand = (arrive, leave) => ({ arrive, leave });
const E = { empty: true };
const eightTimes = () => ({ cells: ['06:00', '06:10', '06:20', '06:30', '06:40', '06:50', '07:00', '07:10'].map(t) });

test('routeOf and draftIsRoute13', () => {
  for (const [route, kind] of [['13', '13'], [' 13 ', '13'], ['ЛМ-2', 'ЛМ-2'], ['ЛМ', 'ЛМ'], ['213', 'ЛМ-2'], ['', 'ЛМ'], [undefined, 'ЛМ'], ['13а', 'ЛМ']]) {
    assert.equal(routeOf(route), kind, `route ${route}`);
  }
  const cases = [
    [{ route: '13', table: { columns: LM2_COLUMNS } }, true],
    [{ route: ' 13', table: { columns: [] } }, true],
    [{ route: '', table: { columns: R13_COLUMNS } }, true],
    [{ route: 'ЛМ', table: { columns: ['УЛ. А. МАТРОСОВА'] } }, true],
    [{ route: 'ЛМ-2', table: { columns: LM2_COLUMNS } }, false],
    [{ route: 'ЛМ', table: { columns: CHEK_COLUMNS } }, false],
    [{}, false],
  ];
  for (const [draft, expected] of cases) assert.equal(draftIsRoute13(draft), expected, JSON.stringify(draft));
});

test('terminal columns and short names', () => {
  assert.deepEqual(LM2_COLUMNS.map(isTerminal), [true, false, false, false, true, false, false, false]);
  assert.deepEqual(CHEK_COLUMNS.map(isTerminal), [true, false, false, false, true, false, false, false]);
  assert.deepEqual(R13_COLUMNS.map(isTerminal), [true, false, false, true, false, false]);
  assert.deepEqual(LM2_COLUMNS.map(shortName), ['Ельш.', 'Пион.', 'Дв. сп.', 'Монол.', 'ВГТЗ', 'Монол.', 'Дв. сп.', 'Ленина']);
});

test('mergeGiveaway: the typed cell covers the rest of the row', () => {
  const merged = mergeGiveaway(eightTimes(), 5, 'отдаёт вагон 207 поезду', 8);
  assert.deepEqual(merged, {
    cells: [...eightTimes().cells.slice(0, 5), { note: 'отдаёт вагон 207 поезду', span: 3, mark: 'lunch' }],
  });
  const cases = [
    // index, text, expected last cell
    [0, 'отдает вагон 209п', { note: 'отдает вагон 209п', span: 8, mark: 'lunch' }],
    [7, '!отдаёт вагон 205', { note: 'отдаёт вагон 205', span: 1, mark: 'change' }],
  ];
  for (const [index, text, last] of cases) {
    const row = mergeGiveaway(eightTimes(), index, text, 8);
    assert.equal(row.cells.length, index + 1);
    assert.deepEqual(row.cells.at(-1), last);
  }
  const handover = { kind: 'handover', mark: 'lunch', note: 'забирает вагон у 915 поезда', cells: [t('10:00'), E, E, E] };
  assert.deepEqual(mergeGiveaway(handover, 1, 'отдаёт вагон 916', 8),
    { cells: [t('10:00'), { note: 'отдаёт вагон 916', span: 7, mark: 'lunch' }] });
});

test('mergePickup: the remark takes the left half, the right half keeps its cells', () => {
  const old = eightTimes().cells;
  const first = mergePickup(eightTimes(), 0, 'забирает вагон у 205 поезда', 8);
  assert.deepEqual(first, { kind: 'handover', mark: 'lunch', note: 'забирает вагон у 205 поезда', cells: old.slice(4) });
  const seventh = mergePickup(eightTimes(), 6, 'забирает вагон у 205 поезда', 8);
  assert.deepEqual(seventh.cells, [old[7], E, E, E]);
  assert.equal(mergePickup(eightTimes(), 3, '!Забирает вагон', 8).mark, 'change');
  const r13 = mergePickup({ cells: R13_COLUMNS.map((_, i) => t(`08:0${i}`)) }, 1, 'забирает вагон', 6);
  assert.deepEqual(r13.cells, [t('08:03'), t('08:04'), t('08:05')]);
  // A row shorter than the sheet is padded to the right half's width.
  assert.deepEqual(mergePickup({ cells: [E, E] }, 0, 'забирает вагон', 8).cells, [E, E, E, E]);
});

test('remark texts and the classes of typed cells', () => {
  for (const [text, kind] of [
    ['отдаёт вагон 207 поезду', 'giveaway'], ['Отдает   вагон', 'giveaway'], ['*ОТДАЁТ ВАГОН', 'giveaway'],
    ['забирает вагон у 205 поезда', 'pickup'], ['ЗАБИРАЕТ\tвагон', 'pickup'],
    ['забираетвагон', null], ['отдаёт', null], ['6.06:12', null], ['', null],
  ]) assert.equal(remarkKind(text), kind, text);
  assert.deepEqual(liveCellClasses('  '), ['empty']);
  assert.deepEqual(liveCellClasses('*9.19:29'), ['mark-lunch']);
  assert.deepEqual(liveCellClasses('!14.46'), ['mark-change']);
  assert.deepEqual(liveCellClasses('5.40'), []);
  assert.deepEqual(cellClasses({ empty: true }, ''), ['empty']);
  assert.deepEqual(cellClasses({ note: 'отдаёт вагон', span: 3, mark: 'lunch' }, 'отдаёт вагон'), ['note', 'note-merge', 'mark-lunch']);
  assert.deepEqual(cellClasses({ arrive: '14:46', leave: '14:51', mark: 'change' }, '!14.46:51'), ['mark-change']);
});

test('captureCells: typed cells replace theirs, untouched ones stay exactly', () => {
  const draft = normalizeDraft({
    table: {
      columns: LM2_COLUMNS,
      rows: [
        { cells: [{ empty: true, note: '—' }, t('06:00'), E, E, E, { note: 'отдаёт вагон', span: 3, mark: 'lunch' }] },
        { kind: 'banner', note: 'old', mark: 'change' },
        { cells: [E, E, E, E, E, { empty: true, span: 3, mark: 'lunch' }] },
      ],
    },
  });
  captureCells(draft, [
    { row: 0, cell: 0, text: '', shown: '' },
    { row: 0, cell: 1, text: '*6.01', shown: '6.00' },
    { row: 0, cell: 5, text: 'отдаёт вагон 209п', shown: 'отдаёт вагон' },
    { row: 0, cell: 9, text: '7.00', shown: '' },
    { row: 2, cell: 5, text: '', shown: '' },
    { row: 7, cell: 0, text: '7.00', shown: '' },
  ], [{ row: 1, text: '  смена на остановке ' }]);
  assert.deepEqual(draft.table.rows, [
    { cells: [{ empty: true, note: '—' }, { time: '06:01', mark: 'lunch' }, E, E, E, { note: 'отдаёт вагон 209п', span: 3 }] },
    { kind: 'banner', note: 'смена на остановке', mark: 'change' },
    { cells: [E, E, E, E, E, { empty: true, span: 3, mark: 'lunch' }] },
  ]);
  // A merged cell emptied by hand keeps its width; a time typed over it is one stop.
  assert.deepEqual(typedCell({ note: 'x', span: 3 }, '', 'x'), { empty: true, span: 3 });
  assert.deepEqual(typedCell({ note: 'x', span: 3 }, '5.40', 'x'), { time: '05:40' });
});

function fillDraft(rows, columns = LM2_COLUMNS) {
  return normalizeDraft({ route: 'ЛМ-2', table: { columns, rows } });
}

test('fill: passing stops get running time, terminals a stand', () => {
  const draft = fillDraft([
    { cells: [stand('05:47', '05:53'), E, E, t('06:09'), E, E, { note: 'Через 14 гимназия' }, E] },
    { cells: [E, E, t('07:00'), E, E, E, E, E] },
    { kind: 'banner', note: 'смена' },
    { kind: 'handover', note: 'забирает вагон', mark: 'lunch', cells: [t('08:00'), E, E, E] },
    { cells: [t('23:50'), E, E, E, E, E, { empty: true, span: 2, mark: 'lunch' }] },
  ]);
  assert.equal(fillEmptyCells(draft, 8, 6), '');
  assert.deepEqual(draft.table.rows, [
    { cells: [stand('05:47', '05:53'), t('06:01'), t('06:09'), t('06:09'), stand('06:17', '06:23'), t('06:31'), { note: 'Через 14 гимназия' }, t('06:39')] },
    { cells: [E, E, t('07:00'), t('07:08'), stand('07:16', '07:22'), t('07:30'), t('07:38'), t('07:46')] },
    { kind: 'banner', note: 'смена' },
    { kind: 'handover', note: 'забирает вагон', mark: 'lunch', cells: [t('08:00'), E, E, E] },
    // After midnight the duty day goes on (24:06), and a merged empty cell is left alone.
    { cells: [t('23:50'), t('23:58'), t('24:06'), t('24:14'), stand('24:22', '24:28'), t('24:36'), { empty: true, span: 2, mark: 'lunch' }] },
  ]);
});

test('fill: times out of range change nothing', () => {
  const rows = [{ cells: [t('05:00'), E, E, E, E, E, E, E] }];
  for (const [running, standing, error] of [
    [0, 6, RUNNING_ERROR], [181, 6, RUNNING_ERROR], ['', 6, RUNNING_ERROR], ['abc', 6, RUNNING_ERROR], [2.5, 6, RUNNING_ERROR],
    [8, -1, STANDING_ERROR], [8, 181, STANDING_ERROR], [8, '', STANDING_ERROR],
  ]) {
    const draft = fillDraft(structuredClone(rows));
    assert.equal(fillEmptyCells(draft, running, standing), error, `${running}/${standing}`);
    assert.deepEqual(draft.table.rows, rows);
  }
  const edge = fillDraft(structuredClone(rows));
  assert.equal(fillEmptyCells(edge, '180', '0'), '');
  assert.deepEqual(edge.table.rows[0].cells.slice(0, 2), [t('05:00'), t('08:00')]);
});

test('addDutyMinutes keeps the small hours of the duty day', () => {
  for (const [clock, amount, result] of [['05:53', 8, '06:01'], ['23:58', 8, '24:06'], ['24:02', 0, '24:02'], ['29:55', 8, '06:03']]) {
    assert.equal(addDutyMinutes(clock, amount), result);
  }
});

test('readMeta: header fields and the day rules', () => {
  const fields = { exit: ' 904н ', route: ' 13 ', depot: ' Депо № 5 ', startTime: '04:42, 16:11', endTime: ' 07:54 ', startPoint: ' А ', validFrom: '2026-04-01', group: 'weekends' };
  const cases = [
    // draft, fields, split, expected group and dayType
    [{ id: 'weekdays-r13-904n', group: 'weekdays', dayType: 'Единое' }, { ...fields, group: undefined }, false, 'weekdays', 'Единое'],
    [{}, fields, false, 'weekdays', 'Единое'],
    [{}, fields, true, 'weekends', 'Выходные'],
    [{ id: 'weekdays-r13-208', group: 'weekdays' }, fields, true, 'weekdays', 'Будни'],
    [{}, { ...fields, route: 'ЛМ-2', group: 'weekdays' }, false, 'weekdays', 'Будни'],
    [{ id: 'weekends-203', group: 'weekends', dayType: 'С–В дни' }, { ...fields, route: 'ЛМ-2', group: 'weekdays' }, false, 'weekends', 'Выходные'],
  ];
  for (const [draft, given, split, group, dayType] of cases) {
    const result = readMeta(normalizeDraft(draft), given, split);
    assert.deepEqual([result.group, result.dayType], [group, dayType], JSON.stringify([draft, split]));
    assert.deepEqual([result.exit, result.depot, result.startTime, result.endTime, result.startPoint, result.validFrom],
      ['904н', 'Депо № 5', '04:42, 16:11', '07:54', 'А', '2026-04-01']);
  }
  // A two-part list is kept while its text is not changed.
  const relief = normalizeDraft({ id: 'weekdays-902', group: 'weekdays', startTime: ['07:11', '16:16'], endTime: ['12:00', '20:00'] });
  readMeta(relief, { ...fields, route: 'ЛМ', startTime: '07:11, 16:16', endTime: '12:00, 21:00' }, false);
  assert.deepEqual([relief.startTime, relief.endTime], [['07:11', '16:16'], '12:00, 21:00']);
});

test('the sheet list sections', () => {
  const item = (id, route, group) => ({ id, label: `Выход ${id}`, route, group });
  const sheets = [
    item('a', 'ЛМ', 'weekdays'), item('b', 'ЛМ-2', 'weekends'), item('c', 'ЛМ-2', 'weekdays'),
    item('d', '13', 'weekdays'), item('e', '13', 'weekends'), item('f', 'ЛМ', 'holidays'),
  ];
  const titles = (sections) => sections.map((s) => [s.title, s.items.map((i) => i.id)]);
  assert.deepEqual(titles(listSections(sheets, false)), [
    ['ЛМ-2 · Будни', ['c']], ['ЛМ-2 · Выходные', ['b']], ['ЛМ · Будни', ['a']], ['13 · Выходы', ['d', 'e']], ['Остальные', ['f']],
  ]);
  assert.deepEqual(titles(listSections(sheets, true)), [
    ['ЛМ-2 · Будни', ['c']], ['ЛМ-2 · Выходные', ['b']], ['ЛМ · Будни', ['a']], ['13 · Будни', ['d']], ['13 · Выходные', ['e']], ['Остальные', ['f']],
  ]);
  // Route-13 sections stay even when empty.
  assert.deepEqual(titles(listSections([item('c', 'ЛМ-2', 'weekdays')], true)), [['ЛМ-2 · Будни', ['c']], ['13 · Будни', []], ['13 · Выходные', []]]);
});

test('new sheets, saving and the content check', () => {
  const blank = draftFromBlank({ route: '', group: 'weekdays', extra: { keep: 1 } });
  assert.deepEqual(blank.table.columns, LM2_COLUMNS);
  assert.equal(blank.table.rows.length, 8);
  assert.ok(blank.table.rows.every((row) => row.cells.length === 8 && row.cells.every((c) => c.empty)));
  assert.equal(draftFromBlank({ table: { columns: R13_COLUMNS, rows: [{ kind: 'banner', note: 'x' }] } }).table.rows.length, 8);
  assert.equal(draftFromBlank({ id: 'weekdays-1', table: { columns: R13_COLUMNS, rows: [] } }).table.rows.length, 0);
  assert.equal(gridHasContent(blank), false);

  const saved = draftForSave({ ...blank, warning: 'old events kept' });
  assert.equal('warning' in saved, false);
  assert.deepEqual(saved.extra, { keep: 1 });

  for (const [row, expected] of [
    [{ kind: 'banner', note: ' ' }, false], [{ kind: 'banner', note: 'x' }, true],
    [{ cells: [{ empty: true, note: '—' }] }, false], [{ cells: [{ note: 'x' }] }, true], [{ cells: [t('05:00')] }, true],
  ]) assert.equal(gridHasContent(normalizeDraft({ table: { columns: ['x'], rows: [row] } })), expected, JSON.stringify(row));
});
