// The account the page holds and whether the service still knows its session. Offline-first: a
// user once signed in stays shown from the stored record.
import { isAppOffline } from './offline.js';
import { readStoredUser, rememberUser, clearStoredTabs } from './account-store.js';
import { fetchMe, validUser } from './auth-requests.js';

// `repaint()` shows the held account in the header.
export function createSession(repaint) {
  const session = {
    user: null,
    live: Boolean(readStoredUser()),
    // Raised whenever the account is dropped or replaced; older session answers are then stale.
    epoch: 0,
    // A sign-in waits for a sign-out still on its way, so that its cookie is not dropped afterwards.
    pendingLogout: Promise.resolve(),
  };

  session.hold = (next) => {
    session.user = next;
    session.live = true;
    rememberUser(next);
  };

  session.drop = () => {
    session.epoch++;
    const held = session.user;
    session.user = null;
    session.live = false;
    rememberUser(null);
    if (held) clearStoredTabs(held.id);
  };

  session.refresh = async () => {
    const ticket = session.epoch;
    if (!session.user) session.user = readStoredUser();
    if (session.user) repaint();
    if (isAppOffline()) return session.user;
    try {
      const { status, data } = await fetchMe();
      if (ticket !== session.epoch) return session.user;
      if (status >= 200 && status < 300) {
        const fresh = validUser(data.user);
        if (fresh) session.hold(fresh);
        else session.live = false;
      } else if (status === 401 || status === 403) {
        session.live = false;
      } else if (!session.user) {
        session.user = readStoredUser();
      }
    } catch {
      if (ticket !== session.epoch) return session.user;
      if (!session.user) session.user = readStoredUser();
    }
    repaint();
    return session.user;
  };

  return session;
}
