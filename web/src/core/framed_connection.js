// A byte connection turned into a stream of JSON messages: pushes go to the hook, everything
// else to the reply queue, matched to requests by order alone.
import { AsyncQueue } from './async_queue.js';
import { concatBytes } from './bytes.js';
import { encodeFrame, FrameDecoder } from './frame.js';
import { Timeout } from './limits.js';

export const RECV_TIMEOUT_MS = Timeout.request;

export class FramedConnection {
  constructor(conn) {
    this.conn = conn;
    this.reader = new FrameDecoder();
    this.frames = new AsyncQueue();
    this.closed = false;
    this.onFrame = null;
    this.broken = false;
    // Both at once: chunks or a close held back since the connection opened arrive now.
    conn.onData((bytes) => this.received(bytes));
    conn.onClose(() => this.ended());
  }

  received(bytes) {
    if (this.broken) return;
    let messages;
    try {
      messages = this.reader.push(bytes);
    } catch {
      // An oversized or undecodable frame ends the connection; its end is reported later.
      this.broken = true;
      this.conn.close();
      return;
    }
    for (const message of messages) {
      if (this.onFrame && this.takenByHook(message)) continue;
      this.frames.put(message);
    }
  }

  // A hook that fails loses only its own frame, which is never mistaken for a reply; the rest of
  // the chunk still arrives, and the failure is reported outside this loop.
  takenByHook(message) {
    try {
      return this.onFrame(message) === true;
    } catch (e) {
      queueMicrotask(() => {
        throw e;
      });
      return true;
    }
  }

  ended() {
    this.closed = true;
    this.frames.put({ t: 'error', code: 'disconnected' });
  }

  send(message) {
    return this.conn.write(encodeFrame(message));
  }

  // Every frame in one write: one native call for the batch, not one round trip per frame.
  sendMany(messages) {
    return this.conn.write(concatBytes(...messages.map(encodeFrame)));
  }

  recv(timeout = RECV_TIMEOUT_MS) {
    return this.frames.get(timeout);
  }

  stale() {
    return this.frames.drain();
  }

  close() {
    this.closed = true;
    this.conn.close();
  }
}
