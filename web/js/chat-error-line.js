// The line under the feed that says what went wrong; after a lost session it is the way to sign in.
const LOGIN_AGAIN = 'Войдите снова, чтобы увидеть фото и видео';

export function errorLineActions(chat, act) {
  const { errorLine } = chat;

  function showError(text) {
    if (!errorLine) return;
    errorLine.textContent = text;
    errorLine.hidden = false;
    const login = text.includes('Войдите снова');
    errorLine.classList.toggle('chat-error-login', login);
    if (login) {
      errorLine.setAttribute('role', 'button');
      errorLine.tabIndex = 0;
    } else {
      errorLine.removeAttribute('role');
      errorLine.removeAttribute('tabindex');
    }
  }

  function hideError() {
    if (!errorLine) return;
    errorLine.hidden = true;
    errorLine.textContent = '';
    errorLine.classList.remove('chat-error-login');
    errorLine.removeAttribute('role');
    errorLine.removeAttribute('tabindex');
  }

  function askLogin() {
    showError(LOGIN_AGAIN);
    if (chat.askedLogin) return;
    chat.askedLogin = true;
    window.dispatchEvent(new Event('nivo-need-login'));
  }

  function reloadFeed() {
    chat.askedLogin = false;
    hideError();
    act.emptyFeed();
    act.pollMessages();
  }

  return { showError, hideError, askLogin, reloadFeed };
}

export function wireErrorLine(chat) {
  const { errorLine } = chat;
  errorLine?.addEventListener('click', () => {
    if (errorLine.classList.contains('chat-error-login') && !chat.sessionLive()) window.dispatchEvent(new Event('nivo-need-login'));
  });
  errorLine?.addEventListener('keydown', (event) => {
    if ((event.key === 'Enter' || event.key === ' ') && errorLine.classList.contains('chat-error-login')) {
      event.preventDefault();
      errorLine.click();
    }
  });
}
