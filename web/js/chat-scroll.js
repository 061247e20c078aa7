// Keeping the feed at its end as messages and images arrive, holding it still while the phone
// keyboard comes and goes, and fitting the dialog above that keyboard.
const PIN_MS = 700;
const PIN_RESTORE_MS = [0, 50, 150, 400, 700];
const FOLLOW_RETRY_MS = [50, 250, 800];
export const KEYBOARD_PX = 100;

export function scrollActions(chat, act) {
  const { feed, field, chatModal } = chat;

  function scrollToEnd() {
    const end = feed.scrollHeight - feed.clientHeight;
    if (Math.abs(feed.scrollTop - end) > 1) feed.scrollTop = end;
  }

  function followBottom() {
    const token = ++chat.followToken;
    const step = () => {
      if (token === chat.followToken && chat.open) scrollToEnd();
    };
    step();
    requestAnimationFrame(() => {
      step();
      requestAnimationFrame(step);
    });
    for (const img of feed.querySelectorAll('img')) {
      if (img.complete) continue;
      img.addEventListener('load', step, { once: true });
      img.addEventListener('error', step, { once: true });
    }
    for (const ms of FOLLOW_RETRY_MS) setTimeout(step, ms);
  }

  const pinValid = () => chat.pin !== null && performance.now() <= chat.pin.until;

  function restorePin() {
    const { pin } = chat;
    if (!pin) return;
    if (pin.stick) scrollToEnd();
    else if (feed.scrollTop !== pin.top) feed.scrollTop = pin.top;
  }

  function pinFeed(force) {
    for (const timer of chat.pinTimers) clearTimeout(timer);
    chat.pin = { stick: force || act.isNearBottom(), top: feed.scrollTop, until: performance.now() + PIN_MS };
    restorePin();
    chat.pinTimers = PIN_RESTORE_MS.map((ms) => setTimeout(restorePin, ms));
  }

  function dropPin() {
    for (const timer of chat.pinTimers) clearTimeout(timer);
    chat.pinTimers = [];
    chat.pin = null;
  }

  const viewportHeight = () => (window.visualViewport ? window.visualViewport.height : window.innerHeight);
  const typingInDialog = () => chat.open && chat.phone.matches && document.activeElement === field;

  function keyboardInset() {
    if (window.innerWidth !== chat.viewportWidth) {
      // A turned phone has other heights: start measuring again.
      chat.viewportWidth = window.innerWidth;
      chat.tallestViewport = 0;
    }
    const height = viewportHeight();
    if (!typingInDialog()) chat.tallestViewport = Math.max(chat.tallestViewport, height);
    return Math.max(0, chat.tallestViewport - height);
  }

  function fitDialog(top, height) {
    chatModal.classList.toggle('chat-keyboard', height !== null);
    if (height === null) {
      chatModal.style.removeProperty('top');
      chatModal.style.removeProperty('height');
      return;
    }
    chatModal.style.top = `${top}px`;
    chatModal.style.height = `${height}px`;
  }

  function updateKeyboard() {
    const inset = keyboardInset();
    if (typingInDialog() && inset > KEYBOARD_PX) {
      const viewport = window.visualViewport;
      fitDialog(viewport ? viewport.offsetTop : 0, viewportHeight());
      requestAnimationFrame(restorePin);
      return;
    }
    const wasUp = chatModal.classList.contains('chat-keyboard');
    fitDialog(0, null);
    if (wasUp && document.activeElement === field && inset <= KEYBOARD_PX) {
      pinFeed(false);
      field.blur();
    }
  }

  function dropKeyboardPin() {
    dropPin();
    fitDialog(0, null);
  }

  return { followBottom, pinValid, restorePin, pinFeed, keyboardInset, updateKeyboard, dropKeyboardPin };
}
