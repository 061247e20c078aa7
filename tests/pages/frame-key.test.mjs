import test from 'node:test';
import assert from 'node:assert/strict';
import { frameKey, snapToDevice } from '../../web/js/frame-key.js';

const VIEW = { mode: '2', width: 600, height: 864, ratio: 1, bay: 0 };
const MARK = {
  id: 'weekdays-203', x: 132, y: 224, parked: false, heading: 'down', color: '#ff7a1a', selected: true,
  exit: '203', exitColor: '#ffd8b0', tab: '', plate: '',
};

test('positions snap to the device-pixel grid of the ratio', () => {
  const cases = [
    [132.49, 1, 132], [132.5, 1, 133], [735.92, 1, 736],
    [132.24, 2, 132], [132.26, 2, 132.5], [100.2, 1.5, 100],
  ];
  for (const [value, ratio, want] of cases) assert.equal(snapToDevice(value, ratio), want, `${value} at ×${ratio}`);
});

test('every field a frame shows changes its key', () => {
  const base = frameKey(VIEW, [MARK]);
  assert.equal(frameKey({ ...VIEW }, [{ ...MARK }]), base, 'equal frames, equal keys');
  const viewChanges = { mode: '13', width: 601, height: 900, ratio: 2, bay: 1 };
  for (const [field, value] of Object.entries(viewChanges)) {
    assert.notEqual(frameKey({ ...VIEW, [field]: value }, [MARK]), base, `view ${field}`);
  }
  const markChanges = {
    id: 'weekdays-204', x: 133, y: 225, parked: true, heading: 'up', color: '#8b939c', selected: false,
    exit: '204', exitColor: '#4ade80', tab: '123/456', plate: 'Иванов',
  };
  for (const [field, value] of Object.entries(markChanges)) {
    assert.notEqual(frameKey(VIEW, [{ ...MARK, [field]: value }]), base, `marker ${field}`);
  }
  assert.notEqual(frameKey(VIEW, []), base, 'a marker gone');
  const other = { ...MARK, id: 'weekdays-204', selected: false };
  assert.notEqual(frameKey(VIEW, [MARK, other]), frameKey(VIEW, [other, MARK]), 'drawing order');
});

test('a parked marker ignores its heading but never matches a moving one', () => {
  const parked = { ...MARK, parked: true };
  assert.equal(frameKey(VIEW, [{ ...parked, heading: 'up' }]), frameKey(VIEW, [{ ...parked, heading: 'down' }]));
  // an unknown heading draws the default arrow, which a parked marker does not have
  assert.notEqual(frameKey(VIEW, [{ ...MARK, heading: undefined }]), frameKey(VIEW, [parked]));
  assert.notEqual(frameKey(VIEW, [{ ...MARK, heading: null }]), frameKey(VIEW, [parked]));
});

test('texts cannot run into each other', () => {
  const a = frameKey(VIEW, [{ ...MARK, exit: '20', tab: '3' }]);
  const b = frameKey(VIEW, [{ ...MARK, exit: '2', tab: '03' }]);
  assert.notEqual(a, b);
});
