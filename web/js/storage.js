// Local storage that is missing, full, or holds broken text never throws: it reads as absent.

function storage() {
  try {
    return globalThis.localStorage || null;
  } catch {
    return null;
  }
}

export function readText(key) {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// False when the value could not be kept; it then lasts as long as the page.
export function writeText(key, text) {
  try {
    const store = storage();
    if (!store) return false;
    store.setItem(key, String(text));
    return true;
  } catch {
    return false;
  }
}

export function readJson(key) {
  const text = readText(key);
  if (text == null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export function writeJson(key, value) {
  let text;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  return text !== undefined && writeText(key, text);
}

export function removeKey(key) {
  try {
    storage()?.removeItem(key);
  } catch {
    // Nothing to forget.
  }
}
