// Calls to the remote service and the one way of reading its answers.

const isPlainObject = (value) => value !== null && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype;

// "api/" beside the page, or beside the base element when the page has one.
export function apiRoot() {
  const base = typeof document !== 'undefined' ? document.querySelector('base[href]') : null;
  return new URL('api/', base ? base.href : globalThis.location.href).href;
}

// A body as the pages read it: a JSON object, anything else is {}.
export function answerData(text) {
  try {
    const data = JSON.parse(text);
    return data !== null && typeof data === 'object' ? data : {};
  } catch {
    return {};
  }
}

// The service's own error text when it gives one, else the status.
export function answerError(status, data) {
  const message = typeof data?.error === 'string' && data.error ? data.error : `Ошибка ${status}`;
  const error = new Error(message);
  error.status = status;
  return error;
}

// The data of a 2xx answer; any other status throws its error.
export function settleAnswer(status, text) {
  const data = answerData(text);
  if (status >= 200 && status < 300) return data;
  throw answerError(status, data);
}

export async function readAnswerData(response) {
  return answerData(await response.text());
}

export async function readAnswer(response) {
  return settleAnswer(response.status, await response.text());
}

// JSON both ways with the session cookie; a plain-object body is serialized here.
export function requestInit(options = {}) {
  const init = { credentials: 'same-origin', headers: { 'Content-Type': 'application/json', ...(options.headers || {}) } };
  if (options.method) init.method = options.method;
  if (options.body !== undefined) init.body = isPlainObject(options.body) ? JSON.stringify(options.body) : options.body;
  // Survives the page going away: a closed chat followed at once by a reload still marks what was read.
  if (options.keepalive) init.keepalive = true;
  return init;
}

export async function requestJson(url, options = {}, fetchImpl = globalThis.fetch) {
  return readAnswer(await fetchImpl(url, requestInit(options)));
}

// `path` under the service's "api/"; one leading slash is dropped so it stays there.
export function apiFetch(path, options = {}) {
  return requestJson(new URL(String(path).replace(/^\//, ''), apiRoot()), options);
}
