import test from 'node:test';
import assert from 'node:assert/strict';
import { escapeHtml } from '../../web/js/html.js';

test('markup characters are escaped; only strings and numbers are texts', () => {
  const cases = [
    ['a&b<c>"d\'', 'a&amp;b&lt;c&gt;&quot;d\''],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['&amp;', '&amp;amp;'],
    [42, '42'],
    [0, '0'],
    [null, ''],
    [undefined, ''],
    [{ toString: () => '<b>' }, ''],
    [['<b>'], ''],
  ];
  for (const [value, expected] of cases) assert.equal(escapeHtml(value), expected, String(value));
});
