// "Is typing": our own state sent over the socket while the field holds text, and the names of
// the others who are typing, as many as fit on one line.
const TYPING_REPEAT_MS = 2000;
const TYPING_IDLE_MS = 2500;

export function typingActions(chat, act) {
  const typingFrame = () => act.sendFrame({ type: 'typing', active: true });

  function noteTyping() {
    if (!chat.field.value.trim()) {
      stopTyping();
      return;
    }
    clearTimeout(chat.typingIdleTimer);
    chat.typingIdleTimer = setTimeout(stopTyping, TYPING_IDLE_MS);
    if (chat.typingOn) return;
    chat.typingOn = true;
    typingFrame();
    chat.typingRepeatTimer = setInterval(typingFrame, TYPING_REPEAT_MS);
  }

  function stopTyping() {
    clearTimeout(chat.typingIdleTimer);
    clearInterval(chat.typingRepeatTimer);
    chat.typingIdleTimer = null;
    chat.typingRepeatTimer = null;
    if (!chat.typingOn) return;
    chat.typingOn = false;
    act.sendFrame({ type: 'typing', active: false });
  }

  function paintTyping() {
    const { typingLine } = chat;
    if (!typingLine) return;
    typingLine.replaceChildren();
    if (!chat.open) return;
    for (const entry of chat.typingUsers) {
      const name = document.createElement('span');
      name.className = 'chat-typing-name';
      name.textContent = `${entry.name}...`;
      typingLine.append(name);
    }
    while (typingLine.children.length > 1 && typingLine.scrollWidth - typingLine.clientWidth > 1) typingLine.lastElementChild.remove();
  }

  return { noteTyping, stopTyping, paintTyping };
}
