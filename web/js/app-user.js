// The signed-in user as the viewer sees it, and the Moscow days the shift tabs follow.
import { page } from './app-state.js';
import { guard } from './app-dom.js';

export function currentUser() {
  const user = guard('getUser', () => (page.auth ? page.auth.getUser() : null), null);
  return user && Number(user.id) ? user : null;
}

export const isAdmin = () => currentUser()?.role === 'admin';

function localIsoDay(date = new Date()) {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
}

export function refreshDays() {
  page.moscowToday = guard('moscowDay', () => page.store?.moscowDay?.(), '') || localIsoDay();
  page.moscowYesterday = guard('previousMoscowDay', () => page.store?.previousMoscowDay?.(), '')
    || localIsoDay(new Date(Date.now() - 86400000));
}

export const namesFor = (tab) => guard('namesForTab', () => page.store?.namesForTab?.(tab) || '', '');

export function menuTabDay() {
  return isAdmin() && page.adminTabDay ? page.adminTabDay : page.moscowToday;
}
