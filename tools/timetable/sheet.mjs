// Builds one sheet (paper table and movement events together) from a duty
// description. Both halves come from the same walk along the route, so every
// printed time has its event and the extra events (depot, detour, lunch in
// the depot) are added in one place.

import { LINE_COLUMNS, R13_COLUMNS, runMinutes } from './network.mjs';

export function toMin(text) {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text);
  if (!m) throw new Error(`bad time ${text}`);
  return Number(m[1]) * 60 + Number(m[2]);
}

export function hhmm(min) {
  return `${String(Math.floor(min / 60)).padStart(2, '0')}:${String(min % 60).padStart(2, '0')}`;
}

// The rows of the paper sheet, filled column by column: a cell in a column
// at or left of the last one filled starts a new row.
class TableBuilder {
  constructor(columns) {
    this.columns = columns;
    this.rows = [];
    this.row = null;
    this.last = -1;
  }

  put(col, cell) {
    if (this.row && col <= this.last) this.close();
    if (!this.row) this.row = { cells: [] };
    for (let c = this.last + 1; c < col; c += 1) this.row.cells.push({ empty: true });
    this.row.cells.push(cell);
    this.last = col;
  }

  // Ends the current row; the columns left over are covered by `trailer`
  // (an empty cell when none is given).
  close(trailer) {
    if (!this.row) return;
    const rest = this.columns.length - 1 - this.last;
    if (rest > 0) {
      const cell = { ...(trailer ?? { empty: true }) };
      const { mark } = cell;
      delete cell.mark;
      if (rest >= 2) cell.span = rest;
      if (mark) cell.mark = mark;
      this.row.cells.push(cell);
    }
    this.rows.push(this.row);
    this.row = null;
    this.last = -1;
  }

  banner(note, mark) {
    this.close();
    this.rows.push(mark ? { kind: 'banner', note, mark } : { kind: 'banner', note });
  }

  // The tram is taken over at the right half of the row.
  handover(note, mark) {
    this.close();
    this.row = { kind: 'handover', mark, note, cells: [] };
    this.last = this.columns.length / 2 - 1;
  }

  separator() {
    this.close();
    this.rows.push({ cells: [{ note: '---', span: this.columns.length }] });
  }
}

// Where each timed point of a route sits: [stop, column].
const LINE_UP = [['pionerskaya', 1], ['dvorec', 2], ['monolit', 3], ['vgtz', 4]];
const LINE_DOWN = (bottom) => [['monolit', 5], ['dvorec', 6], ['lenin', 7], [bottom, 0]];
const R13_OUT = [['triumfalnaya', 1], ['metallurgov', 2], ['stmonolit', 3]];
const R13_BACK = [['metallurgov', 4], ['triumfalnaya', 5], ['matrosova', 0]];

class Walker {
  constructor(duty) {
    this.duty = duty;
    this.route = duty.route;
    this.r13 = duty.route === '13';
    this.bottom = duty.route === 'ЛМ' ? 'chekistov' : 'elshanka';
    this.table = new TableBuilder(this.r13 ? R13_COLUMNS : LINE_COLUMNS[duty.route]);
    this.events = [];
    this.parts = [];
    this.lunches = [];
    this.handovers = []; // trams taken from and given to other exits
    this.at = null; // {stop, col, arr}: standing at a terminal, not yet left
  }

  run(from, to, departMin) {
    // Route 13 keeps one timetable for every day, the weekday one.
    return runMinutes(this.route, from, to, departMin, this.r13 ? 'weekdays' : this.duty.group);
  }

  fail(message) {
    throw new Error(`${this.duty.group} ${this.duty.exit}: ${message}`);
  }

  event(t, stop, mode = 'run') {
    const last = this.events[this.events.length - 1];
    if (last && toMin(last.t) > t) this.fail(`time goes back at ${hhmm(t)} ${stop}`);
    this.events.push({ t: hhmm(t), stop, mode });
  }

  timed(t, stop, col, mode = 'run') {
    this.table.put(col, { time: hhmm(t) });
    this.event(t, stop, mode);
  }

  // Runs through the points, leaving at `t`; the last point is a terminal
  // where the tram arrives and stays until the next step says otherwise.
  runThrough(from, t, points) {
    let prev = from;
    points.forEach(([stop, col], i) => {
      t += this.run(prev, stop, t);
      prev = stop;
      if (i === points.length - 1) this.at = { stop, col, arr: t };
      else this.timed(t, stop, col);
    });
  }

  need(stops) {
    if (!this.at || !stops.includes(this.at.stop)) this.fail(`not at ${stops.join('/')} here`);
  }

