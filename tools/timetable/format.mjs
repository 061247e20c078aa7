// The layout of every generated document: two-space indentation, one member
// or element per line, UTF-8 as is, a final line feed. It is the plainest
// stable form, and diffs of a changed duty stay line by line.

export function formatJson(value) {
  return `${JSON.stringify(value, null, 2)}\n`;
}
