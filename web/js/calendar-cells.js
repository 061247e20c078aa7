// The planner strip's markup, built as text from the plan and what the strip shows.
import { escapeHtml } from './html.js';
import { routeTag, cellLabel, matchingSheets } from './calendar-rules.js';

function badgeHtml(route, { plainFallback = false } = {}) {
  const tag = routeTag(route);
  if (tag) return `<span class="cal-route ${tag.kind}">${escapeHtml(tag.text)}</span>`;
  const text = String(route ?? '').trim();
  return plainFallback && text ? `<span class="cal-route">${escapeHtml(text)}</span>` : '';
}

export function suggestionsHtml(schedules, typed, day) {
  return matchingSheets(schedules, typed, day.group)
    .map((sheet) => `<button type="button" class="cal-hint" data-id="${escapeHtml(sheet.id)}">`
      + `<span class="cal-hint-exit">${escapeHtml(sheet.exit)}</span>${badgeHtml(sheet.route, { plainFallback: true })}</button>`)
    .join('');
}

// `view`: { plan, adminView, adminOffset, editKey, askKey, note } as the strip holds them.
export function cellHtml(day, view) {
  const { adminView, note } = view;
  const entry = view.plan[day.key] || null;
  const editing = !adminView && view.editKey === day.key;
  const asking = !adminView && !editing && view.askKey === day.key;
  const marked = adminView ? day.offset === view.adminOffset : day.isToday;
  const classes = ['cal-cell', marked && 'today', day.group === 'weekends' && 'weekend', editing && 'editing', asking && 'asking']
    .filter(Boolean).join(' ');
  // A cell holding a live field or buttons is a group, not a button, so controls never nest.
  const role = editing || asking ? 'group' : 'button';
  const exitLine = entry
    ? `<span class="cal-exit"${editing ? ' hidden' : ''}>${escapeHtml(entry.exit)}${badgeHtml(entry.route)}</span>`
    : `<span class="cal-exit empty"${editing ? ' hidden' : ''}>—</span>`;
  return `<div class="${classes}" data-key="${day.key}" data-group="${day.group}" role="${role}" tabindex="0"`
    + ` aria-label="${escapeHtml(cellLabel(entry, day.label))}"${marked ? ' aria-current="date"' : ''}>`
    + exitLine
    + `<input class="cal-input" type="text" autocomplete="off" autocapitalize="off" spellcheck="false" maxlength="8"`
    + ` aria-label="${escapeHtml(`Выход ${day.label}`)}"${editing ? '' : ' hidden'}>`
    + `<span class="cal-date">${escapeHtml(day.label)}</span>`
    + `<div class="cal-ask"${asking ? '' : ' hidden'}>`
    + '<button type="button" class="cal-ask-btn" data-action="edit">Изменить</button>'
    + '<button type="button" class="cal-ask-btn" data-action="clear">Удалить</button></div>'
    + '<div class="cal-suggest" hidden></div>'
    + (note && note.key === day.key ? `<p class="cal-note" role="status">${escapeHtml(note.text)}</p>` : '')
    + '</div>';
}
