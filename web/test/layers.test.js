// The front end's layers point one way: ui → app → bridge → core, with the page's entry scripts
// above them all. A lower layer reports upward only through the hooks it is given, so an import
// that runs upward (or a DOM name in core) is a design fault this test reports by file and line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

const SRC = path.resolve(import.meta.dirname, '../src');

// Entry scripts the build starts from; nothing imports them.
const ENTRIES = ['main.js', 'notify.js', 'qr/'];

// layer → the layers its files may import. The interface is a script of its own: it reaches the
// rest only through the page API, the window shim and the web view's own objects.
const MAY_IMPORT = {
  entry: ['entry', 'ui', 'app', 'bridge', 'core'],
  ui: ['ui'],
  app: ['app', 'bridge', 'core'],
  bridge: ['bridge', 'core'],
  core: ['core'],
};

const DOM_NAMES = /\b(document|window|navigator|location|localStorage|sessionStorage|HTMLElement|customElements|DOMParser)\b/;

// The shell's internals object is the bridge's alone.
const SHELL_NAME = /__TOLVA_SHELL__/;

const IMPORTS = [
  /\b(?:import|export)\s[^;]*?\bfrom\s*['"]([^'"]+)['"]/g, // import x from '…', export { x } from '…'
  /\bimport\s*['"]([^'"]+)['"]/g, // import '…'
  /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g, // import('…')
];

function layerOf(rel) {
  if (ENTRIES.some((e) => (e.endsWith('/') ? rel.startsWith(e) : rel === e))) return 'entry';
  const top = rel.split('/')[0];
  return Object.hasOwn(MAY_IMPORT, top) && top !== 'entry' ? top : null;
}

const lineAt = (text, index) => text.slice(0, index).split('\n').length;

// Comments may name anything; only code counts.
const withoutComments = (text) => text.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' ')).replace(/(^|\s)\/\/.*$/gm, '$1');

// files: Map of path under web/src → source text. Gives one line per fault.
function layerFaults(files) {
  const faults = [];
  for (const [rel, text] of files) {
    const from = layerOf(rel);
    if (!from) {
      faults.push(`${rel}: in no layer`);
      continue;
    }
    const code = withoutComments(text);
    for (const pattern of IMPORTS) {
      for (const m of code.matchAll(pattern)) {
        const spec = m[1];
        if (!spec.startsWith('.')) continue;
        const target = path.posix.normalize(path.posix.join(path.posix.dirname(rel), spec));
        const to = target.startsWith('..') ? 'outside' : layerOf(target);
        if (to === null || !MAY_IMPORT[from].includes(to)) {
          faults.push(`${rel}:${lineAt(code, m.index)}: ${from} imports ${to ?? 'no layer'} (${spec})`);
        }
      }
    }
    if (from === 'ui') {
      const m = SHELL_NAME.exec(code);
      if (m) faults.push(`${rel}:${lineAt(code, m.index)}: ui names the shell's internals`);
    }
    if (from === 'core') {
      const m = DOM_NAMES.exec(code);
      if (m) faults.push(`${rel}:${lineAt(code, m.index)}: core names the DOM (${m[1]})`);
    }
  }
  return faults;
}

function sourceTree(dir, base = dir, out = new Map()) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) sourceTree(full, base, out);
    else if (entry.name.endsWith('.js')) out.set(path.relative(base, full).split(path.sep).join('/'), fs.readFileSync(full, 'utf8'));
  }
  return out;
}

test('no file under web/src imports upward or from outside its layers; core names no DOM', () => {
  const files = sourceTree(SRC);
  assert.ok(files.size > 0);
  assert.deepEqual(layerFaults(files), []);
});

test('upward, skipping, outside and entry imports are faults, and the interface imports only itself; downward and package imports are not', () => {
  const cases = [
    ['core/a.js', "import { b } from './b.js';\nimport { x } from '@noble/hashes/sha2.js';", []],
    ['bridge/a.js', "import { b64encode } from '../core/bytes.js';", []],
    ['app/a.js', "import {\n  Host,\n} from '../bridge/host.js';\nexport { v } from '../core/v.js';", []],
    ['ui/screens/x/x.js', "import { h } from '../../lib/dom.js';\nimport TABLE from 'virtual:icon-table';", []],
    ['ui/screens/x/x.js', "import { act } from '../../../app/controller.js';", ['ui/screens/x/x.js:1: ui imports app (../../../app/controller.js)']],
    ['ui/a.js', "import { b64encode } from '../core/bytes.js';", ['ui/a.js:1: ui imports core (../core/bytes.js)']],
    ['ui/a.js', 'const s = window.__TOLVA_SHELL__;', ["ui/a.js:1: ui names the shell's internals"]],
    ['main.js', "import { startApp } from './app/startup.js';", []],
    ['qr/main.js', "import { encode } from '../core/qr.js';", []],
    ['core/a.js', "// the vault from '../app/vault.js' is not imported here\nconst s = 'ws://x';", []],
    ['core/a.js', "const x = 1;\nimport { Vault } from '../app/vault.js';", ['core/a.js:2: core imports app (../app/vault.js)']],
    ['core/a.js', "import '../bridge/native.js';", ['core/a.js:1: core imports bridge (../bridge/native.js)']],
    ['bridge/a.js', "const m = import('../app/startup.js');", ['bridge/a.js:1: bridge imports app (../app/startup.js)']],
    ['app/a.js', "export * from '../ui/main.js';", ['app/a.js:1: app imports ui (../ui/main.js)']],
    ['ui/a.js', "import { NativeError } from '../bridge/native.js';", ['ui/a.js:1: ui imports bridge (../bridge/native.js)']],
    ['app/a.js', "import { startApp } from '../main.js';", ['app/a.js:1: app imports entry (../main.js)']],
    ['core/a.js', "import { x } from '../../test/x.js';", ['core/a.js:1: core imports outside (../../test/x.js)']],
    ['core/a.js', 'export const w = () => document.body;', ['core/a.js:1: core names the DOM (document)']],
    ['misc/a.js', '', ['misc/a.js: in no layer']],
  ];
  for (const [rel, text, want] of cases) assert.deepEqual(layerFaults(new Map([[rel, text]])), want, rel);
});
