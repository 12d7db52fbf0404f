import { test } from 'node:test';
import assert from 'node:assert/strict';
import { emojiClusters, emojiImage, animEmoEnabled } from '../../../src/ui/components/anim-emoji/anim_emoji.js';
import { waveOf } from '../../../src/ui/components/voice/voice.js';

const hex = (clusters) => clusters.map((c) => c.map((cp) => cp.toString(16)).join('_'));

test('emoji clusters: flags, families, skin tones and keycaps stay whole', () => {
  const cases = [
    ['🇷🇺', ['1f1f7_1f1fa']],
    ['🇷🇺🇩🇪', ['1f1f7_1f1fa', '1f1e9_1f1ea']],
    ['🇷🇺🇩', ['1f1f7_1f1fa', '1f1e9']],
    ['👨‍👩‍👧', ['1f468_200d_1f469_200d_1f467']],
    ['👍🏽👍', ['1f44d_1f3fd', '1f44d']],
    ['❤️', ['2764']],
    ['1️⃣', ['31_20e3']],
    ['🏳️‍🌈', ['1f3f3_200d_1f308']],
    ['\ufe0f', []],
  ];
  for (const [text, want] of cases) assert.deepEqual(hex(emojiClusters(text)), want, text);
});

test('picture addresses: a single heart tries the "_fe0f" form first, falling back to the plain one', () => {
  const origin = 'https://emoji.example';
  assert.deepEqual(emojiImage([0x2764], origin), {
    src: `${origin}/s/e/notoemoji/latest/2764_fe0f/512.webp`,
    fallback: `${origin}/s/e/notoemoji/latest/2764/512.webp`,
  });
  assert.deepEqual(emojiImage([0x1f600], origin), { src: `${origin}/s/e/notoemoji/latest/1f600/512.webp`, fallback: '' });
});

test('animated emoji stay off unless turned on and the build names the service', () => {
  const cases = [
    [{}, 'https://emoji.example', false],
    [{ animEmo: false }, 'https://emoji.example', false],
    [{ animEmo: true }, '', false],
    [{ animEmo: true }, 'https://emoji.example', true],
  ];
  for (const [pref, origin, want] of cases) assert.equal(animEmoEnabled(pref, origin), want);
  assert.equal(animEmoEnabled({ animEmo: true }), false, 'this build names no service');
});

test('the voice wave is 34 bars from the address, the same each time', () => {
  const a = waveOf('blob:x/1');
  assert.equal(a.length, 34);
  assert.deepEqual(waveOf('blob:x/1'), a);
  assert.notDeepEqual(waveOf('blob:x/2'), a);
  assert.ok(a.every((h) => h >= 25 && h <= 100 && Number.isInteger(h)));
  // h = 0 → one step of the generator: 12345 >>> 8 = 48 → 0.25 + 0.48 × 0.75 = 0.61.
  assert.equal(waveOf('')[0], 61);
});