  // A stand of `spec` minutes (or until "@HH:MM") at the current terminal,
  // printed as one cell; returns the departure.
  leave(spec, mark) {
    const { stop, col, arr } = this.at;
    const dep = spec.startsWith('@') ? toMin(spec.slice(1)) : arr + Number(spec);
    if (Number.isNaN(dep) || dep < arr) this.fail(`leaves ${stop} at ${hhmm(dep)} before arriving at ${hhmm(arr)}`);
    if (dep === arr) {
      this.timed(arr, stop, col);
    } else {
      this.table.put(col, mark ? { arrive: hhmm(arr), leave: hhmm(dep), mark } : { arrive: hhmm(arr), leave: hhmm(dep) });
      this.event(arr, stop, mark ?? 'run');
      this.event(dep, stop);
    }
    this.at = null;
    return dep;
  }

  // Leaves the terminal towards the other end.
  onward(stop, dep) {
    if (this.r13) this.runThrough(stop, dep, stop === 'matrosova' ? R13_OUT : R13_BACK);
    else this.runThrough(stop, dep, stop === 'vgtz' ? LINE_DOWN(this.bottom) : LINE_UP);
  }

  startPart(t, separate = true) {
    if (this.at || this.open) this.fail('a part starts before the previous one ended');
    if (this.parts.length && separate) this.table.separator();
    this.open = { start: t };
  }

  endPart(t, stop) {
    const mode = this.duty.endModes[this.parts.length] ?? this.duty.endModes.at(-1);
    this.event(t, stop, mode);
    this.parts.push({ start: this.open.start, end: t });
    this.open = null;
  }

  out(time, where) {
    const t = toMin(time);
    this.startPart(t);
    this.event(t, 'depot');
    if (this.r13) {
      if (where === 'M') {
        this.at = { stop: 'matrosova', col: 0, arr: t + this.run('depot', 'triumfalnaya', t) + this.run('triumfalnaya', 'matrosova', t) };
      } else if (where === 'S') {
        this.runThrough('depot', t, R13_OUT);
      } else this.fail(`unknown pull-out ${where}`);
      return;
    }
    if (where === 'monolit') {
      this.table.put(2, { note: 'из депо на Монолит' });
      this.runThrough('depot', t, [['monolit', 3], ['vgtz', 4]]);
    } else if (where === 'gym') {
      this.table.put(2, { note: 'Через 14 гимназия' });
      this.table.put(3, { empty: true });
      const g = t + this.run('depot', 'gymnasium', t);
      this.event(g, 'gymnasium');
      this.at = { stop: 'vgtz', col: 4, arr: g + this.run('gymnasium', 'vgtz', g) };
    } else if (where === 'down') {
      this.runThrough('depot', t, [['monolit', 5], ['dvorec', 6], ['lenin', 7], [this.bottom, 0]]);
    } else this.fail(`unknown pull-out ${where}`);
  }

  // Stand, then on to the other terminal.
  stand(spec) {
    if (!this.at) this.fail('no terminal to stand at');
    const stop = this.at.stop;
    this.onward(stop, this.leave(spec));
  }

  expect(time) {
    if (!this.at || this.at.arr !== toMin(time)) this.fail(`expected arrival ${time}, got ${this.at ? hhmm(this.at.arr) : 'none'}`);
  }

  // Line routes: lunch at ВГТЗ. The printed stand ends when the tram leaves
  // with another driver; the driver resumes at `resume`.
  lunchLine(leaveSpec, resumeSpec, opts) {
    this.need(['vgtz']);
    const { arr } = this.at;
    const at = (s) => (s.includes(':') ? toMin(s) : arr + Number(s));
    const printed = at(leaveSpec);
    const resume = at(resumeSpec);
    if (!(printed > arr && resume > printed)) this.fail(`bad lunch at ${hhmm(arr)}`);
    this.table.put(4, { arrive: hhmm(arr), leave: hhmm(printed), mark: 'lunch' });
    this.event(arr, 'vgtz', 'lunch');
    this.table.close(opts.give ? { note: `отдаёт вагон ${opts.give}`, mark: 'lunch' } : { empty: true, mark: 'lunch' });
    if (opts.take) this.table.handover(`забирает вагон у ${opts.take} поезда`, 'lunch');
    this.at = null;
    this.timed(resume, 'vgtz', 4);
    this.lunches.push({ arr, printed, resume, give: opts.give, take: opts.take, relieved: Boolean(opts.give || opts.take) });
    this.onward('vgtz', resume);
  }

