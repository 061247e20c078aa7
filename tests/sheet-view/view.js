// Shows one sheet and the map at one second, straight from the page modules, without the controller.
// Query: data (folder of index.json, default the bundle's data), sheet (id), at (HH:MM or HH:MM:SS), interactive (1).

import { renderTable, highlightTable, renderEmpty } from '../../web/js/table.js';
import { createMap } from '../../web/js/map.js';
import { buildSchedules, stateAt } from '../../web/js/schedule.js';
import { holdNightRest } from '../../web/js/route13.js';
import { hm, fmt, nowSec } from '../../web/js/time.js';

const params = new URLSearchParams(location.search);
// Only folders of this server, so the page cannot be pointed at another origin.
const dataRoot = new URL(params.get('data') || '../../web/data/', location.href);
if (dataRoot.origin !== location.origin) throw new Error('data must be on this server');

async function fetchJson(path) {
  const answer = await fetch(new URL(path, dataRoot));
  if (!answer.ok) throw new Error(`Не удалось загрузить ${path}: ${answer.status}`);
  return answer.json();
}

async function loadData() {
  const catalog = await fetchJson('index.json');
  const stops = await fetchJson('stops.json');
  const payloads = await Promise.all(catalog.schedules.map((item) => fetchJson(item.file).catch(() => null)));
  const schedules = buildSchedules(catalog, stops, payloads);
  return { catalog, stops, schedules };
}

const lineOf = (schedule) => (schedule.route === '13' ? '13' : '2');

export function vehiclesAt(schedules, stops, selected, sec) {
  return schedules
    .filter((s) => !s.note && s.group === selected.group && lineOf(s) === lineOf(selected))
    .map((s) => ({
      id: s.id,
      exit: s.exit,
      route: s.route,
      selected: s.id === selected.id,
      crew: null,
      state: holdNightRest(s, stateAt(stops, s.events, sec), sec),
    }));
}

function fillChooser(schedules, selectedId, sec) {
  const select = document.getElementById('view-sheet');
  for (const s of schedules) select.add(new Option(`${s.group} · ${s.exit} · ${s.route}`, s.id, false, s.id === selectedId));
  document.getElementById('view-at').value = fmt(sec);
  const go = () => {
    const next = new URLSearchParams(location.search);
    next.set('sheet', select.value);
    next.set('at', document.getElementById('view-at').value);
    location.search = next.toString();
  };
  select.addEventListener('change', go);
  document.getElementById('view-at').addEventListener('change', go);
}

async function start() {
  const { stops, schedules, catalog } = await loadData();
  const sheetRoot = document.getElementById('sheet');
  const canvas = document.getElementById('map');
  const state = {
    sheet: schedules.find((s) => s.id === params.get('sheet')) || schedules.find((s) => s.id === catalog.defaultId) || schedules[0],
    sec: params.get('at') ? hm(params.get('at')) : nowSec(),
    vehicles: [],
    clicks: [],
  };
  const map = createMap(canvas, stops, { onTram: (id) => state.clicks.push(id) });
  map.setInteractive(params.get('interactive') === '1');

  function show(id = state.sheet.id, sec = state.sec) {
    state.sheet = schedules.find((s) => s.id === id) || state.sheet;
    state.sec = sec;
    map.setLine(lineOf(state.sheet));
    renderTable(sheetRoot, state.sheet);
    state.vehicles = vehiclesAt(schedules, stops, state.sheet, sec);
    map.draw(state.vehicles);
    highlightTable(sheetRoot, state.sheet, sec);
    document.getElementById('view-status').textContent = `${state.sheet.exit} · ${fmt(sec)}`;
  }

  // Canvas pixel at CSS coordinates, as [r, g, b, a].
  function pixel(x, y) {
    const ratio = canvas.width / parseFloat(canvas.style.width);
    const data = canvas.getContext('2d').getImageData(Math.floor(x * ratio), Math.floor(y * ratio), 1, 1).data;
    return Array.from(data);
  }

  fillChooser(schedules, state.sheet.id, state.sec);
  show();
  window.sheetView = {
    map, stops, schedules, state, show, pixel, vehiclesAt,
    modules: { renderTable, highlightTable, renderEmpty, createMap },
  };
  document.documentElement.dataset.ready = '1';
}

start().catch((error) => {
  const line = document.createElement('p');
  line.className = 'view-error';
  line.textContent = error.message;
  document.body.prepend(line);
  document.documentElement.dataset.ready = 'error';
});
