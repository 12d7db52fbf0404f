import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  BACKOFF_MS, TYPING_MS, applyToRow, byPinThenNew, coalesce, handleBatch, runLoop, serial, typingMarks,
} from '../../../src/ui/screens/chat/events/loop.js';

// A clock whose timers run only when told to.
function fakeClock() {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  return {
    setTimer: (fn, ms) => {
      const id = ++seq;
      timers.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimer: (id) => timers.delete(id),
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
  };
}

test('a failing event is reported and the rest of its batch still runs', async () => {
  const seen = [];
  const failed = [];
  const handle = async (e) => {
    if (e.bad) throw new Error(`bad ${e.n}`);
    seen.push(e.n);
  };
  await handleBatch([{ n: 1 }, { n: 2, bad: true }, { n: 3 }, { n: 4, bad: true }, { n: 5 }], handle, (err) => failed.push(err.message));
  assert.deepEqual(seen, [1, 3, 5]);
  assert.deepEqual(failed, ['bad 2', 'bad 4']);
  await handleBatch(null, handle);
  assert.deepEqual(seen, [1, 3, 5]);
});

test('the loop waits after a failed round and goes on in order', async () => {
  const rounds = [[{ n: 1 }], 'fail', [{ n: 2 }, { n: 3 }], 'fail', [{ n: 4 }]];
  const seen = [];
  const sleeps = [];
  await runLoop({
    next: async () => {
      const r = rounds.shift();
      if (r === 'fail') throw new Error('down');
      return r;
    },
    handle: (e) => seen.push(e.n),
    sleep: async (ms) => sleeps.push(ms),
    alive: () => rounds.length > 0,
  });
  assert.deepEqual(seen, [1, 2, 3, 4]);
  assert.deepEqual(sleeps, [BACKOFF_MS, BACKOFF_MS]);
});

test('typing marks last 4 s after the last typing event of their chat', () => {
  const clock = fakeClock();
  const map = new Map();
  const redraws = [];
  const marks = typingMarks({ map, redraw: (c) => redraws.push(c), setTimer: clock.setTimer, clearTimer: clock.clearTimer });
  marks.mark('@ann');
  clock.advance(3000);
  marks.mark('@ann');
  marks.mark('#g1');
  clock.advance(TYPING_MS - 1);
  assert.deepEqual([...map.keys()], ['@ann', '#g1'], 'kept until 4 s after the second event');
  clock.advance(1);
  assert.deepEqual([...map.keys()], []);
  assert.deepEqual(redraws, ['@ann', '@ann', '#g1', '@ann', '#g1']);
  marks.mark('@bob');
  assert.equal(marks.drop('@bob'), true);
  assert.equal(marks.drop('@bob'), false);
  clock.advance(TYPING_MS * 2);
  assert.deepEqual(redraws.slice(5), ['@bob', '@bob']);
});

test('redraws coalesce to one per frame; reloads never overlap and catch up once', async () => {
  const frames = [];
  let draws = 0;
  const soon = coalesce(() => draws++, (cb) => frames.push(cb));
  soon();
  soon();
  soon();
  assert.equal(frames.length, 1);
  frames.shift()();
  soon();
  assert.equal(draws, 1);
  assert.equal(frames.length, 1);

  let running = 0;
  let most = 0;
  let calls = 0;
  const gates = [];
  const reload = serial(async () => {
    calls++;
    running++;
    most = Math.max(most, running);
    await new Promise((resolve) => gates.push(resolve));
    running--;
  });
  const first = reload();
  reload();
  reload();
  for (let i = 0; i < 5 && gates.length; i++) {
    gates.shift()();
    await new Promise((resolve) => setImmediate(resolve));
  }
  await first;
  assert.equal(calls, 2);
  assert.equal(most, 1);
});

test('a message updates its row: counts, preview and time', () => {
  const preview = (m) => m.text;
  const cases = [
    // [message, options, unread after, last]
    [{ from: 'ann', text: 'hi', ts: 5 }, { open: false, read: false, fresh: false }, 3, 'hi'],
    [{ from: 'ann', text: 'hi', ts: 5 }, { open: false, read: false, fresh: true }, 2, 'hi'],
    [{ from: 'ann', text: 'hi', ts: 5 }, { open: true, read: true, fresh: false }, 2, 'hi'],
    [{ from: 'ann', text: 'hi', ts: 5 }, { open: true, read: false, fresh: false }, 3, 'hi'],
    [{ from: 'me', text: 'yo', ts: 5 }, { open: false, read: false, fresh: false }, 3, 'Вы: yo'],
    [{ from: 'me', text: 'joined', ts: 5, sys: true }, { open: false, read: false, fresh: false }, 2, 'joined'],
  ];
  for (const [m, opts, unread, last] of cases) {
    const row = { key: '@ann', unread: 2, last: '', ts: 1 };
    applyToRow(row, m, { me: 'me', preview, ...opts });
    assert.deepEqual([row.unread, row.last, row.ts], [unread, last, 5], JSON.stringify([m, opts]));
  }
  const rows = [{ k: 'a', ts: 9 }, { k: 'b', pin: true, ts: 1 }, { k: 'c', ts: 20 }, { k: 'd', pin: true, ts: 5 }];
  assert.deepEqual(rows.sort(byPinThenNew).map((r) => r.k), ['d', 'b', 'c', 'a']);
});
