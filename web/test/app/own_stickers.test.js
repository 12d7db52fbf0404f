// Own stickers on a real data folder with a data-protection stand-in: what is refused and that it
// leaves nothing behind, the limits of each kind, deleting, reading back, and index changes that
// run at the same time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nodeController } from '../support/controller_node.js';
import {
  NEED_PICTURE, NO_SUCH_STICKER, STICKER_TOO_BIG, TOO_MANY_STICKERS,
} from '../../src/app/own_stickers.js';
import { NEED_LOGIN } from '../../src/app/controller.js';

const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 9, 9]);
const GIF = Buffer.from('GIF89a\x01\x00\x01\x00', 'latin1');
const WEBP = Buffer.from('RIFF\x10\x00\x00\x00WEBPVP8 ', 'latin1');
const b64 = (bytes) => Buffer.from(bytes).toString('base64');

async function account(t) {
  const world = await nodeController();
  world.ctl.c = { name: 'alice', retire() {} };
  t.after(() => world.done());
  const index = async () => JSON.parse((await world.file('alice/stickers/index.json')) ?? '[]');
  const failure = (p) => p.then(() => assert.fail('expected a refusal'), (e) => e.message);
  return { ...world, index, failure, add: (body) => world.ctl.call('my_stk_add', body) };
}

test('what is not a picture of the four types is refused and nothing is written', async (t) => {
  const { add, failure, names } = await account(t);
  const big = Buffer.alloc(8_388_609);
  PNG.copy(big);
  const cases = [
    ['svg', { mime: 'image/svg+xml', data: b64('<svg/>') }, NEED_PICTURE],
    ['svg in capitals', { mime: 'image/SVG+xml', data: b64(PNG) }, NEED_PICTURE],
    ['bmp', { mime: 'image/bmp', data: b64(Buffer.from('BM\x00\x00', 'latin1')) }, NEED_PICTURE],
    ['a type with more after it', { mime: 'image/png; x=svg', data: b64(PNG) }, NEED_PICTURE],
    ['no type', { data: b64(PNG) }, NEED_PICTURE],
    ['not base64', { mime: 'image/png', data: '%%%%' }, NEED_PICTURE],
    ['base64 with a gap', { mime: 'image/png', data: `${b64(PNG).slice(0, 4)} ${b64(PNG).slice(4)}` }, NEED_PICTURE],
    ['no picture inside', { mime: 'image/png', data: b64(Buffer.from('просто текст')) }, NEED_PICTURE],
    ['html named a gif', { mime: 'image/gif', data: b64(Buffer.from('<script>x</script>')) }, NEED_PICTURE],
    ['empty', { mime: 'image/png', data: '' }, NEED_PICTURE],
    ['no data', { mime: 'image/png' }, NEED_PICTURE],
    ['8,388,609 bytes', { mime: 'image/png', data: b64(big) }, STICKER_TOO_BIG],
  ];
  for (const [what, body, text] of cases) assert.equal(await failure(add(body)), text, what);
  assert.deepEqual(await names('alice'), []);
});

test('each picture type is kept sealed under its lower-cased type, newest first, and reads back', async (t) => {
  const { ctl, add, index, file, names } = await account(t);
  const kept = [];
  for (const [mime, bytes, kind] of [['image/png', PNG, 'sticker'], ['IMAGE/JPEG', JPEG, 'gif'], ['image/gif', GIF, undefined], ['image/webp', WEBP, 'stk']]) {
    const { id } = await add({ kind, mime, data: b64(bytes) });
    assert.match(id, /^[0-9a-f]{16}$/);
    kept.unshift({ id, kind: kind === 'gif' ? 'gif' : 'stk', m: mime.toLowerCase(), bytes });
  }
  assert.deepEqual(await index(), kept.map(({ id, kind, m }) => ({ id, kind, m })));
  assert.deepEqual((await ctl.call('my_stk')).list, await index());
  for (const { id, m, bytes } of kept) {
    const sealed = Buffer.from(await file(`alice/stickers/${id}.bin`), 'latin1');
    assert.ok(!sealed.includes(bytes), 'the data file is not the picture itself');
    const back = await ctl.stkBytes(id);
    assert.equal(back.mime, m);
    assert.deepEqual(Buffer.from(back.data), bytes);
  }
  assert.equal((await names('alice/stickers')).length, 5);
});

