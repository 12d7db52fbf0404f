// Message text formatting, and that nothing in a text becomes markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rich, richNodes } from '../../src/ui/lib/rich.js';
import { cleanName } from '../../src/ui/lib/text.js';

// Just enough of a document to see which nodes richNodes builds.
class Node_ {
  constructor(tag, text = null) {
    this.tag = tag;
    this.text = text;
    this.children = [];
  }

  append(c) {
    this.children.push(c);
  }

  get shape() {
    if (this.tag === '#text') return this.text;
    const attrs = this.tag === 'a' ? { href: this.href, target: this.target, rel: this.rel } : null;
    return [this.tag, ...(attrs ? [attrs] : []), ...this.children.map((c) => c.shape)];
  }
}
const doc = {
  createDocumentFragment: () => new Node_('#frag'),
  createElement: (tag) => new Node_(tag),
  createTextNode: (text) => new Node_('#text', text),
};
const shape = (text) => richNodes(text, doc).shape.slice(1);
const link = (url) => ['a', { href: url, target: '_blank', rel: 'noopener noreferrer' }, url];

test('formatting marks become their elements, in order, also inside code', () => {
  const cases = [
    ['**жирно** и `код`', [['b', 'жирно'], ' и ', ['code', 'код']]],
    ['`a **b** c`', [['code', 'a ', ['b', 'b'], ' c']]],
    ['```\nline1\nline2```', [['pre', 'line1\nline2']]],
    ['__кур__ ~~зач~~', [['i', 'кур'], ' ', ['s', 'зач']]],
    ['**a\nb**', ['**a\nb**']],
    ['см. https://ex.example/p?a=1&b=2&c=3 тут', ['см. ', link('https://ex.example/p?a=1&b=2&c=3'), ' тут']],
    ['"https://ex.example/x"', ['"', link('https://ex.example/x'), '"']],
  ];
  for (const [text, want] of cases) assert.deepEqual(shape(text), want, text);
});

test('hostile text stays text, whatever it holds', () => {
  const cases = [
    '<img src=x onerror=alert(1)>',
    '<a class="rl" href="javascript:alert(1)" target="_blank" rel="noopener noreferrer">x</a>',
    '</b></pre><script>alert(1)</script>',
    '&lt;b&gt; &amp; &#39;',
  ];
  for (const text of cases) {
    assert.deepEqual(shape(text), [text], text);
    assert.ok(!/<(?!\/?(pre|code|b|i|s|a)\b)/.test(rich(text)), 'no tag of the text survives in the markup');
  }
});

test('display names lose control, zero-width and direction characters', () => {
  const cases = [
    ['anna\u202e', 'anna'],
    ['\u200bbo\u0007b\ufeff', 'bob'],
    ['<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
    ['Мария 😊', 'Мария 😊'],
  ];
  for (const [name, want] of cases) assert.equal(cleanName(name), want, JSON.stringify(name));
});
