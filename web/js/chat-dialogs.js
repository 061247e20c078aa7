// Editing one's own messages in the field, and deleting one message or the whole room after a
// confirmation.
export function dialogActions(chat, act) {
  const { field } = chat;

  function startEditing(block) {
    const id = Number(block.dataset.id);
    const text = block.querySelector('.chat-msg-body')?.textContent ?? '';
    act.media.cancelPick();
    stopEditing();
    chat.editingId = id;
    markEditing(block, true);
    field.value = text;
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
    act.noteTyping();
  }

  function stopEditing() {
    if (!chat.editingId) return;
    const block = chat.shown.get(chat.editingId);
    if (block) markEditing(block, false);
    chat.editingId = 0;
  }

  function markEditing(block, on) {
    block.classList.toggle('editing', on);
    block.querySelector('[data-chat-edit]')?.setAttribute('aria-pressed', String(on));
  }

  // The edit is taken back and its text leaves the field.
  function cancelEdit() {
    stopEditing();
    field.value = '';
    act.stopTyping();
  }

  // The pencil of the message being edited takes the edit back, as Escape does.
  function toggleEditing(block) {
    if (Number(block.dataset.id) !== chat.editingId) startEditing(block);
    else cancelEdit();
  }

  function editedHasAttachment() {
    return Boolean(chat.shown.get(chat.editingId)?.querySelector('[data-chat-media], [data-chat-file], .chat-media-miss'));
  }

  async function deleteMessage(id) {
    if (!window.confirm('Удалить это сообщение?')) return;
    try {
      await act.post('chat.php', 'DELETE', { id });
      act.removeMessage(id);
    } catch (error) {
      act.showError(error?.message || 'Не удалось удалить');
    }
  }

  async function clearRoom() {
    if (!window.confirm('Удалить все сообщения?')) return;
    try {
      await act.post('chat.php', 'DELETE', { all: true });
      act.emptyFeed();
      act.setBadge(0);
    } catch (error) {
      act.showError(error?.message || 'Не удалось удалить');
    }
  }

  return { startEditing, stopEditing, cancelEdit, toggleEditing, editedHasAttachment, deleteMessage, clearRoom };
}
