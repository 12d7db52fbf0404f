// The wire frame: a 4-byte big-endian length, then that many bytes of one UTF-8 JSON object.
import { utf8Decode, utf8Encode, concatBytes } from './bytes.js';
import { writeJson } from './exact_json.js';
import { FRAME_LIMIT } from './limits.js';

export { FRAME_LIMIT };

export function encodeFrame(message) {
  const body = utf8Encode(writeJson(message));
  const head = new Uint8Array(4);
  new DataView(head.buffer).setUint32(0, body.length);
  return concatBytes(head, body);
}

export class FrameDecoder {
  constructor() {
    this.buf = new Uint8Array(0);
  }

  // Gives every message completed by these bytes, in order. An oversized length fails as soon
  // as its four bytes are here; a failure returns none of this call's messages.
  push(bytes) {
    this.buf = this.buf.length ? concatBytes(this.buf, bytes) : Uint8Array.from(bytes);
    const out = [];
    let at = 0;
    while (this.buf.length - at >= 4) {
      const n = new DataView(this.buf.buffer, this.buf.byteOffset + at, 4).getUint32(0);
      if (n > FRAME_LIMIT) {
        this.buf = this.buf.subarray(at);
        throw new Error('слишком большой кадр');
      }
      if (this.buf.length - at < 4 + n) break;
      let message;
      try {
        message = JSON.parse(utf8Decode(this.buf.subarray(at + 4, at + 4 + n)));
      } catch (e) {
        this.buf = this.buf.subarray(at);
        throw e;
      }
      out.push(message);
      at += 4 + n;
    }
    this.buf = this.buf.subarray(at);
    return out;
  }
}
