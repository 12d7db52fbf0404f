import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { LogFile, logLine } from '../../src/bridge/log.js';
import { createNodeHost } from '../support/node_platform.js';
import { startApp } from '../../src/app/startup.js';
import { FakeBridge } from '../support/fakes.js';
import { fakeWindow } from '../support/fake_page.js';

// A data folder in memory that counts the writes of the log.
function folder(initial) {
  const store = { text: initial, writes: [], readFails: null, writeFails: null, aside: undefined, renameFails: null };
  store.readText = async () => {
    if (store.readFails) throw store.readFails;
    return store.text ?? null;
  };
  store.writeText = async (rel, text) => {
    assert.equal(rel, 'ombrel10.log');
    if (store.writeFails) throw store.writeFails;
    store.text = text;
    store.writes.push(text);
    return null;
  };
  // Moves the log aside, replacing what was there before.
  store.rename = async (from, to) => {
    assert.deepEqual([from, to], ['ombrel10.log', 'ombrel10.log.unreadable']);
    if (store.renameFails) throw store.renameFails;
    store.aside = store.text;
    store.text = undefined;
    store.readFails = null;
    return null;
  };
  return store;
}

const settle = () => new Promise((r) => setImmediate(r));

async function advance(ms) {
  mock.timers.tick(ms);
  await settle();
  await settle();
}

function withClock(fn) {
  return async () => {
    mock.timers.enable({ apis: ['setTimeout', 'Date'], now: new Date(2026, 2, 3, 9, 5, 7).getTime() });
    try {
      await fn();
    } finally {
      mock.timers.reset();
    }
  };
}

test('the line form: local date and time, each part after the year with two digits', () => {
  assert.equal(logLine(new Date(2026, 2, 3, 9, 5, 7), 'вход: ok'), '2026-03-03 09:05:07 вход: ok');
  assert.equal(logLine(new Date(2026, 11, 31, 23, 59, 0), ''), '2026-12-31 23:59:00 ');
});

test('first start: one write 1.5 s after the first entry holds every entry so far', withClock(async () => {
  const dir = folder(undefined);
  const log = new LogFile(dir);
  for (let i = 0; i < 10; i++) {
    log.log(`entry ${i}`);
    mock.timers.tick(100);
  }
  log.log('two\nlines');
  await advance(1500 - 1000 - 1);
  assert.equal(dir.writes.length, 0);
  await advance(1);
  assert.equal(dir.writes.length, 1);
  const lines = dir.text.split('\n');
  assert.equal(lines.at(-1), '', 'every line ends with a line feed');
  assert.deepEqual(lines.slice(0, 11).map((l) => l.slice(20)), [
    ...Array.from({ length: 10 }, (_, i) => `entry ${i}`), 'two',
  ]);
  assert.equal(lines[11], 'lines', 'a line break in an entry starts a new line');
  assert.equal(lines.length, 13);
  assert.equal(lines[0], '2026-03-03 09:05:07 entry 0');
  await advance(5000);
  assert.equal(dir.writes.length, 1, 'no write without a new entry');
}));

test('an existing log keeps its last 1999 lines beside one new entry; empty lines go', withClock(async () => {
  const old = Array.from({ length: 2500 }, (_, i) => `old ${i}`);
  old.splice(10, 0, '', '');
  const dir = folder(`${old.join('\n')}\n\n`);
  const log = new LogFile(dir);
  log.log('new');
  await advance(1500);
  const lines = dir.text.trimEnd().split('\n');
  assert.equal(lines.length, 2000);
  assert.equal(lines[0], 'old 501');
  assert.equal(lines[1998], 'old 2499');
  assert.match(lines[1999], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d new$/);
}));

test('entries logged while a write is scheduled ride on it; later ones schedule the next', withClock(async () => {
  const dir = folder('');
  const log = new LogFile(dir);
  log.log('a');
  await advance(1000);
  log.log('b');
  await advance(500);
  assert.equal(dir.writes.length, 1);
  log.log('c');
  await advance(1499);
  assert.equal(dir.writes.length, 1);
  await advance(1);
  assert.equal(dir.writes.length, 2);
  assert.deepEqual(dir.text.trimEnd().split('\n').map((l) => l.slice(20)), ['a', 'b', 'c']);
}));

test('a log that cannot be read is started afresh instead of stopping logging', withClock(async () => {
  const dir = folder('damaged');
  dir.readFails = 'stream did not contain valid UTF-8';
  const log = new LogFile(dir);
  log.log('after damage');
  await advance(1500);
  assert.equal(dir.writes.length, 1);
  assert.deepEqual(dir.text.trimEnd().split('\n').map((l) => l.slice(20)), ['after damage']);
  assert.equal(dir.aside, 'damaged', 'the unreadable log is kept beside the fresh one');
}));

