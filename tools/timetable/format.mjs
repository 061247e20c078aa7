// A stable, readable JSON layout: a value stays on one line when it fits,
// otherwise its members go one per line, indented by two spaces.

const WIDTH = 110;

export function formatJson(value) {
  return write(value, '') + '\n';
}

function inline(value) {
  if (Array.isArray(value)) return `[${value.map(inline).join(', ')}]`;
  if (value && typeof value === 'object') {
    const parts = Object.entries(value).map(([k, v]) => `${JSON.stringify(k)}: ${inline(v)}`);
    return parts.length ? `{${parts.join(', ')}}` : '{}';
  }
  return JSON.stringify(value);
}

function write(value, indent) {
  const flat = inline(value);
  if (value === null || typeof value !== 'object' || indent.length + flat.length <= WIDTH) return flat;
  const inner = indent + '  ';
  if (Array.isArray(value)) {
    if (value.length === 0) return '[]';
    return `[\n${value.map((v) => inner + write(v, inner)).join(',\n')}\n${indent}]`;
  }
  const entries = Object.entries(value);
  const body = entries.map(([k, v]) => `${inner}${JSON.stringify(k)}: ${write(v, inner)}`);
  return `{\n${body.join(',\n')}\n${indent}}`;
}
