// Narrow screens put the sheet below the tall map: a pick scrolls to its sheet, and the sticky
// top panel folds to one row once the page is scrolled, so the sheet gets the screen.

export const NARROW_QUERY = '(max-width: 900px)';
const FOLD_BELOW = 56;
const UNFOLD_ABOVE = 8;
const GAP_ABOVE_SHEET = 6;

// Hysteresis keeps the panel from flickering at the threshold; it unfolds only on the way up,
// so a scroll down that starts at the top does not unfold it first.
export function nextFolded(folded, scrollY, narrow, previousY = scrollY) {
  if (!narrow) return false;
  if (scrollY > FOLD_BELOW) return true;
  if (scrollY < UNFOLD_ABOVE && scrollY <= previousY) return false;
  return folded;
}

// Where to scroll so that a block starts just below a sticky panel of `panelHeight`.
export function scrollTopFor(blockTop, scrollY, panelHeight) {
  return Math.max(0, Math.round(blockTop + scrollY - panelHeight - GAP_ABOVE_SHEET));
}

let panel = null;
let lastScrollY = 0;

const folded = () => document.documentElement.classList.contains('top-folded');

function isNarrow() {
  return Boolean(window.matchMedia?.(NARROW_QUERY).matches);
}

// The folded panel keeps its unfolded room in the page flow, so folding never moves the content.
function setFolded(fold) {
  if (!panel || folded() === fold) return;
  if (!fold) {
    document.documentElement.classList.remove('top-folded');
    panel.style.marginBottom = '';
    return;
  }
  const full = panel.getBoundingClientRect().height;
  document.documentElement.classList.add('top-folded');
  panel.style.marginBottom = `${Math.max(0, full - panel.getBoundingClientRect().height)}px`;
}

function follow() {
  const y = window.scrollY;
  setFolded(nextFolded(folded(), y, isNarrow(), lastScrollY));
  lastScrollY = y;
}

export function initCompactTop(topPanel) {
  panel = topPanel;
  if (!panel) return;
  window.addEventListener('scroll', follow, { passive: true });
  window.addEventListener('resize', () => {
    setFolded(false);
    follow();
  });
  follow();
}

export function bringIntoView(block) {
  if (!block || !isNarrow()) return;
  setFolded(true);
  const sticky = panel && getComputedStyle(panel).position === 'sticky' ? panel.getBoundingClientRect().height : 0;
  const top = scrollTopFor(block.getBoundingClientRect().top, window.scrollY, sticky);
  const smooth = !window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
  window.scrollTo({ top, behavior: smooth ? 'smooth' : 'auto' });
}
