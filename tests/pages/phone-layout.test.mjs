import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nextFolded, scrollTopFor } from '../../web/js/phone-layout.js';

test('the top panel folds past the threshold, unfolds near the top, and holds in between', () => {
  const cases = [
    // folded before, scrollY, narrow → folded after
    [false, 0, true, false], [false, 30, true, false], [false, 57, true, true], [true, 30, true, true],
    [true, 7, true, false], [true, 400, false, false], [false, 400, false, false],
  ];
  for (const [was, y, narrow, want] of cases) assert.equal(nextFolded(was, y, narrow), want, `${was} ${y} ${narrow}`);
  // A scroll down from the very top keeps a panel folded for that scroll.
  assert.equal(nextFolded(true, 5, true, 0), true);
  assert.equal(nextFolded(true, 5, true, 30), false);
});

test('the sheet lands just below the sticky panel, never above the page top', () => {
  assert.equal(scrollTopFor(900, 0, 46), 848);
  assert.equal(scrollTopFor(-100, 1200, 46), 1048);
  assert.equal(scrollTopFor(20, 0, 46), 0);
});
