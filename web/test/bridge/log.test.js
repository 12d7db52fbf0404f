import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { LogFile, logLine } from '../../src/bridge/log.js';

// A data folder in memory that counts the writes of the log.
function folder(initial) {
  const store = { text: initial, writes: [], readFails: null, writeFails: null };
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
