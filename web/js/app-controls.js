// The map's tram clicks, the line switch, the menu controls, the time scrubber and the live button.
import { nowSec } from './time.js';
import { page } from './app-state.js';
import { el } from './app-dom.js';
import { currentUser } from './app-user.js';
import {
  pickExit, swapLine, dayTabs, placeMenu, openMenu, closeMenu, placeTabPopup, onMenuClick, onMenuKey, onMenuInput, onMenuFocusOut,
} from './app-menu.js';

export function onTram(id) {
  if (!currentUser()) return;
  if (id === null || id === undefined) {
    page.revealedId = null;
    return;
  }
  page.revealedId = id;
  pickExit(id);
}

export function raiseScrubMax() {
  let latest = 0;
  for (const schedule of page.schedules) {
    for (const event of Array.isArray(schedule.events) ? schedule.events : []) {
      if (Number.isFinite(event?.t) && event.t > latest) latest = event.t;
    }
  }
  const top = Math.ceil(latest);
  if (el.scrub && top > Number(el.scrub.max)) el.scrub.max = String(top);
}

export function wireControls() {
  el.tabs?.addEventListener('click', (event) => {
    const tab = event.target.closest('[data-group]');
    if (!tab) return;
    event.stopPropagation();
    if (page.openGroup === tab.dataset.group) closeMenu();
    else openMenu(tab.dataset.group);
  });
  if (el.menu) {
    el.menu.addEventListener('click', onMenuClick);
    el.menu.addEventListener('keydown', onMenuKey);
    el.menu.addEventListener('input', onMenuInput);
    el.menu.addEventListener('focusout', onMenuFocusOut);
    el.menu.addEventListener('pointerdown', () => {
      page.pointerInMenu = true;
      setTimeout(() => { page.pointerInMenu = false; }, 0);
    });
    el.menu.addEventListener('scroll', placeTabPopup);
  }
  document.addEventListener('click', (event) => {
    if (page.openGroup && !el.menu.contains(event.target)) closeMenu();
  });
  // Opened from a day tab, the focus stays on the tab, outside the menu: Escape is heard here.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !page.openGroup || event.defaultPrevented) return;
    const group = page.openGroup;
    const focus = document.activeElement;
    closeMenu();
    if (!focus || focus === document.body || el.menu.contains(focus)) {
      dayTabs().find((tab) => tab.dataset.group === group && !tab.hidden)?.focus();
    }
  });
  el.lineSwap?.addEventListener('click', (event) => {
    event.stopPropagation();
    swapLine();
  });
  el.scrub?.addEventListener('input', () => {
    page.live = false;
    if (el.live) el.live.checked = false;
  });
  el.live?.addEventListener('change', () => {
    page.live = el.live.checked;
    if (page.live && el.scrub) el.scrub.value = String(Math.floor(nowSec()));
  });
  window.addEventListener('resize', () => {
    if (page.openGroup) placeMenu();
    placeTabPopup();
  });
}