  // Route 13: from ул. Матросова into the depot for lunch and back out
  // towards стадион Монолит.
  lunchR13(standSpec, minutes) {
    this.need(['matrosova']);
    const dep = this.leave(standSpec);
    const tri = dep + this.run('matrosova', 'triumfalnaya', dep);
    this.timed(tri, 'triumfalnaya', 1);
    const inDepot = tri + this.run('triumfalnaya', 'depot', tri);
    const outDepot = inDepot + Number(minutes);
    this.table.put(3, { arrive: hhmm(inDepot), leave: hhmm(outDepot), mark: 'lunch' });
    this.event(inDepot, 'depot', 'lunch');
    this.event(outDepot, 'depot');
    this.table.close({ note: 'обед в депо', mark: 'lunch' });
    this.lunches.push({ arr: inDepot, printed: outDepot, resume: outDepot, relieved: false });
    this.runThrough('depot', outDepot, R13_OUT);
  }

  change(args) {
    if (this.r13) {
      // Stand at стадион Монолит, back to ул. Триумфальная, new driver there.
      this.need(['stmonolit']);
      const dep = this.leave(args[0]);
      const met = dep + this.run('stmonolit', 'metallurgov', dep);
      this.timed(met, 'metallurgov', 4);
      const arr = met + this.run('metallurgov', 'triumfalnaya', met);
      this.at = { stop: 'triumfalnaya', col: 5, arr };
      if (args[2]) this.expect(args[2]);
      const go = this.leave(args[1], 'change');
      this.table.banner('смена на остановке', 'change');
      this.runThrough('triumfalnaya', go, [['matrosova', 0]]);
      return;
    }
    this.need(['vgtz']);
    this.onward('vgtz', this.leave(args[0], 'change'));
  }

  pullIn(spec = '0') {
    if (!this.at) this.fail('nothing to pull in');
    const from = this.at.stop;
    let t = this.leave(spec);
    const via = this.r13
      ? (from === 'matrosova' ? [['triumfalnaya', 1]] : [['metallurgov', 4], ['triumfalnaya', 5]])
      : (from === 'vgtz' ? [['monolit', 5]] : [['pionerskaya', 1], ['dvorec', 2], ['monolit', 3]]);
    let prev = from;
    for (const [stop, col] of via) {
      t += this.run(prev, stop, t);
      this.timed(t, stop, col);
      prev = stop;
    }
    t += this.run(prev, 'depot', t);
    if (this.table.last < this.table.columns.length - 1) this.table.close({ note: 'в депо' });
    this.endPart(t, 'depot');
  }

  // ЛМ-2 relief: take over a tram standing at ВГТЗ.
  take(time, from) {
    const t = toMin(time);
    this.startPart(t, false);
    this.handovers.push({ kind: 'take', t, exit: from });
    this.table.banner(`забирает вагон у ${from} поезда`, 'lunch');
    this.timed(t, 'vgtz', 4);
    this.onward('vgtz', t);
  }

  give(to) {
    this.need(['vgtz']);
    const { arr } = this.at;
    this.table.put(4, { time: hhmm(arr) });
    this.at = null;
    this.endPart(arr, 'vgtz');
    this.handovers.push({ kind: 'give', t: arr, exit: to });
    this.table.banner(`отдаёт вагон ${to} поезду`, 'lunch');
  }
}

// Steps of a plan, separated by commas; see README.md.
export function walkDuty(duty) {
  const w = new Walker(duty);
  for (const raw of duty.plan.split(',')) {
    const [word, ...args] = raw.trim().split(/\s+/);
    if (/^(\d+|@\d\d:\d\d)$/.test(word)) w.stand(word);
    else if (word.startsWith('=')) w.expect(word.slice(1));
    else if (word === 'out') w.out(args[0], args[1]);
    else if (word === 'lunch' && w.r13) w.lunchR13(args[0], args[1]);
    else if (word === 'lunch') {
      const opts = Object.fromEntries(args.slice(2).map((a) => a.split('=')));
      w.lunchLine(args[0], args[1], opts);
    } else if (word === 'change') w.change(args);
    else if (word === 'in') w.pullIn(args[0]);
    else if (word === 'take') w.take(args[0], args[1]);
    else if (word === 'give') w.give(args[0]);
    else w.fail(`unknown step "${raw.trim()}"`);
  }
  if (w.at || w.open) w.fail('the plan does not end at the depot or with a hand-over');
  w.table.close();
  return {
    columns: w.table.columns, rows: w.table.rows, events: w.events, parts: w.parts, lunches: w.lunches, handovers: w.handovers,
  };
}
