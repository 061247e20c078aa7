// What the console shows, without the page: request answers, role names, table rows.
import { requestJson } from '../js/api.js';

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

// The console's request function: `path` under "../api", JSON both ways.
export function api(path, options = {}, fetchImpl = globalThis.fetch) {
  return requestJson(`${API_BASE}/${path}`, options, fetchImpl);
}

// The registration token from a page query; "" when absent.
export function tokenFromQuery(search) {
  return new URLSearchParams(search || '').get('token') || '';
}
