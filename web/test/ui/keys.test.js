// Shortcut keys read the same on the Latin and the Russian layout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KEYS, comboOf } from '../../src/ui/components/keys/keys.js';

test('a key press names its combination, the Russian letter of a key as its Latin one', () => {
  const cases = [
    [{ key: 'k', ctrlKey: true }, 'ctrl+k'],
    [{ key: 'Л', ctrlKey: true }, 'ctrl+k'],
    [{ key: 'л', metaKey: true }, 'ctrl+k'],
    [{ key: 'Ы', ctrlKey: true, shiftKey: true }, 'ctrl+shift+s'],
    [{ key: 'ArrowUp', altKey: true }, 'alt+arrowup'],
    [{ key: '/', ctrlKey: true }, 'ctrl+/'],
    [{ key: 'ж', ctrlKey: true }, 'ctrl+ж'],
  ];
  for (const [e, want] of cases) assert.equal(comboOf(e), want, JSON.stringify(e));
  assert.equal(KEYS.length, 14);
});
