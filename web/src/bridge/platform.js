// The adapter the account engine talks to: native sockets and data-folder files.
import { b64decode, b64encode } from '../core/bytes.js';
import { NativeEvent, nativeCommands } from './native.js';

// Routes "net-data" and "net-close" to the connection they name. Registered once per page.
export function routeNetEvents(bridge) {
  const routes = { data: new Map(), close: new Map() };
  bridge.on(NativeEvent.netData, (payload) => {
    const route = routes.data.get(payload?.id);
    if (!route) return;
    let bytes;
    try {
      bytes = b64decode(payload.d);
    } catch (e) {
      // Skipping the bytes would corrupt the rest of the stream: the connection ends instead.
      const end = routes.close.get(payload.id);
      routes.data.delete(payload.id);
      routes.close.delete(payload.id);
      end(e);
      return;
    }
    route(bytes);
  });
  bridge.on(NativeEvent.netClose, (id) => {
    const route = routes.close.get(id);
    routes.data.delete(id);
    routes.close.delete(id);
    if (route) route();
  });
  return routes;
}

// One native socket as the page sees it. Chunks that arrive before `onData` and a close that
// happens before `onClose` are kept, so nothing is lost to the order of set-up.
export class Connection {
  constructor(bridge, id, cert) {
    this.native = nativeCommands(bridge);
    this.id = id;
    this.cert = cert;
    this.waiting = [];
    this.dataCallback = null;
    this.closed = false;
    this.error = null;
    this.closeCallback = null;
  }

  write(bytes) {
    return this.native.net_write(this.id, b64encode(bytes));
  }

  close() {
    try {
      Promise.resolve(this.native.net_close(this.id)).catch(() => {});
    } catch {
      // Closing never fails towards the caller.
    }
  }

  peerCert() {
    return this.cert ? b64decode(this.cert) : null;
  }

  onData(callback) {
    this.dataCallback = callback;
    const waiting = this.waiting;
    this.waiting = [];
    for (const chunk of waiting) callback(chunk);
  }

  onClose(callback) {
    this.closeCallback = callback;
    if (this.closed) callback(this.error);
  }

  received(bytes) {
    if (this.dataCallback) this.dataCallback(bytes);
    else this.waiting.push(bytes);
  }

  // `error` is set when the page itself ends the connection because of a fault; the native side
  // is then closed too.
  ended(error) {
    if (error) this.close();
    this.closed = true;
    this.error = error ?? null;
    if (this.closeCallback) this.closeCallback(this.error);
  }
}

export class Platform {
  constructor(bridge, routes) {
    const native = nativeCommands(bridge);
    this.net = {
      connect: async (host, port, tls) => {
        const { id, cert } = await native.net_connect(host, port, tls);
        const conn = new Connection(bridge, id, cert);
        routes.data.set(id, (bytes) => conn.received(bytes));
        routes.close.set(id, (error) => conn.ended(error));
        return conn;
      },
    };
    this.storage = {
      read: (rel) => native.fs_read_text(rel),
      write: (rel, text) => native.fs_write_text(rel, text),
    };
    this.blobs = {
      read: async (rel) => {
        const d = await native.fs_read_bytes(rel);
        return d == null ? null : b64decode(d);
      },
      write: (rel, bytes) => native.fs_write_bytes(rel, b64encode(bytes)),
      append: (rel, bytes) => native.fs_append_bytes(rel, b64encode(bytes)),
      // Up to `len` bytes from `offset`, fewer at the end; null when there is no file.
      readRange: async (rel, offset, len) => {
        const d = await native.fs_read_range(rel, offset, len);
        return d == null ? null : b64decode(d);
      },
      rename: (from, to) => native.fs_rename(from, to),
      remove: (rel) => native.fs_remove(rel),
    };
  }

  join(...parts) {
    return parts.filter((p) => p !== '' && p != null).join('/');
  }
}