test('1000 of a kind are kept, the 1001st is refused while the other kind still has room', async (t) => {
  const { add, failure, put, index } = await account(t);
  const full = Array.from({ length: 999 }, (_, i) => ({ id: i.toString(16).padStart(16, '0'), kind: 'stk', m: 'image/png' }));
  full.push({ id: 'f'.repeat(16), kind: 'gif', m: 'image/gif' });
  await put('alice/stickers/index.json', JSON.stringify(full));
  await add({ kind: 'stk', mime: 'image/png', data: b64(PNG) });
  assert.equal(await failure(add({ kind: 'stk', mime: 'image/png', data: b64(PNG) })), TOO_MANY_STICKERS);
  assert.equal(await failure(add({ kind: 'anything', mime: 'image/png', data: b64(PNG) })), TOO_MANY_STICKERS);
  await add({ kind: 'gif', mime: 'image/gif', data: b64(GIF) });
  const list = await index();
  assert.deepEqual([list.filter((e) => e.kind === 'stk').length, list.filter((e) => e.kind === 'gif').length], [1000, 2]);
});

test('deleting counts only the hex digits of the id; "XYZ" removes nothing', async (t) => {
  const { ctl, add, index, names } = await account(t);
  const { id: a } = await add({ mime: 'image/png', data: b64(PNG) });
  const { id: b } = await add({ mime: 'image/png', data: b64(PNG) });
  assert.deepEqual(await ctl.call('my_stk_del', { id: 'XYZ' }), {});
  assert.equal((await index()).length, 2);
  assert.deepEqual(await ctl.call('my_stk_del', { id: `../${a.toUpperCase()}` }), {});
  assert.equal((await index()).length, 2, 'capitals are not hex digits here');
  assert.deepEqual(await ctl.call('my_stk_del', { id: `-${a.slice(0, 8)}/ ${a.slice(8)}.txt` }), {});
  assert.deepEqual((await index()).map((e) => e.id), [b]);
  assert.deepEqual(await names('alice/stickers'), [`${b}.bin`, 'index.json']);
  assert.deepEqual(await ctl.call('my_stk_del', { id: a }), {}, 'also when nothing matches');
});

test('a sticker whose entry or file is missing is "Нет такого стикера."', async (t) => {
  const { ctl, add, dir } = await account(t);
  const { id } = await add({ mime: 'image/png', data: b64(PNG) });
  const fs = await import('node:fs/promises');
  const cases = [['not listed', 'abcdefabcdefabcd'], ['not a text', 123], ['listed, file gone', id]];
  for (const [what, which] of cases) {
    if (what === 'listed, file gone') await fs.rm(`${dir}/alice/stickers/${id}.bin`);
    await assert.rejects(ctl.stkBytes(which), { message: NO_SUCH_STICKER }, what);
  }
});

test('adds and deletes at the same time each keep their change', async (t) => {
  const { ctl, add, index, names } = await account(t);
  const { id: first } = await add({ mime: 'image/png', data: b64(PNG) });
  const results = await Promise.all([
    ...Array.from({ length: 20 }, (_, i) => add({ kind: i % 2 ? 'gif' : 'stk', mime: 'image/gif', data: b64(GIF) })),
    ctl.call('my_stk_del', { id: first }),
  ]);
  const ids = results.slice(0, 20).map((r) => r.id);
  const list = await index();
  assert.deepEqual(list.map((e) => e.id).sort(), [...ids].sort());
  assert.equal(new Set(ids).size, 20);
  assert.equal((await names('alice/stickers')).length, 21);
});

test('a failed protection leaves the index and the folder as they were', async (t) => {
  const { bridge, add, failure, index, names } = await account(t);
  const { id } = await add({ mime: 'image/png', data: b64(PNG) });
  bridge.failProtect = 'Не удалось защитить данные входа.';
  assert.equal(await failure(add({ mime: 'image/png', data: b64(PNG) })), 'Не удалось защитить данные входа.');
  assert.deepEqual((await index()).map((e) => e.id), [id]);
  assert.deepEqual(await names('alice/stickers'), [`${id}.bin`, 'index.json']);
});

test('without a login the collection is out of reach', async (t) => {
  const { ctl, failure } = await account(t);
  ctl.c = null;
  for (const [action, body] of [['my_stk', {}], ['my_stk_add', { mime: 'image/png', data: b64(PNG) }], ['my_stk_del', { id: 'ab' }]]) {
    assert.equal(await failure(ctl.call(action, body)), NEED_LOGIN, action);
  }
  await assert.rejects(ctl.stkBytes('ab'), { message: NEED_LOGIN });
});
