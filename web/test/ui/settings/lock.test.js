import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkCode, makeRecord, parseRecord } from '../../../src/ui/screens/lock/lock_record.js';
import { FREE_MISSES, MAX_WAIT_MS, afterMiss, parseWait, secondsLeft, waitAfter, waitLeft } from '../../../src/ui/screens/lock/lock_wait.js';

test('a lock record opens with its own code only, and never holds the code', async () => {
  const record = await makeRecord('4321');
  assert.match(record, /^scrypt\$16384\$8\$1\$[A-Za-z0-9+/]{22}==\$[A-Za-z0-9+/]{43}=$/);
  assert.ok(!record.includes('4321'));
  const twin = await makeRecord('4321');
  assert.notEqual(twin, record, 'the same code gives two records (fresh salt)');
  const [, , , , salt, key] = record.split('$');
  const flip = (b64) => (b64[0] === 'A' ? 'B' : 'A') + b64.slice(1);
  const cases = [
    ['4321', record, true],
    ['4321', twin, true],
    ['кот🐈‍⬛', await makeRecord('кот🐈‍⬛'), true],
    ['4322', record, false],
    ['432', record, false],
    ['', record, false],
    ['4321', `scrypt$16384$8$1$${flip(salt)}$${key}`, false],
    ['4321', `scrypt$16384$8$1$${salt}$${flip(key)}`, false],
    ['4321', record.slice(0, -4), false],
    ['4321', record.slice(0, record.lastIndexOf('$')), false],
    ['4321', record.replace('$16384$', '$1024$'), false],
    ['4321', record.replace('scrypt$', 'sha256$'), false],
    ['4321', `${record}$`, false],
    ['4321', '', false],
    ['4321', null, false],
    ['4321', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855', false],
  ];
  for (const [code, rec, want] of cases) assert.equal(await checkCode(code, rec), want, `${code} / ${rec}`);
  assert.equal(parseRecord(record).salt.length, 16);
});

test('wrong codes: five free, then 30 s doubling to 15 min, on a fake clock and across a reload', () => {
  assert.equal(FREE_MISSES, 5);
  const waits = [0, 0, 0, 0, 30e3, 60e3, 120e3, 240e3, 480e3, 900e3, 900e3, 900e3];
  let state = { miss: 0, until: 0 };
  let now = 1_000_000;
  waits.forEach((want, i) => {
    state = afterMiss(state, now);
    assert.equal(state.miss, i + 1);
    assert.equal(waitLeft(state, now), want, `miss ${i + 1}`);
    const stored = parseWait(JSON.stringify(state));
    assert.deepEqual(stored, state, 'the count and end time read back as written');
    if (want) {
      assert.equal(waitLeft(stored, now + want - 1), 1);
      assert.equal(secondsLeft(waitLeft(stored, now + want - 1500)), 2);
      assert.equal(waitLeft(stored, now + want), 0);
    }
    now += want;
  });
  assert.equal(waitAfter(1000), MAX_WAIT_MS);
  const cases = [
    // a clock set back waits no longer than the longest wait
    [{ miss: 7, until: 5e9 }, 1e3, MAX_WAIT_MS],
    [{ miss: 7, until: 10e3 }, 20e3, 0],
  ];
  for (const [s, at, want] of cases) assert.equal(waitLeft(s, at), want);
  for (const text of [null, '', '{', '[]', '"x"', '{"miss":-3,"until":"soon"}', '{"miss":1.5}']) {
    assert.deepEqual(parseWait(text), { miss: 0, until: 0 }, String(text));
  }
});
