// The page's command table against the native dispatcher's, so that neither side can rename,
// add or drop a command or an argument without the other.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { COMMANDS, NativeEvent, nativeCommands } from '../../src/bridge/native.js';

const ROOT = path.resolve(import.meta.dirname, '../../..');
const DISPATCHER = path.join(ROOT, 'src/core/dispatcher.cpp');

// Rows of the dispatcher's table: {"name", {{"key", Type}, ...}, Thread},
const ROW = /^\s*\{"([a-z_]+)",\s*\{(.*)\},\s*\w+\},\s*$/gm;
const KEY = /\{"(\w+)",\s*\w+\}/g;

function parseCommandTable(cpp) {
  const table = new Map();
  for (const [, name, args] of cpp.matchAll(ROW)) {
    table.set(name, [...args.matchAll(KEY)].map((m) => m[1]));
  }
  return table;
}

// What differs between the dispatcher's table and the page's, one line per difference.
function tableDrift(native, page) {
  const out = [];
  for (const name of native.keys()) if (!Object.hasOwn(page, name)) out.push(`missing in the page: ${name}`);
  for (const name of Object.keys(page)) {
    if (!native.has(name)) out.push(`unknown to the dispatcher: ${name}`);
    else if (native.get(name).join(',') !== page[name].join(',')) {
      out.push(`${name}: dispatcher (${native.get(name)}) page (${page[name]})`);
    }
  }
  return out;
}

function nativeSources(dir, out = []) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) nativeSources(full, out);
    else if (/\.(cpp|hpp)$/.test(entry.name)) out.push(fs.readFileSync(full, 'utf8'));
  }
  return out;
}

test('the page declares exactly the dispatcher\'s commands with their argument keys in order', () => {
  const native = parseCommandTable(fs.readFileSync(DISPATCHER, 'utf8'));
  assert.ok(native.size > 0, 'the dispatcher table was found');
  assert.deepEqual(tableDrift(native, COMMANDS), []);
});

test('a renamed, added, dropped or reordered command or key is drift', () => {
  const cpp = [
    '      {"fs_rename", {{"from", Text}, {"to", Text}}, Main},',
    '      {"app_quit", {}, Main},',
    '      {"net_write", {{"id", U64}, {"d", Bytes}}, Pool},',
  ].join('\n');
  const native = parseCommandTable(cpp);
  assert.deepEqual([...native], [['fs_rename', ['from', 'to']], ['app_quit', []], ['net_write', ['id', 'd']]]);
  const cases = [
    [{ fs_rename: ['from', 'to'], app_quit: [], net_write: ['id', 'd'] }, []],
    [{ fs_rename: ['from', 'to'], app_quit: [] }, ['missing in the page: net_write']],
    [{ fs_rename: ['from', 'to'], app_quit: [], net_write: ['id', 'd'], app_qiut: [] }, ['unknown to the dispatcher: app_qiut']],
    [{ fs_rename: ['to', 'from'], app_quit: [], net_write: ['id', 'd'] }, ['fs_rename: dispatcher (from,to) page (to,from)']],
    [{ fs_rename: ['from', 'to'], app_quit: ['x'], net_write: ['id'] }, ['app_quit: dispatcher () page (x)', 'net_write: dispatcher (id,d) page (id)']],
  ];
  for (const [page, want] of cases) assert.deepEqual(tableDrift(native, page), want, JSON.stringify(page));
});

test('every native event the page listens to is sent by the native code', () => {
  const sources = nativeSources(path.join(ROOT, 'src')).join('\n');
  for (const name of Object.values(NativeEvent)) assert.ok(sources.includes(`"${name}"`), name);
});

test('a command call sends its arguments under the declared keys; a misspelt command throws', async () => {
  const calls = [];
  const bridge = { call: async (command, args) => calls.push([command, args]) };
  const native = nativeCommands(bridge);
  assert.equal(nativeCommands(bridge), native, 'wired once per bridge');
  await native.upd_write('10.47', true, 'AQ==');
  await native.fs_list_accounts();
  assert.deepEqual(calls, [['upd_write', { version: '10.47', first: true, d: 'AQ==' }], ['fs_list_accounts', {}]]);
  assert.throws(() => native.fs_read_txt('a'), TypeError);
  assert.ok(Object.isFrozen(native) && Object.isFrozen(COMMANDS.fs_rename));
});
