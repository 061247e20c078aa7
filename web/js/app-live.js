// Newer timetables taken in without a reload: the live catalog in the mobile shell and page updates.
import { loadLiveCatalog } from './schedule.js';
import { isAppOffline, setLoadSource } from './offline.js';
import { lineOf } from './viewer-status.js';
import { page } from './app-state.js';
import { root, el } from './app-dom.js';
import { reindex, selected, paintSheet, renderPicker } from './app-menu.js';
import { raiseScrubMax } from './app-controls.js';

const LIVE_ATTEMPTS = 4;
const LIVE_RETRY_MS = 4000;

function applyLive(result) {
  const text = JSON.stringify(result.payloads);
  page.payloadsText ??= JSON.stringify(page.payloads);
  if (!result.schedules.length || text === page.payloadsText) {
    if (!result.fromBackup) setLoadSource('net');
    return;
  }
  page.payloads = result.payloads;
  page.payloadsText = text;
  page.stops.line = result.stops.line;
  page.stops.depot = result.stops.depot;
  if (result.stops.chekistov) page.stops.chekistov = result.stops.chekistov;
  page.catalog.defaultId = result.catalog.defaultId;
  page.catalog.schedules = result.catalog.schedules;
  page.schedules.splice(0, page.schedules.length, ...result.schedules);
  reindex();
  if (!selected()) {
    const fallback = page.byId.get(page.catalog.defaultId) || page.schedules[0];
    page.selectedId = fallback.id;
    page.dayGroup = fallback.group;
    page.lineId = lineOf(fallback);
    page.remembered[page.lineId] = fallback.id;
    page.map?.setLine(page.lineId);
  }
  keepingScroll(() => {
    raiseScrubMax();
    page.map?.relayout();
    renderPicker();
    paintSheet();
  });
  setLoadSource('net');
}

// The sheet's table is painted anew: the driver keeps the place he had scrolled to.
function keepingScroll(paint) {
  const before = el.sheet?.querySelector('.sheet-scroll');
  const sheetAt = before ? [before.scrollLeft, before.scrollTop] : [0, 0];
  const menuAt = el.menu ? el.menu.scrollTop : 0;
  const [pageX, pageY] = [window.scrollX, window.scrollY];
  paint();
  const after = el.sheet?.querySelector('.sheet-scroll');
  if (after) [after.scrollLeft, after.scrollTop] = sheetAt;
  if (el.menu) el.menu.scrollTop = menuAt;
  if (window.scrollX !== pageX || window.scrollY !== pageY) window.scrollTo(pageX, pageY);
}

// Newer timetables are in place (a timetable-only page update): the catalog and every sheet are
// fetched past the caches and shown without a reload, the pick kept when it still exists.
export async function reloadCatalogInPlace() {
  if (!page.started) {
    // The first load may have read the sheets before they were replaced.
    page.reloadWhenStarted = true;
    return;
  }
  const seq = ++page.catalogReloads;
  try {
    const result = await loadLiveCatalog();
    if (seq === page.catalogReloads) applyLive(result);
  } catch (error) {
    console.warn(`catalog: ${error.message}`);
  }
}

export function refreshLive() {
  if (!root.classList.contains('app-shell') || isAppOffline() || page.liveLoading || page.liveAttempts >= LIVE_ATTEMPTS) return;
  page.liveAttempts += 1;
  page.liveLoading = true;
  loadLiveCatalog()
    .then((result) => {
      page.liveLoading = false;
      applyLive(result);
    })
    .catch((error) => {
      page.liveLoading = false;
      console.warn(`live catalog: ${error.message}`);
      if (!isAppOffline() && page.liveAttempts < LIVE_ATTEMPTS) setTimeout(refreshLive, LIVE_RETRY_MS);
    });
}
