// Builds every timetable document from duties.txt. Pure: returns a map from
// the path under web/data/ to the file's text; generate.mjs writes them.

import { readFileSync } from 'node:fs';
import { DEPOT_LINE, DEPOT_R13, LINE } from './network.mjs';
import { formatJson } from './format.mjs';
import { walkDuty, hhmm } from './sheet.mjs';

const HERE = new URL('.', import.meta.url);

export const GROUPS = [
  { id: 'weekdays', label: 'Будни' },
  { id: 'weekends', label: 'Выходные' },
];
const VALID_FROM = { weekdays: '2026-03-23', weekends: '2026-03-28', r13: '2026-03-23' };
const DEFAULT_ID = 'weekdays-203';

function dayType(group, route) {
  if (route === '13') return 'Единое';
  if (group === 'weekdays') return 'Будни';
  return route === 'ЛМ-2' ? 'С–В дни' : 'Выходной';
}

// Latin spelling of an exit for ids and file names.
function fileBase(exit, route, lm2Twin) {
  const latin = exit.replace(/н/g, 'n').replace(/п/g, 'p');
  if (route === '13') return `r13-${latin}`;
  return lm2Twin ? `${latin}-lm2` : latin;
}

// duties.txt: "group route exit point | plan" per duty, "group lunches" for
// the lunch summary's place in the menu; "#" starts a comment; a line
// starting with blanks continues the plan of the line above.
export function readDuties(text = readFileSync(new URL('duties.txt', HERE), 'utf8')) {
  const entries = [];
  for (const raw of text.split('\n')) {
    const line = raw.replace(/#.*$/, '').trimEnd();
    if (!line.trim()) continue;
    if (/^\s/.test(line)) {
      const last = entries[entries.length - 1];
      if (!last?.plan) throw new Error(`continuation without a duty: ${line.trim()}`);
      last.plan += ` ${line.trim()}`;
      continue;
    }
    const [head, plan] = line.split('|');
    const [group, route, exit, ...point] = head.trim().split(/\s+/);
    if (route === 'lunches') {
      entries.push({ group, lunches: true });
      continue;
    }
    entries.push({ group, route, exit, startPoint: point.join(' '), plan: plan.trim() });
  }
  return entries;
}

function endModes(duty) {
  if (duty.route === '13') return duty.exit === '904н' ? ['off', 'hidden'] : ['off'];
  return duty.relief ? ['hidden'] : ['off'];
}

function timesField(parts, key, asText) {
  const list = parts.map((p) => hhmm(p[key]));
  if (list.length === 1) return list[0];
  return asText ? list.join(', ') : list;
}

function sheetFile(entry, walked) {
  const night = entry.exit === '904н';
  const sheet = {
    id: entry.id,
    exit: entry.exit,
    route: entry.route,
    depot: entry.route === '13' ? DEPOT_R13 : DEPOT_LINE,
    dayType: dayType(entry.group, entry.route),
    validFrom: VALID_FROM[entry.route === '13' ? 'r13' : entry.group],
  };
  if (entry.relief) sheet.relief = true;
  sheet.startTime = timesField(walked.parts, 'start', night);
  sheet.endTime = timesField(walked.parts, 'end', night);
  sheet.startPoint = entry.startPoint;
  sheet.table = { columns: walked.columns, rows: walked.rows };
  sheet.events = walked.events;
  return sheet;
}

// Lunch notation of the drivers: arrival/departure-return.
function lunchText(l) {
  const two = (m) => hhmm(m).replace(':', '.');
  const one = (m) => `${Math.floor(m / 60)}.${String(m % 60).padStart(2, '0')}`;
  const text = `${two(l.arr)}/${one(l.printed)}-${two(l.resume)}`;
  return l.relieved ? { text, mark: true } : text;
}

function lunchSheet(group, entries) {
  const line = (route) => entries.filter((e) => e.group === group && e.route === route && !e.relief && e.walked.lunches.length);
  const byTime = (list) => [...list].sort((a, b) => a.at - b.at || a.exit.localeCompare(b.exit));
  const lm2 = line('ЛМ-2');
  // Drivers of the first shift eat before the change, the second after it.
  const split = (e, second) => {
    const change = e.walked.changeAt ?? Infinity;
    return e.walked.lunches.filter((l) => (second ? l.arr > change : l.arr < change));
  };
  const first = byTime(lm2.flatMap((e) => split(e, false).map((l) => ({ exit: e.exit, at: l.arr, cell: lunchText(l) }))));
  const second = byTime(lm2.flatMap((e) => split(e, true).map((l) => ({ exit: e.exit, at: l.arr, cell: lunchText(l) }))));
  const lm2Rows = [];
  for (let i = 0; i < Math.max(first.length, second.length); i += 1) {
    lm2Rows.push([first[i]?.exit ?? '', first[i]?.cell ?? '', second[i]?.exit ?? '', second[i]?.cell ?? '']);
  }
  const lmRows = [...line('ЛМ')]
    .sort((a, b) => a.walked.lunches[0].arr - b.walked.lunches[0].arr)
    .map((e) => [e.exit, lunchText(e.walked.lunches[0]), e.walked.lunches[1] ? lunchText(e.walked.lunches[1]) : '']);
  return {
    id: `${group}-lunches`,
    exit: 'Обеды',
    route: 'заметка',
    note: true,
    depot: DEPOT_LINE,
    dayType: group === 'weekdays' ? 'Будни' : 'Суббота–воскресенье',
    validFrom: '',
    startTime: '',
    endTime: '',
    startPoint: '',
    sections: [
      { title: 'Обеды ЛМ-2', columns: ['Выход', '1 смена', 'Выход', '2 смена'], rows: lm2Rows },
      { title: 'Обеды ЛМ', columns: ['Выход', 'Первый обед', 'Второй обед'], rows: lmRows },
    ],
    table: { columns: ['Заметка'], rows: [{ kind: 'banner', note: 'Обеды ЛМ и ЛМ-2. Лист только для чтения.' }] },
    events: [],
  };
}

// A relief driver takes the tram of one exit when its driver goes to lunch
// and brings a tram to another exit whose driver comes back: the times on
// both sheets must agree.
function checkHandovers(duties) {
  const find = (group, exit) => duties.find((d) => d.group === group && d.route !== '13' && d.exit === exit);
  for (const relief of duties) {
    for (const h of relief.walked.handovers) {
      const other = find(relief.group, h.exit);
      const where = `${relief.group} ${relief.exit} ${h.kind} ${h.exit} at ${hhmm(h.t)}`;
      if (!other) throw new Error(`${where}: no such exit`);
      const ok = h.kind === 'take'
        ? other.walked.lunches.some((l) => l.give === relief.exit && l.printed === h.t)
        : other.walked.lunches.some((l) => l.take === relief.exit.replace(/п$/, '') && l.resume >= h.t && l.resume <= h.t + 10);
      if (!ok) throw new Error(`${where}: the other sheet's lunch does not match`);
    }
  }
}

export function buildAll(entries = readDuties()) {
  const twins = new Set(entries.filter((e) => e.route === 'ЛМ').map((e) => `${e.group}/${e.exit}`));
  for (const e of entries) {
    if (e.lunches) {
      e.base = 'lunches';
    } else {
      e.relief = e.route !== '13' && /^9\d\d/.test(e.exit);
      e.base = fileBase(e.exit, e.route, e.route === 'ЛМ-2' && twins.has(`${e.group}/${e.exit}`));
    }
    e.id = `${e.group}-${e.base}`;
    e.file = `${e.group}/${e.base}.json`;
  }
  const seen = new Set();
  for (const e of entries) {
    if (seen.has(e.id)) throw new Error(`duplicate sheet ${e.id}`);
    seen.add(e.id);
  }
  const duties = entries.filter((e) => !e.lunches);
  for (const e of duties) {
    e.walked = walkDuty({ ...e, endModes: endModes(e) });
    const change = e.walked.events.find((ev) => ev.mode === 'change');
    if (change) e.walked.changeAt = Number(change.t.slice(0, 2)) * 60 + Number(change.t.slice(3));
  }

  checkHandovers(duties);

  const files = new Map();
  for (const e of entries) {
    const sheet = e.lunches ? lunchSheet(e.group, duties) : sheetFile(e, e.walked);
    files.set(e.file, formatJson(sheet));
  }
  const catalog = {
    defaultId: DEFAULT_ID,
    groups: GROUPS,
    schedules: entries.map((e) => ({
      id: e.id,
      group: e.group,
      exit: e.lunches ? 'Обеды' : e.exit,
      file: e.file,
      label: e.lunches ? 'Обеды' : `Выход ${e.exit}`,
    })),
  };
  files.set('index.json', formatJson(catalog));
  // Edited by hand, but kept in the one layout of every document.
  files.set('stops.json', formatJson(LINE));
  return new Map([...files.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}
