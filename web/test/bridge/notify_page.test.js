import { test } from 'node:test';
import assert from 'node:assert/strict';
import { renderCard, runNotifyPage, initialOf, NOTIFY_CLOSE_MS, NOTIFY_LEAVE_MS, NOTIFY_FADE_MS } from '../../src/bridge/notify_page.js';

// Just enough of a document for the card: elements by id, text, classes, children, listeners.
class El {
  constructor(tag) {
    this.tag = tag;
    this.children = [];
    this.textContent = '';
    this.handlers = {};
    const set = new Set();
    this.classList = { add: (c) => set.add(c), contains: (c) => set.has(c) };
    this.style = { props: {}, setProperty: (k, v) => (this.style.props[k] = v) };
  }
  append(c) {
    this.children.push(c);
  }
  replaceChildren() {
    this.children = [];
  }
  addEventListener(t, f) {
    this.handlers[t] = f;
  }
  fire(t) {
    this.handlers[t]?.({ stopPropagation: () => (this.stopped = true) });
  }
}

function page(hash) {
  const ids = Object.fromEntries(['n', 'av', 'tt', 'bd', 'tm', 'x'].map((id) => [id, new El('div')]));
  const doc = { documentElement: new El('html'), getElementById: (id) => ids[id], createElement: (t) => new El(t) };
  const timers = [];
  const shellCalls = [];
  const shell = {
    emitTo: async (...a) => shellCalls.push(['emitTo', ...a]),
    window: { close: async () => shellCalls.push(['close']) },
  };
  const win = { document: doc, location: { hash } };
  const opts = {
    shell,
    setTimer: (f, ms) => timers.push({ f, ms, live: true }) - 1,
    clearTimer: (i) => i !== null && timers[i] && (timers[i].live = false),
  };
  return { ids, doc, win, opts, timers, shellCalls };
}

const hash = (req) => `#${encodeURIComponent(JSON.stringify(req))}`;
const fire = (timers, ms) => {
  const t = timers.find((x) => x.live && x.ms === ms);
  t.live = false;
  t.f();
};

test('outside texts are shown as text; only picture data URLs become a picture', () => {
  const hostile = '<img src=x onerror=alert(1)>';
  const cases = [
    [{ title: hostile, body: hostile, icon: 'javascript:alert(1)' }, hostile, '<'],
    [{ title: '', body: 'b', icon: '' }, 'Tolva', 'T'],
    [{ title: '  ёж', icon: 'data:image/svg+xml;base64,AAAA' }, '  ёж', 'Ё'],
    [{ title: '😀 smile' }, '😀 smile', '😀'],
  ];
  for (const [req, title, initial] of cases) {
    const { ids, doc } = page('');
    renderCard(doc, req, new Date(2026, 0, 1, 9, 5));
    assert.equal(ids.tt.textContent, title);
    assert.equal(ids.bd.textContent, req.body ?? '');
    assert.equal(ids.av.textContent, initial);
    assert.equal(ids.av.children.length, 0);
    assert.equal(ids.tm.textContent, '09:05');
  }
  const { ids, doc } = page('');
  renderCard(doc, { icon: 'data:image/png;base64,iVBORw0KGgo=' });
  assert.equal(ids.av.children[0].src, 'data:image/png;base64,iVBORw0KGgo=');
  assert.equal(initialOf(''), '');
});

test('theme variables are copied only under plain custom-property names', () => {
  const { doc } = page('');
  renderCard(doc, { vars: { '--pop': '#111', '--Bad': 'x', color: 'red', '--acc': 5, '--a-b': 'x', '--line': 'rgba(1,2,3,.5)' } });
  assert.deepEqual(doc.documentElement.style.props, { '--pop': '#111', '--line': 'rgba(1,2,3,.5)' });
});

test('a click tells the main window the key, then the window fades and closes itself once', async () => {
  const p = page(hash({ title: 't', key: '@ann' }));
  runNotifyPage(p.win, p.opts);
  p.ids.n.fire('click');
  await new Promise((r) => setImmediate(r));
  assert.ok(p.ids.n.classList.contains('out'));
  p.ids.n.fire('click');
  fire(p.timers, NOTIFY_FADE_MS);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(p.shellCalls, [['emitTo', 'main', 'notify-click', { key: '@ann' }], ['close']]);
});

test('hovering holds the window; leaving closes it 3 s later; the close button sends no click', async () => {
  const p = page(hash({ title: 't', key: 'k' }));
  runNotifyPage(p.win, p.opts);
  p.ids.n.fire('mouseenter');
  assert.ok(!p.timers.some((t) => t.live), 'no timer while the pointer is over the card');
  p.ids.n.fire('mouseleave');
  fire(p.timers, NOTIFY_LEAVE_MS);
  fire(p.timers, NOTIFY_FADE_MS);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(p.shellCalls, [['close']]);

  const q = page(hash({ key: 'k' }));
  runNotifyPage(q.win, q.opts);
  q.ids.x.fire('click');
  assert.ok(q.ids.x.stopped);
  fire(q.timers, NOTIFY_FADE_MS);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(q.shellCalls, [['close']]);
});

test('a page that cannot read its request still shows its card and closes', async () => {
  const p = page('#%E0%A4%A');
  runNotifyPage(p.win, p.opts);
  assert.equal(p.ids.tt.textContent, 'Tolva');
  fire(p.timers, NOTIFY_CLOSE_MS);
  fire(p.timers, NOTIFY_FADE_MS);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(p.shellCalls, [['close']]);
});
