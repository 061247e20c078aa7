// The planner's plan kept on the device and in the account on the service.
import { apiFetch } from './api.js';
import { isAppOffline } from './offline.js';
import { readJson, writeJson, removeKey } from './storage.js';
import { PLAN_KEY, prunePlan, hasEntries } from './calendar-rules.js';

const deviceKey = (id) => `${PLAN_KEY}:${id}`;
const readDevicePlan = (id) => prunePlan(readJson(deviceKey(id)));

// `state` is the strip's shared state; `actions` gives paint() and pickToday().
export function planSync(state, actions) {
  function persist() {
    state.plan = prunePlan(state.plan);
    if (state.activeId == null || !state.ready) return;
    writeJson(deviceKey(state.activeId), state.plan);
    apiFetch('plan.php', { method: 'PUT', body: JSON.stringify({ plan: state.plan }) }).catch(() => {});
  }

  // An empty plan on the service takes the one this device kept, under the old key or its own.
  function migratedPlan(nextId) {
    const old = prunePlan(readJson(PLAN_KEY));
    const local = hasEntries(old) ? old : readDevicePlan(nextId);
    return hasEntries(local) ? local : null;
  }

  // `carried`: days a visitor filled in before signing in; they go into the account's plan.
  async function load(nextId, carried = {}) {
    state.activeId = nextId;
    state.ready = false;
    actions.endEditing();
    if (nextId == null) {
      state.plan = {};
      actions.paint();
      return;
    }
    const carry = hasEntries(carried);
    state.plan = { ...readDevicePlan(nextId), ...carried };
    if (carry) writeJson(deviceKey(nextId), state.plan);
    state.ready = true;
    actions.paint();
    actions.pickToday();
    if (isAppOffline()) return;

    const seq = ++state.loadSeq;
    try {
      const data = await apiFetch('plan.php');
      if (seq !== state.loadSeq || state.activeId !== nextId) return;
      let fresh = prunePlan(data.plan);
      const migrated = hasEntries(fresh) ? null : migratedPlan(nextId);
      if (migrated) fresh = migrated;
      state.plan = { ...fresh, ...carried };
      removeKey(PLAN_KEY);
      state.ready = true;
      if (migrated || carry) persist();
      else writeJson(deviceKey(nextId), state.plan);
    } catch {
      if (seq !== state.loadSeq || state.activeId !== nextId) return;
      state.plan = readDevicePlan(nextId);
      state.ready = true;
    }
    actions.paint();
    actions.pickToday();
  }

  return { persist, load };
}
