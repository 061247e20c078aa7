// The profile dialog: the personnel number, name and password, and deleting the account.
import { apiFetch } from './api.js';
import { rememberUser } from './account-store.js';
import { personnelNumberProblem } from './personnel-number.js';
import { validUser } from './auth-requests.js';
import { showLine } from './dialogs.js';

const TAB_SAVED = 'Табельный сохранён';
const TAB_CLEARED = 'Табельный удалён';
const PROFILE_SAVED = 'Профиль сохранён';

function profileParts(profileModal) {
  const find = (root, selector) => (root ? root.querySelector(selector) : null);
  return {
    tabForm: find(profileModal, '#profile-tab-form'),
    editForm: find(profileModal, '#profile-edit-form'),
    editBtn: find(profileModal, '#profile-edit-btn'),
    tabClear: find(profileModal, '#profile-tab-clear'),
    deleteBtn: find(profileModal, '#profile-delete'),
    askBox: find(profileModal, '#profile-ask'),
    askYes: find(profileModal, '#profile-ask-yes'),
    askNo: find(profileModal, '#profile-ask-no'),
    profileError: find(profileModal, '[data-profile-error]'),
    profileNote: find(profileModal, '[data-profile-note]'),
    editError: find(profileModal, '[data-profile-edit-error]'),
  };
}

// `ui`: the session, the dialogs, the header buttons and the dialogs' elements (see initAuthUi).
export function wireProfile(ui) {
  const { session, dialogs, profileBtn, profileModal, confirmModal } = ui;
  const { tabForm, editForm, editBtn, tabClear, deleteBtn, askBox, askYes, askNo, profileError, profileNote, editError } = profileParts(profileModal);

  function fillProfile() {
    const { user } = session;
    if (!user) return;
    const tabCode = String(user.tab_code ?? '');
    if (tabForm?.elements.tab_code) {
      tabForm.elements.tab_code.value = tabCode;
      tabForm.elements.tab_code.removeAttribute('aria-invalid');
    }
    if (tabClear) tabClear.hidden = !tabCode;
    if (editForm) {
      editForm.hidden = true;
      editForm.reset();
      if (editForm.elements.name) editForm.elements.name.value = String(user.name ?? '');
    }
    editBtn?.setAttribute('aria-expanded', 'false');
    if (askBox) askBox.hidden = true;
    showLine(profileError, '');
    showLine(editError, '');
    showLine(profileNote, '');
  }

  async function saveProfile(body, errorLine, doneText) {
    showLine(errorLine, '');
    showLine(profileNote, '');
    try {
      const data = await apiFetch('profile.php', { method: 'PATCH', body: JSON.stringify(body) });
      const fresh = validUser(data.user);
      if (fresh && session.user) {
        session.user = fresh;
        rememberUser(fresh);
      }
      ui.repaint();
      fillProfile();
      showLine(profileNote, doneText);
    } catch (error) {
      showLine(errorLine, error?.message || 'Ошибка');
    }
  }

  profileBtn?.addEventListener('click', () => {
    if (!session.user) return;
    fillProfile();
    dialogs.openDialog(profileModal);
  });

  editBtn?.addEventListener('click', () => {
    if (!editForm) return;
    editForm.hidden = !editForm.hidden;
    editBtn.setAttribute('aria-expanded', String(!editForm.hidden));
    if (!editForm.hidden && session.user && editForm.elements.name) {
      editForm.elements.name.value = String(session.user.name ?? '');
      editForm.elements.name.focus();
    }
  });

  tabForm?.addEventListener('submit', (event) => {
    event.preventDefault();
    const field = tabForm.elements.tab_code;
    const tabCode = String(field?.value ?? '').trim();
    const problem = personnelNumberProblem(tabCode);
    field?.setAttribute('aria-invalid', String(Boolean(problem)));
    if (problem) {
      showLine(profileNote, '');
      showLine(profileError, problem);
      field?.focus();
      return;
    }
    saveProfile({ tab_code: tabCode }, profileError, tabCode ? TAB_SAVED : TAB_CLEARED);
  });
  tabClear?.addEventListener('click', () => saveProfile({ tab_code: '' }, profileError, TAB_CLEARED));

  editForm?.addEventListener('submit', (event) => {
    event.preventDefault();
    const fields = editForm.elements;
    saveProfile({
      name: String(fields.name?.value ?? '').trim(),
      current_password: String(fields.current_password?.value ?? ''),
      password: String(fields.password?.value ?? ''),
      password2: String(fields.password2?.value ?? ''),
    }, editError, PROFILE_SAVED);
  });

  deleteBtn?.addEventListener('click', () => {
    if (askBox) askBox.hidden = false;
    askNo?.focus();
  });
  askNo?.addEventListener('click', () => {
    if (askBox) askBox.hidden = true;
    deleteBtn?.focus();
  });
  askYes?.addEventListener('click', () => {
    dialogs.closeDialog(profileModal);
    if (askBox) askBox.hidden = true;
    dialogs.openDialog(confirmModal);
  });

  wireDeletion(ui, fillProfile, profileError);
}

// The account is forgotten only once the service has deleted it; otherwise the
// profile dialog comes back with the reason.
function wireDeletion(ui, fillProfile, profileError) {
  const { session, dialogs, profileModal, confirmModal } = ui;
  let deleting = false;
  confirmModal?.querySelector('#profile-confirm-delete')?.addEventListener('click', async () => {
    if (deleting) return;
    deleting = true;
    try {
      await apiFetch('profile.php', { method: 'DELETE' });
    } catch (error) {
      deleting = false;
      dialogs.closeDialog(confirmModal);
      if (!session.user) return;
      fillProfile();
      showLine(profileError, error?.message || 'Ошибка');
      dialogs.openDialog(profileModal);
      return;
    }
    deleting = false;
    session.drop();
    ui.onLogout();
    dialogs.closeDialog(confirmModal);
    ui.repaint();
  });
}
