import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { AsyncQueue } from '../../src/core/async_queue.js';

test('values go to waiting takers oldest first, else into items', async () => {
  const q = new AsyncQueue();
  const a = q.get();
  const b = q.get();
  q.put(1);
  q.put(2);
  q.put(3);
  assert.deepEqual([await a, await b], [1, 2]);
  assert.deepEqual(q.items, [3]);
  assert.equal(await q.get(100), 3, 'a queued value is taken at once');
  q.put(4);
  q.put(5);
  assert.deepEqual(q.drain(), [4, 5]);
  assert.deepEqual(q.drain(), []);
});

test('a timed get fails with "timeout"; a later value goes to the next taker', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const q = new AsyncQueue();
    const forever = q.get(0);
    const timed = q.get(100);
    const failed = assert.rejects(timed, { message: 'timeout' });
    mock.timers.tick(99);
    mock.timers.tick(1);
    await failed;
    assert.equal(q.waiters.length, 1, 'the timed-out taker is gone');
    mock.timers.tick(1_000_000);
    q.put('x');
    assert.equal(await forever, 'x', 'time-out 0 waits without limit');
    const quick = q.get(100);
    q.put('y');
    mock.timers.tick(100);
    assert.equal(await quick, 'y', 'a served taker does not time out');
    assert.deepEqual(q.items, []);
  } finally {
    mock.timers.reset();
  }
});
