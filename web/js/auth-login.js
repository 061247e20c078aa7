// The sign-in dialog and the sign-in/sign-out button.
import { login, logout } from './auth-requests.js';
import { focusable, showLine } from './dialogs.js';

const NEED_LOGIN_NOTE = 'Сессия на сайте обновилась. Введите пароль — фото и видео в чате появятся.';

// `ui`: the session, the dialogs, the header buttons and the dialogs' elements (see initAuthUi).
export function wireSignIn(ui) {
  const { session, dialogs, loginBtn, profileBtn, loginModal } = ui;
  const loginForm = loginModal?.querySelector('form') ?? null;
  const loginError = loginModal?.querySelector('[data-login-error]') ?? null;
  const loginNote = loginModal?.querySelector('[data-login-note]') ?? null;
  let signingIn = false;

  // After a sign-in the sign-in button reads "Выйти": a second Enter there would sign out at
  // once. The person's place is now the profile button.
  const afterSignIn = (opener) => (opener === loginBtn || !focusable(opener) ? profileBtn : opener);

  function openLogin() {
    showLine(loginError, '');
    showLine(loginNote, '');
    loginForm?.reset();
    dialogs.openDialog(loginModal);
  }

  loginBtn?.addEventListener('click', () => {
    if (!session.user) {
      openLogin();
      return;
    }
    session.pendingLogout = logout().catch(() => {});
    session.drop();
    ui.onLogout();
    dialogs.closeDialog(loginModal);
    ui.repaint();
  });

  loginForm?.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (signingIn) return;
    signingIn = true;
    showLine(loginError, '');
    const name = String(loginForm.elements.name?.value ?? '').trim();
    const password = String(loginForm.elements.password?.value ?? '');
    try {
      await session.pendingLogout;
      const signedIn = await login(name, password);
      session.epoch++;
      session.hold(signedIn);
      showLine(loginNote, '');
      ui.repaint();
      dialogs.closeDialog(loginModal, afterSignIn);
      window.dispatchEvent(new Event('nivo-session-live'));
    } catch (error) {
      showLine(loginError, error?.message || 'Ошибка');
    } finally {
      signingIn = false;
    }
  });

  window.addEventListener('nivo-need-login', () => {
    if (session.live || !session.user) return;
    showLine(loginNote, NEED_LOGIN_NOTE);
    showLine(loginError, '');
    const nameField = loginForm?.elements.name;
    if (nameField && !nameField.value) nameField.value = String(session.user.name ?? '');
    dialogs.openDialog(loginModal);
  });
}
