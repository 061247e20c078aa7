// The calls behind the sign-in, profile and search dialogs.
import { isAppOffline, isOfflineFailure } from './offline.js';
import { escapeHtml } from './html.js';
import { apiFetch, apiRoot, readAnswerData } from './api.js';
import { readStoredDrivers, rememberDrivers, searchStoredDrivers } from './account-store.js';

export const validUser = (user) => (user !== null && typeof user === 'object' && Number(user.id) ? user : null);

export async function login(name, password) {
  const data = await apiFetch('login.php', { method: 'POST', body: JSON.stringify({ name, password }) });
  const user = validUser(data.user);
  // A 2xx answer without an account is no sign-in.
  if (!user) throw new Error('Ошибка входа');
  return user;
}

export function logout() {
  return apiFetch('logout.php', { method: 'POST', body: '{}' });
}

export async function searchDrivers(query) {
  const wanted = String(query ?? '').trim();
  if (!wanted) return [];
  try {
    const data = await apiFetch(`search.php?q=${encodeURIComponent(wanted)}`);
    return Array.isArray(data.results) ? data.results : [];
  } catch (error) {
    const local = searchStoredDrivers(wanted);
    if (local.length || readStoredDrivers().length || isAppOffline() || isOfflineFailure(error)) return local;
    throw error;
  }
}

export async function refreshDriverDirectory() {
  if (isAppOffline()) return;
  try {
    const data = await apiFetch('drivers.php');
    if (Array.isArray(data.drivers)) rememberDrivers(data.drivers);
  } catch {
    // The last saved directory stays usable.
  }
}

export async function fetchMe() {
  const response = await fetch(new URL('me.php', apiRoot()), { credentials: 'same-origin' });
  return { status: response.status, data: await readAnswerData(response) };
}

export function searchHitsHtml(hits) {
  return hits
    .map((hit) => `<div class="search-hit"><b>${escapeHtml(hit?.label)}</b> <span class="search-hint">${escapeHtml(hit?.hint)}</span></div>`)
    .join('');
}
