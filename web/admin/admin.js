// The administration console: sign-in, invitations, users, the driver directory and the sheet editor.
import { api, isAdmin, NEED_ADMIN, NOBODY_YET, userRows, expiryText, driverRequest } from './console.js';
import { initSchedules } from './schedules.js';
import { personnelNumberProblem } from '../js/personnel-number.js';

const $ = (id) => document.getElementById(id);

function setError(line, message) {
  line.textContent = message || '';
  line.hidden = !message;
}

const loginCard = $('login-card');
const loginForm = $('login-form');
const loginError = $('login-error');
const panel = $('panel');
const userBar = $('user-bar');
const userName = $('user-name');

const inviteError = $('invite-error');
const inviteResult = $('invite-result');
const inviteLink = $('invite-link');
const inviteExpiry = $('invite-expiry');
const copyButton = $('invite-copy');

const usersError = $('users-error');
const usersBody = $('users-body');

const driverForm = $('driver-form');
const driverError = $('driver-error');
const driverSubmit = $('driver-submit');
const driverCancel = $('driver-cancel');
const driversBody = $('drivers-body');

const schedules = initSchedules({ api, showError: (message) => setError($('schedules-error'), message) });

function showPanel(user) {
  userName.textContent = user.name ?? '';
  loginCard.hidden = true;
  panel.hidden = false;
  userBar.hidden = false;
}

function showSignIn() {
  panel.hidden = true;
  userBar.hidden = true;
  loginCard.hidden = false;
  schedules.close();
  resetDriverForm();
  inviteResult.hidden = true;
  inviteLink.value = '';
}

// ---- lists ----

async function loadUsers() {
  setError(usersError, '');
  try {
    const data = await api('users.php');
    const rows = userRows(data.users);
    if (!rows.length) {
      const td = document.createElement('td');
      td.colSpan = 3;
      td.className = 'hint';
      td.textContent = NOBODY_YET;
      usersBody.replaceChildren(rowOf([td]));
      return;
    }
    usersBody.replaceChildren(...rows.map((texts) => rowOf(texts.map(textCell))));
  } catch (error) {
    usersBody.replaceChildren();
    setError(usersError, error.message);
  }
}

function textCell(text) {
  const td = document.createElement('td');
  td.textContent = text;
  return td;
}

function rowOf(cells) {
  const tr = document.createElement('tr');
  tr.append(...cells);
  return tr;
}

function button(text, onClick, className) {
  const node = document.createElement('button');
  node.type = 'button';
  node.textContent = text;
  if (className) node.className = className;
  node.addEventListener('click', onClick);
  return node;
}

async function loadDrivers() {
  try {
    const data = await api('drivers.php');
    const drivers = Array.isArray(data.drivers) ? data.drivers : [];
    driversBody.replaceChildren(...drivers.map((driver) => {
      const buttons = document.createElement('td');
      buttons.className = 'row-buttons';
      buttons.append(button('Изменить', () => editDriver(driver)), button('Удалить', () => deleteDriver(driver), 'danger'));
      const tr = rowOf([textCell(String(driver.tab_code ?? '')), textCell(String(driver.name ?? '')), buttons]);
      tr.dataset.id = String(driver.id ?? '');
      return tr;
    }));
  } catch (error) {
    setError(driverError, error.message);
    throw error;
  }
}

function loadLists() {
  return Promise.all([loadDrivers(), loadUsers(), schedules.load()]);
}

// ---- start, sign-in, sign-out ----

async function start() {
  try {
    const data = await api('me.php');
    if (!isAdmin(data.user)) {
      showSignIn();
      return;
    }
    showPanel(data.user);
    await loadLists();
  } catch {
    showSignIn();
  }
}

loginForm.addEventListener('submit', async (event) => {
  event.preventDefault();
  setError(loginError, '');
  const name = loginForm.elements.namedItem('name').value.trim();
  const password = loginForm.elements.namedItem('password').value;
  try {
    const data = await api('login.php', { method: 'POST', body: JSON.stringify({ name, password }) });
    if (!isAdmin(data.user)) {
      await api('logout.php', { method: 'POST', body: '{}' }).catch(() => {});
      throw new Error(NEED_ADMIN);
    }
    loginForm.reset();
    showPanel(data.user);
    await loadLists();
  } catch (error) {
    setError(loginError, error.message);
  }
});

$('logout').addEventListener('click', async () => {
  try {
    await api('logout.php', { method: 'POST', body: '{}' });
    showSignIn();
  } catch {
    // The session is still there: the panel stays.
  }
});

// ---- invitations ----

$('invite-create').addEventListener('click', async () => {
  setError(inviteError, '');
  try {
    const data = await api('invites.php', { method: 'POST', body: '{}' });
    inviteResult.hidden = false;
    inviteLink.value = data.url ?? '';
    inviteExpiry.textContent = expiryText(data.expires_at);
  } catch (error) {
    setError(inviteError, error.message);
  }
});

let copyTimer = 0;
copyButton.addEventListener('click', async () => {
  try {
    await navigator.clipboard.writeText(inviteLink.value);
    copyButton.textContent = 'Скопировано';
    clearTimeout(copyTimer);
    copyTimer = setTimeout(() => { copyButton.textContent = 'Копировать'; }, 1500);
  } catch {
    inviteLink.focus();
    inviteLink.select();
  }
});

// ---- the driver directory ----

function markTabField(problem) {
  const field = driverForm.elements.namedItem('tab_code');
  if (problem) field.setAttribute('aria-invalid', 'true');
  else field.removeAttribute('aria-invalid');
}

function resetDriverForm() {
  markTabField('');
  driverForm.reset();
  driverForm.elements.namedItem('id').value = '';
  driverSubmit.textContent = 'Добавить';
  driverCancel.hidden = true;
}

function editDriver(driver) {
  driverForm.elements.namedItem('id').value = String(driver.id ?? '');
  driverForm.elements.namedItem('tab_code').value = String(driver.tab_code ?? '');
  driverForm.elements.namedItem('name').value = String(driver.name ?? '');
  driverSubmit.textContent = 'Сохранить';
  driverCancel.hidden = false;
  driverForm.elements.namedItem('tab_code').focus();
}

async function deleteDriver(driver) {
  if (!window.confirm('Удалить запись?')) return;
  setError(driverError, '');
  try {
    await api(`drivers.php?id=${encodeURIComponent(driver.id)}`, { method: 'DELETE', body: JSON.stringify({ id: driver.id }) });
    if (driverForm.elements.namedItem('id').value === String(driver.id)) resetDriverForm();
    await loadDrivers();
  } catch (error) {
    setError(driverError, error.message);
  }
}

driverForm.addEventListener('submit', async (event) => {
  event.preventDefault();
  setError(driverError, '');
  const { method, body } = driverRequest(
    driverForm.elements.namedItem('id').value,
    driverForm.elements.namedItem('tab_code').value,
    driverForm.elements.namedItem('name').value,
  );
  // The same rule as the profile's, before anything is sent.
  const problem = personnelNumberProblem(body.tab_code);
  markTabField(problem);
  if (problem) {
    setError(driverError, problem);
    driverForm.elements.namedItem('tab_code').focus();
    return;
  }
  try {
    await api('drivers.php', { method, body: JSON.stringify(body) });
    resetDriverForm();
    await loadDrivers();
  } catch (error) {
    setError(driverError, error.message);
  }
});

driverCancel.addEventListener('click', () => {
  resetDriverForm();
  setError(driverError, '');
});

start();
