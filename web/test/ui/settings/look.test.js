// The pure parts of the look settings: photo sizes, colour shades, accent pairs, wallpaper layers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fitSize } from '../../../src/ui/screens/chat_settings/wallpaper.js';
import { accentPair, lighten, wallCss } from '../../../src/ui/screens/chat_settings/theme.js';

test('the own photo: the longer side at most 1600 px, never enlarged', () => {
  const cases = [
    [[2000, 1000], { w: 1600, h: 800 }],
    [[1000, 2000], { w: 800, h: 1600 }],
    [[1600, 1600], { w: 1600, h: 1600 }],
    [[640, 480], { w: 640, h: 480 }],
    [[9000, 3], { w: 1600, h: 1 }],
  ];
  for (const [[w, h], want] of cases) assert.deepEqual(fitSize(w, h), want, `${w}×${h}`);
  for (const [w, h] of [[0, 0], [NaN, 10]]) assert.throws(() => fitSize(w, h));
});

test('shades and accent pairs in dark and light modes', () => {
  assert.equal(lighten('#336699', 0.35), '#7a9cbd');
  assert.equal(lighten('#336699', -0.35), '#214263');
  assert.equal(lighten('#ffffff', 0.5), '#ffffff');
  const cases = [
    [['custom', 'noir', '#336699'], { key: 'custom', acc: '#336699', acc2: '#7a9cbd' }],
    [['custom', 'light', '#336699'], { key: 'custom', acc: '#336699', acc2: '#214263' }],
    [['blue', 'light', null], { key: 'blue', acc: '#4ea4f5', acc2: '#336b9f' }],
    [['blue', 'dark', null], { key: 'blue', acc: '#4ea4f5', acc2: '#79baff' }],
    [['custom', 'noir', '#12345'], { key: 'burgundy', acc: '#6e1324', acc2: '#c0485c' }],
    [['__proto__', 'noir', null], { key: 'burgundy', acc: '#6e1324', acc2: '#c0485c' }],
  ];
  for (const [args, want] of cases) assert.deepEqual(accentPair(...args), want, args.join(' '));
});

test('wallpaper layers: dimming, own picture, unknown keys', () => {
  const pic = 'data:image/jpeg;base64,QUJD';
  const cases = [
    [{}, null, ''],
    [{ wall: 'none' }, null, ''],
    [{ wall: 'nope' }, null, ''],
    [{ wall: 'img' }, 'data:image/png;base64,QUJD', ''],
    [{ wall: 'img' }, 'data:image/jpeg;base64,QUJD")', ''],
    [{ wall: 'img', wallDim: 50 }, pic, `linear-gradient(rgba(0,0,0,0.5),rgba(0,0,0,0.5)), center / cover no-repeat url("${pic}")`],
    [{ wall: 'paper' }, null, 'linear-gradient(rgba(0,0,0,0.18),rgba(0,0,0,0.18)), linear-gradient(#f3ecdd,#e6dcc6)'],
    [{ wall: 'paper', wallDim: 0 }, null, 'linear-gradient(rgba(0,0,0,0),rgba(0,0,0,0)), linear-gradient(#f3ecdd,#e6dcc6)'],
  ];
  for (const [pref, own, want] of cases) assert.equal(wallCss(pref, own), want, JSON.stringify(pref));
});
