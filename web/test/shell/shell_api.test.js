// The shell's injected page object, run in node against a fake message port.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(new URL('../../../src/shell/shell_api.js', import.meta.url), 'utf8');

function inject(label, answer) {
  const sent = [];
  const window = {
    webkit: {
      messageHandlers: {
        tolva: {
          postMessage: (text) => {
            const msg = JSON.parse(text);
            sent.push(msg);
            return Promise.resolve(JSON.stringify(answer(msg)));
          },
        },
      },
    },
  };
  const context = vm.createContext({ window, console, JSON, Object, Promise, Map, Set, String });
  vm.runInContext(source.replace('__LABEL__', JSON.stringify(label)), context);
  return { shell: window.__TOLVA_SHELL__, deliver: window.__TOLVA_SHELL_EVENT__, sent, window };
}

test('invoke resolves with the result and rejects with the plain error text', async () => {
  const { shell, sent } = inject('main', (m) =>
    m.cmd === 'app_platform' ? { ok: 'linux' } : { err: `command ${m.cmd} not found` },
  );
  assert.equal(await shell.invoke('app_platform', {}), 'linux');
  await assert.rejects(shell.invoke('nope'), (e) => e === 'command nope not found');
  assert.deepEqual(sent[1], { op: 'invoke', cmd: 'nope', args: {} });
});

test('a null result and a false one come back as they are', async () => {
  const { shell } = inject('main', (m) => ({ ok: m.cmd === 'a' ? null : false }));
  assert.equal(await shell.invoke('a'), null);
  assert.equal(await shell.invoke('b'), false);
});

test('events reach listeners in batch order until they unlisten', async () => {
  const { shell, deliver } = inject('notify-1', () => ({ ok: null }));
  const seen = [];
  // Copied into this realm: the handler's argument is made inside the page's.
  const stop = await shell.listen('net-data', (e) => seen.push(JSON.parse(JSON.stringify(e))));
  await shell.listen('other', () => seen.push('wrong'));
  deliver([['net-data', { id: 1, d: 'AA==' }], ['net-close', 1], ['net-data', { id: 1, d: 'AQ==' }]]);
  stop();
  deliver([['net-data', { id: 2, d: '' }]]);
  assert.deepEqual(seen, [
    { event: 'net-data', payload: { id: 1, d: 'AA==' } },
    { event: 'net-data', payload: { id: 1, d: 'AQ==' } },
  ]);
});

test('a throwing listener does not stop the others', async () => {
  const { shell, deliver } = inject('main', () => ({ ok: null }));
  const seen = [];
  const quiet = console.error;
  console.error = () => {};
  try {
    await shell.listen('e', () => {
      throw new Error('boom');
    });
    await shell.listen('e', (e) => seen.push(e.payload));
    deliver([['e', 1]]);
  } finally {
    console.error = quiet;
  }
  assert.deepEqual(seen, [1]);
});

test('the object is frozen, labelled and sends window operations by name', async () => {
  const { shell, sent, window } = inject('main', () => ({ ok: { width: 1, height: 2 } }));
  assert.equal(shell.label, 'main');
  assert.ok(Object.isFrozen(shell) && Object.isFrozen(shell.window));
  assert.throws(() => {
    'use strict';
    window.__TOLVA_SHELL__ = {};
  });
  assert.deepEqual(await shell.window.innerSize(), { width: 1, height: 2 });
  await shell.window.setZoom(1.25);
  await shell.emitTo('notify-3', 'notify-click', { key: 'k' });
  assert.deepEqual(sent, [
    { op: 'window', name: 'innerSize', args: {} },
    { op: 'window', name: 'setZoom', args: { factor: 1.25 } },
    { op: 'emitTo', label: 'notify-3', event: 'notify-click', payload: { key: 'k' } },
  ]);
});

test('onWindowDestroyed fires only for its label', async () => {
  const { shell, deliver } = inject('main', () => ({ ok: null }));
  const seen = [];
  await shell.onWindowDestroyed('notify-2', (e) => seen.push(e.label));
  deliver([['tolva://window-destroyed', 'notify-1'], ['tolva://window-destroyed', 'notify-2']]);
  assert.deepEqual(seen, ['notify-2']);
});
