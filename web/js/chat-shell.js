// The app shell's bridge, for notifications; plain browsers have none.
export function callShell(method, ...args) {
  try {
    const bridge = window.NivoApp;
    if (bridge && typeof bridge[method] === 'function') bridge[method](...args);
  } catch {
    // the app shell's bridge is optional
  }
}
