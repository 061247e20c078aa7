// The page's modal dialogs: opened with the focus inside, closed with the focus back where it was.

export function showLine(line, message) {
  if (!line) return;
  line.textContent = message || '';
  line.hidden = !message;
}

export const focusable = (el) => Boolean(el) && el.isConnected && typeof el.focus === 'function' && !el.hidden;

export function createDialogs() {
  const openers = new Map();

  function openDialog(modal) {
    if (!modal) return;
    if (modal.hidden) openers.set(modal, document.activeElement);
    modal.hidden = false;
    const visible = (el) => !el.closest('[hidden]');
    const first = [...modal.querySelectorAll('input')].find(visible) || [...modal.querySelectorAll('button')].find(visible);
    first?.focus();
  }

  // `returnTo(opener)` may send the focus somewhere other than where the dialog was opened from.
  function closeDialog(modal, returnTo = (opener) => opener) {
    if (!modal || modal.hidden) return;
    modal.hidden = true;
    const opener = openers.get(modal);
    openers.delete(modal);
    const target = returnTo(opener);
    if (focusable(target)) target.focus();
  }

  return { openDialog, closeDialog };
}

// A click on the backdrop or on a [data-close] control closes its dialog; Escape closes them all.
// The confirmation closes on its backdrop only.
export function wireClosing(closeDialog, modals, confirmModal) {
  const closable = modals.filter(Boolean);
  for (const modal of closable) {
    modal.addEventListener('click', (event) => {
      if (event.target === modal || event.target.closest?.('[data-close]')) closeDialog(modal);
    });
  }
  confirmModal?.addEventListener('click', (event) => {
    if (event.target === confirmModal) closeDialog(confirmModal);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    for (const modal of [...closable, confirmModal]) closeDialog(modal);
  });
}

// Keyboard users land back on what opened a viewer or a sheet.
export function returnFocus(element) {
  if (element?.isConnected) element.focus({ preventScroll: true });
}
