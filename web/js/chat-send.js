// Sending what is in the field: a new text or photo, an edit, or a video or document upload.
// Without network a new text or photo goes to the outbox instead.
import { isOfflineFailure } from './offline.js';
import { isValidMessage } from './chat-cache.js';
import { postPhoto } from './chat-outbox.js';
import { SEND_LABEL } from './chat-state.js';

export function sendActions(chat, act) {
  const { field } = chat;

  // What was typed while a send was on its way stays in the field; only the sent text goes.
  function takeSent(sent) {
    if (field.value === sent) field.value = '';
    else if (field.value.startsWith(sent)) field.value = field.value.slice(sent.length).trimStart();
  }

  function sendDone() {
    chat.sending = false;
    chat.submitBtn.textContent = SEND_LABEL;
  }

  function refocus() {
    if (chat.open && !chat.phone.matches && document.activeElement !== field) field.focus();
  }

  async function sendNow(text, sent, editing, withDraft) {
    let data;
    if (editing) data = await act.post('chat.php', 'PATCH', { id: editing, body: text });
    else if (withDraft) data = await postPhoto(chat.apiRoot(), text, act.media.draftFile());
    else data = await act.post('chat.php', 'POST', { body: text });
    takeSent(sent);
    act.media.cancelPick();
    if (!field.value.trim()) act.stopTyping();
    act.stopEditing();
    if (isValidMessage(data?.message)) act.applyMessages([data.message], !editing);
    else act.pollMessages();
  }

  async function submit() {
    if (chat.sending || !act.user()) return;
    const sent = field.value;
    const text = sent.trim();
    const editing = chat.editingId;
    const withDraft = !editing && act.media.hasDraft();
    if (!text && !withDraft && !(editing && act.editedHasAttachment())) return;
    if (withDraft && act.media.draftKind() !== 'photo') {
      await sendUpload(text);
      return;
    }
    chat.sending = true;
    if (!editing) act.pinFeed(true);
    act.hideError();
    try {
      if (!editing && act.offline()) {
        await act.queueMessage(text, sent);
        act.pinFeed(true);
        return;
      }
      try {
        await sendNow(text, sent, editing, withDraft);
      } catch (error) {
        if (!editing && isOfflineFailure(error)) await act.queueMessage(text, sent);
        else act.showError(error?.message || 'Не удалось отправить');
      }
      if (!editing) {
        act.followBottom();
        act.pinFeed(true);
      }
    } finally {
      sendDone();
      refocus();
    }
  }

  // Videos and documents are never queued: they go up at once, with a progress bar.
  async function sendUpload(text) {
    const refusal = act.media.uploadRefusal(act.offline());
    if (refusal) {
      act.showError(refusal);
      return;
    }
    chat.sending = true;
    act.hideError();
    try {
      await act.media.sendUpload(text);
    } finally {
      sendDone();
      act.followBottom();
      act.pinFeed(true);
      refocus();
    }
  }

  return { takeSent, submit };
}