test('a log that can be neither read nor moved aside is left alone; its lines wait and retry', withClock(async () => {
  const dir = folder('old 1\nold 2\n');
  dir.readFails = 'Permission denied (os error 13)';
  dir.renameFails = 'Permission denied (os error 13)';
  const log = new LogFile(dir);
  for (let i = 0; i < 2100; i++) log.log(`p${i}`);
  await advance(1500);
  assert.equal(dir.writes.length, 0, 'nothing is written over the file');
  assert.equal(dir.text, 'old 1\nold 2\n');
  assert.equal(log.pending.length, 2000, 'only the last 2000 lines wait');
  await advance(5000);
  assert.equal(dir.writes.length, 0, 'no attempt without a new entry');
  dir.readFails = null;
  dir.renameFails = null;
  log.log('readable again');
  await advance(1500);
  const lines = dir.text.trimEnd().split('\n');
  assert.equal(lines.length, 2000);
  assert.deepEqual([lines[0], lines[1999]].map((l) => l.slice(20)), ['p101', 'readable again'], 'the last 2000 of file and waiting lines');
  assert.equal(dir.aside, undefined);
}));

test('a write due while an unreadable log is being moved aside neither moves it again nor loses lines', withClock(async () => {
  const dir = folder('damaged');
  dir.readFails = 'stream did not contain valid UTF-8';
  let moved;
  const rename = dir.rename;
  const renames = [];
  dir.rename = (from, to) => {
    renames.push(from);
    return new Promise((resolve) => {
      moved = () => resolve(rename(from, to));
    });
  };
  const log = new LogFile(dir);
  log.log('first');
  await advance(1500);
  log.log('second');
  await advance(1500);
  assert.equal(renames.length, 1);
  moved();
  await advance(0);
  assert.equal(dir.aside, 'damaged');
  assert.deepEqual(dir.text.trimEnd().split('\n').map((l) => l.slice(20)), ['first', 'second']);
  log.log('third');
  await advance(1500);
  assert.equal(renames.length, 1);
  assert.equal(dir.aside, 'damaged');
  assert.deepEqual(dir.text.trimEnd().split('\n').map((l) => l.slice(20)), ['first', 'second', 'third']);
}));

test('a failed write loses nothing: the lines go out with the next write', withClock(async () => {
  const dir = folder(null);
  dir.writeFails = 'No space left on device (os error 28)';
  const log = new LogFile(dir);
  assert.doesNotThrow(() => log.log('one'));
  await advance(1500);
  assert.equal(dir.writes.length, 0);
  dir.writeFails = null;
  log.log('two');
  await advance(1500);
  assert.deepEqual(dir.text.trimEnd().split('\n').map((l) => l.slice(20)), ['one', 'two']);
}));

test('at most 2000 entries are written, also of entries logged in this page', withClock(async () => {
  const dir = folder(null);
  const log = new LogFile(dir);
  for (let i = 0; i < 2600; i++) log.log(`n${i}`);
  await advance(1500);
  const lines = dir.text.trimEnd().split('\n');
  assert.equal(lines.length, 2000);
  assert.equal(lines[0].slice(20), 'n600');
  assert.equal(lines[1999].slice(20), 'n2599');
}));

test('on the real file store a damaged log is kept byte for byte, replacing an older one', withClock(async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-log-'));
  try {
    const damaged = Buffer.from([0x6f, 0x6c, 0x64, 0xc3, 0x28, 0x0a]);
    fs.writeFileSync(path.join(dataDir, 'ombrel10.log'), damaged);
    fs.writeFileSync(path.join(dataDir, 'ombrel10.log.unreadable'), 'older');
    const host = createNodeHost({ dataDir });
    host.log('fresh');
    await host.logFile.flush();
    assert.deepEqual(fs.readFileSync(path.join(dataDir, 'ombrel10.log.unreadable')), damaged);
    assert.equal(fs.readFileSync(path.join(dataDir, 'ombrel10.log'), 'utf8'), '2026-03-03 09:05:07 fresh\n');
  } finally {
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}));

test('the page\'s log sets an unreadable file aside through the rename command before writing', withClock(async () => {
  const bridge = new FakeBridge({
    fs_read_text: () => Promise.reject('stream did not contain valid UTF-8'),
    fs_rename: () => null,
    fs_write_text: () => null,
  });
  const app = startApp(fakeWindow(), {}, { bridge });
  app.host.log('x');
  await app.host.logFile.flush();
  assert.deepEqual(bridge.calls.map(([c]) => c), ['fs_read_text', 'fs_rename', 'fs_write_text']);
  assert.deepEqual(bridge.calls[1][1], { from: 'ombrel10.log', to: 'ombrel10.log.unreadable' });
}));
