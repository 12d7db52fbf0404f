// The classic-script build: a module tree comes out as one plain script under a fixed name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { buildClassicScript, classicScripts } from '../../scripts/classic_scripts.mjs';
import { programVersion } from '../../scripts/program_version.mjs';

const WEB = path.resolve(import.meta.dirname, '../..');

test('a module tree is built into one classic script that runs without module syntax', async () => {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'classic-'));
  try {
    fs.writeFileSync(path.join(outDir, 'kept.txt'), 'x');
    await buildClassicScript({
      root: WEB,
      outDir,
      entry: 'test/scripts/fixtures/classic/main.js',
      fileName: 'ui.js',
      define: { __TOLVA_VERSION__: JSON.stringify('1.2.3') },
      logLevel: 'silent',
    });
    assert.deepEqual(fs.readdirSync(outDir).sort(), ['kept.txt', 'ui.js'], 'one unhashed file, nothing else removed');
    const code = fs.readFileSync(path.join(outDir, 'ui.js'), 'utf8');
    // A classic script: compiling it as one fails on any import or export.
    const context = vm.createContext({});
    new vm.Script(code).runInContext(context);
    assert.equal(context.classicResult, 'built 1.2.3');
    assert.equal(vm.runInContext('typeof greet + typeof prefix', context), 'undefinedundefined', 'the tree\'s names stay its own');
  } finally {
    fs.rmSync(outDir, { recursive: true, force: true });
  }
});

test('the development server answers the classic scripts by name, built as the bundle builds them', async () => {
  const [, served] = classicScripts({ 'ui.js': 'test/scripts/fixtures/classic/main.js' }, { __TOLVA_VERSION__: JSON.stringify('4.5.6') });
  let handler;
  served.configureServer({ config: { root: WEB }, middlewares: { use: (fn) => { handler = fn; } } });
  const ask = (url) => new Promise((resolve, reject) => {
    const res = { headers: {}, setHeader(k, v) { this.headers[k] = v; }, end(body) { resolve({ headers: this.headers, body }); } };
    handler({ url }, res, (e) => (e ? reject(e) : resolve('next')));
  });
  assert.equal(await ask('/other.js'), 'next');
  const got = await ask('/ui.js?t=1');
  assert.equal(got.headers['content-type'], 'text/javascript');
  const context = vm.createContext({});
  new vm.Script(got.body).runInContext(context);
  assert.equal(context.classicResult, 'built 4.5.6');
});

test('the program version comes from the top-level CMakeLists.txt and matches package.json', () => {
  const version = programVersion();
  assert.match(version, /^\d+\.\d+\.\d+$/);
  assert.equal(JSON.parse(fs.readFileSync(path.join(WEB, 'package.json'), 'utf8')).version, version);
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'version-'));
  try {
    fs.writeFileSync(path.join(root, 'CMakeLists.txt'), 'cmake_minimum_required(VERSION 3.25)\nproject(tolva VERSION 7.8.9 LANGUAGES C CXX)\n');
    assert.equal(programVersion(root), '7.8.9', 'the project line, not cmake_minimum_required');
    fs.writeFileSync(path.join(root, 'CMakeLists.txt'), 'project(tolva LANGUAGES C CXX)\n');
    assert.throws(() => programVersion(root), /names no project/);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});
