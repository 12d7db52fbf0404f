import { test } from 'node:test';
import assert from 'node:assert/strict';
import { encodeFrame, FrameDecoder, FRAME_LIMIT } from '../../src/core/frame.js';
import { concatBytes, utf8Encode } from '../../src/core/bytes.js';

function rawFrame(bodyBytes) {
  const head = new Uint8Array(4);
  new DataView(head.buffer).setUint32(0, bodyBytes.length);
  return concatBytes(head, bodyBytes);
}

test('a frame is the big-endian body length and the plain JSON text', () => {
  const frame = encodeFrame({ t: 'send', to: 'боб', n: 1.5, skip: undefined, z: null });
  const body = '{"t":"send","to":"боб","n":1.5,"z":null}';
  const bytes = utf8Encode(body);
  assert.deepEqual(frame.subarray(0, 4), new Uint8Array([0, 0, 0, bytes.length]));
  assert.equal(new TextDecoder().decode(frame.subarray(4)), body);
});

test('a frame split over three chunks comes out once, complete', () => {
  const frame = encodeFrame({ t: 'msg', text: 'x'.repeat(300) });
  const dec = new FrameDecoder();
  const half = 4 + 150;
  assert.deepEqual(dec.push(frame.subarray(0, 2)), []);
  assert.deepEqual(dec.push(frame.subarray(2, half)), []);
  assert.deepEqual(dec.push(frame.subarray(half)), [{ t: 'msg', text: 'x'.repeat(300) }]);
  assert.equal(dec.buf.length, 0);
});

test('frames joined in one chunk come out in order, a tail waits for the rest', () => {
  const a = encodeFrame({ i: 1 });
  const b = encodeFrame({ i: 2 });
  const c = encodeFrame({ i: 3 });
  const dec = new FrameDecoder();
  assert.deepEqual(dec.push(concatBytes(a, b, c.subarray(0, 5))), [{ i: 1 }, { i: 2 }]);
  assert.deepEqual(dec.push(c.subarray(5)), [{ i: 3 }]);
});

test('the limit: 1,048,576 bytes pass, one more fails as soon as the length is in', () => {
  const body = utf8Encode(`{"p":"${'a'.repeat(FRAME_LIMIT - 8)}"}`);
  assert.equal(body.length, FRAME_LIMIT);
  assert.equal(new FrameDecoder().push(rawFrame(body))[0].p.length, FRAME_LIMIT - 8);
  const dec = new FrameDecoder();
  assert.throws(() => dec.push(new Uint8Array([0, 0x10, 0x00, 0x01])), { message: 'слишком большой кадр' });
});

test('an undecodable body fails the whole chunk', () => {
  const good = encodeFrame({ ok: 1 });
  for (const body of [new Uint8Array([0x7b, 0xc3, 0x28, 0x7d]), utf8Encode('{"a":'), new Uint8Array([0xef, 0xbb, 0xbf, 0x5b, 0x5d, 0x20, 0x7b])]) {
    const dec = new FrameDecoder();
    assert.throws(() => dec.push(concatBytes(good, rawFrame(body))));
  }
  assert.deepEqual(new FrameDecoder().push(rawFrame(new Uint8Array([0xef, 0xbb, 0xbf, 0x7b, 0x7d]))), [{}], 'a BOM is dropped');
});
