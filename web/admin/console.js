// What the console shows, without the page: request answers, role names, table rows.

export const API_BASE = '../api';
export const NEED_ADMIN = 'Нужен аккаунт администратора';
export const NOBODY_YET = 'Пока никого нет';

export function isAdmin(user) {
  return Boolean(user && user.role === 'admin');
}

export function roleLabel(role) {
  return role === 'admin' ? 'Админ' : 'Пользователь';
}

export function userRows(users) {
  return (Array.isArray(users) ? users : []).map((user) => [
    String(user?.name ?? ''),
    roleLabel(user?.role),
    String(user?.created_at ?? ''),
  ]);
}

export function expiryText(expiresAt) {
  return `Действует до ${expiresAt} (МСК)`;
}

// The body of a driver form submit: PATCH with the row's id, POST without.
export function driverRequest(id, tabCode, name) {
  const fields = { tab_code: String(tabCode ?? '').trim(), name: String(name ?? '').trim() };
  const idText = String(id ?? '').trim();
  if (idText) return { method: 'PATCH', body: { id: Number(idText), ...fields } };
  return { method: 'POST', body: fields };
}

// The answer of a fetch as the pages read it: JSON object or {}, and the error rule.
export async function readAnswer(res) {
  let data = {};
  try {
    const text = await res.text();
    const parsed = text ? JSON.parse(text) : {};
    if (parsed && typeof parsed === 'object') data = parsed;
  } catch {
    data = {};
  }
  if (!res.ok) throw new Error(typeof data.error === 'string' && data.error ? data.error : `Ошибка ${res.status}`);
  return data;
}

// The console's request function: `path` under "../api", JSON both ways.
export async function api(path, options = {}, fetchImpl = globalThis.fetch) {
  const res = await fetchImpl(`${API_BASE}/${path}`, {
    credentials: 'same-origin',
    ...(options.method ? { method: options.method } : {}),
    ...(options.body !== undefined ? { body: options.body } : {}),
    headers: { 'Content-Type': 'application/json', ...(options.headers || {}) },
  });
  return readAnswer(res);
}

// The registration token from a page query; "" when absent.
export function tokenFromQuery(search) {
  return new URLSearchParams(search || '').get('token') || '';
}
