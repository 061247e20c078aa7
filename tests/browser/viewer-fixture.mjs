// A small page root for the browser tests: a stand-in controller that only starts the
// online state, and a catalog of two sheets.
const ev = (t, stop, mode = 'run') => ({ t, stop, mode });

const sheet = (id, exit) => ({
  id, exit, route: 'ЛМ-2', depot: 'Депо № 5', dayType: 'Будни', validFrom: '2026-03-23',
  startTime: '05:40', endTime: '06:30', startPoint: 'Б',
  table: { columns: ['ВГТЗ'], rows: [{ cells: [{ time: '06:06' }] }] },
  events: [ev('05:40', 'depot'), ev('06:06', 'vgtz'), ev('06:30', 'depot', 'off')],
});

export const TEST_APP = `
import { initOffline, isAppOffline } from './offline.js';
window.__nivoTest = { events: [], isAppOffline };
window.addEventListener('nivo-online', () => window.__nivoTest.events.push('nivo-online'));
initOffline();
document.documentElement.classList.remove('booting');
window.__nivoTest.ready = true;
`;

export const VIEWER_FILES = {
  'js/app.js': TEST_APP,
  'data/index.json': {
    defaultId: 'weekdays-t1',
    groups: [{ id: 'weekdays', label: 'Будни' }, { id: 'weekends', label: 'Выходные' }],
    schedules: [
      { id: 'weekdays-t1', group: 'weekdays', exit: 't1', file: 'weekdays/t1.json', label: 'Выход t1' },
      { id: 'weekdays-t2', group: 'weekdays', exit: 't2', file: 'weekdays/t2.json', label: 'Выход t2' },
    ],
  },
  'data/stops.json': {
    depot: { id: 'depot', name: 'Депо' },
    line: [{ id: 'vgtz', name: 'ВГТЗ' }, { id: 'monolit', name: 'Стадион Монолит' }, { id: 'pionerskaya', name: 'Пионерская' }],
  },
  'data/weekdays/t1.json': sheet('weekdays-t1', 't1'),
  'data/weekdays/t2.json': sheet('weekdays-t2', 't2'),
};

export async function viewerReady(page) {
  await page.waitForFunction(() => window.__nivoTest && window.__nivoTest.ready === true);
}
