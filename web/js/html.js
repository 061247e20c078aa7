// Text put into markup. Only strings and numbers are texts; anything else shows as nothing.

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

export function escapeHtml(value) {
  const text = typeof value === 'string' || typeof value === 'number' ? String(value) : '';
  return text.replace(/[&<>"]/g, (ch) => ESCAPES[ch]);
}
