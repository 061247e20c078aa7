// The registration page: checks the invitation token, then creates the account.
import { tokenFromQuery } from './console.js';
// Paths stay relative to the registration page, which lives beside "api/".
import { requestJson } from '../js/api.js';

const invalid = document.getElementById('invite-invalid');
const done = document.getElementById('invite-done');
const signedIn = document.getElementById('invite-signed-in');
const form = document.getElementById('register-form');
const error = document.getElementById('register-error');
const token = tokenFromQuery(location.search);

function showError(message) {
  error.textContent = message || '';
  error.hidden = !message;
}

async function start() {
  if (!token) {
    invalid.hidden = false;
    return;
  }
  try {
    await requestJson(`api/register.php?token=${encodeURIComponent(token)}`);
    form.hidden = false;
  } catch {
    invalid.hidden = false;
  }
}

form.addEventListener('submit', async (event) => {
  event.preventDefault();
  showError('');
  const field = (name) => form.elements.namedItem(name).value;
  const button = form.querySelector('button[type="submit"]');
  button.disabled = true;
  try {
    const data = await requestJson('api/register.php', {
      method: 'POST',
      body: JSON.stringify({ token, name: field('name').trim(), password: field('password'), password2: field('password2') }),
    });
    form.hidden = true;
    done.hidden = false;
    // The service opens the new account's session with the registration.
    const name = typeof data.user?.name === 'string' ? data.user.name : '';
    if (name) {
      signedIn.querySelector('[data-invite-name]').textContent = name;
      signedIn.hidden = false;
    }
  } catch (failure) {
    showError(failure.message);
  } finally {
    button.disabled = false;
  }
});

start();
