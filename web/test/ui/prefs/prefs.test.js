import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parsePref, loadPref, savePref, prefHooks, PREF, PREF_SAVE_FAILED } from '../../../src/ui/prefs/prefs.js';
import { quietNow, minutesOf } from '../../../src/ui/prefs/quiet.js';

const at = (h, m) => new Date(2026, 2, 3, h, m);

test('quiet hours, over midnight and within a day; equal times are never quiet', () => {
  const night = { qOn: true, qFrom: '23:00', qTo: '07:00' };
  const day = { qOn: true, qFrom: '09:00', qTo: '18:00' };
  const cases = [
    [night, at(23, 30), true],
    [night, at(6, 59), true],
    [night, at(7, 0), false],
    [night, at(22, 59), false],
    [night, at(0, 0), true],
    [day, at(12, 0), true],
    [day, at(18, 0), false],
    [day, at(8, 59), false],
    [{ qOn: true, qFrom: '10:00', qTo: '10:00' }, at(10, 0), false],
    [{ qOn: true }, at(23, 30), true],
    [{ qOn: false, qFrom: '00:00', qTo: '23:59' }, at(12, 0), false],
    [{ qFrom: '00:00', qTo: '23:59' }, at(12, 0), false],
    [{ qOn: true, qFrom: 'xx:30', qTo: '01:00' }, at(0, 45), true],
  ];
  for (const [pref, now, want] of cases) assert.equal(quietNow(pref, now), want, `${JSON.stringify(pref)} at ${now.toTimeString().slice(0, 5)}`);
  assert.equal(minutesOf('7:5'), 425);
});

test('stored preferences lie over the defaults; unreadable ones count as none', () => {
  const defaults = { sound: true, preview: true, enter: true, zoom: 100, big: false };
  const cases = [
    [null, defaults],
    ['not json', defaults],
    ['[1,2]', defaults],
    ['"text"', defaults],
    ['{"zoom":80,"bn":false}', { ...defaults, zoom: 80, bn: false }],
  ];
  for (const [text, want] of cases) assert.deepEqual({ ...parsePref(text) }, want, String(text));
  const hostile = parsePref('{"__proto__":{"polluted":1}}');
  assert.equal(Object.getPrototypeOf(hostile), null);
  assert.equal({}.polluted, undefined);
});

test('a storage that refuses the save keeps the change and shows a red toast', () => {
  const toasts = [];
  const store = new Map();
  let full = false;
  prefHooks.toast = (text, bad) => toasts.push([text, bad]);
  prefHooks.storage = () => ({
    getItem: (k) => store.get(k) ?? null,
    setItem: (k, v) => {
      if (full) throw new DOMException('quota', 'QuotaExceededError');
      store.set(k, v);
    },
  });
  // Applying needs a page; here only storing is looked at.
  globalThis.document = { documentElement: { style: { removeProperty() {}, setProperty() {} } }, body: { classList: { toggle() {} }, setAttribute() {} } };
  globalThis.window = { innerHeight: 800 };
  try {
    loadPref();
    PREF.vol = 20;
    assert.equal(savePref(), true);
    assert.equal(JSON.parse(store.get('pref')).vol, 20);
    full = true;
    PREF.vol = 40;
    assert.equal(savePref(), false);
    assert.deepEqual(toasts, [[PREF_SAVE_FAILED, true]]);
    assert.equal(PREF.vol, 40, 'the page keeps the change');
    assert.equal(JSON.parse(store.get('pref')).vol, 20);
    PREF.zoom = 80;
    full = false;
    savePref();
    assert.equal(PREF.zoom, 90, 'a stored zoom below 90 is shown at 90');
  } finally {
    delete globalThis.document;
    delete globalThis.window;
  }
});
