// Handing a file to the host: the share sheet, its text, or a download link. No chat state.
import { textShareable } from './chat-media-rules.js';

const LINK_REVOKE_MS = 4000;
const OCTET = 'application/octet-stream';

// "ok", "abort", or "" when the browser cannot or will not share this.
async function tryShare(data) {
  if (typeof navigator.share !== 'function') return '';
  if (typeof navigator.canShare === 'function') {
    try {
      if (!navigator.canShare(data)) return '';
    } catch {
      return '';
    }
  }
  try {
    await navigator.share(data);
    return 'ok';
  } catch (error) {
    return error?.name === 'AbortError' ? 'abort' : '';
  }
}

export async function shareFile(file, retryAsOctet = false) {
  const outcome = await tryShare({ files: [file], title: file.name });
  if (outcome || !retryAsOctet || file.type === OCTET) return outcome;
  return tryShare({ files: [new File([file], file.name, { type: OCTET })], title: file.name });
}

export async function shareText(file) {
  if (typeof navigator.share !== 'function' || !textShareable(file.name, file.type, file.size)) return '';
  let text = '';
  try {
    text = await file.text();
  } catch {
    return '';
  }
  return text ? tryShare({ title: file.name, text }) : '';
}

export function downloadThroughLink(file) {
  const url = URL.createObjectURL(file);
  const link = document.createElement('a');
  link.href = url;
  link.download = file.name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), LINK_REVOKE_MS);
}

