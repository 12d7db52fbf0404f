// Small stand-ins for the native side, used by the bridge and connection tests.
import { toNativeError } from '../../src/bridge/native.js';

// A HostBridge whose commands are answered by `handlers` and whose events the test emits. Like
// both real forms, it refuses with a NativeError carrying the handler's text.
export class FakeBridge {
  constructor(handlers = {}) {
    this.handlers = handlers;
    this.calls = [];
    this.listeners = new Map();
  }

  call(command, args) {
    this.calls.push([command, args]);
    const handler = this.handlers[command];
    if (!handler) return Promise.reject(toNativeError(`command ${command} not found`));
    try {
      return Promise.resolve(handler(args)).catch((e) => {
        throw toNativeError(e);
      });
    } catch (e) {
      return Promise.reject(toNativeError(e));
    }
  }

  on(event, callback) {
    if (!this.listeners.has(event)) this.listeners.set(event, []);
    this.listeners.get(event).push(callback);
    return () => {
      const list = this.listeners.get(event);
      if (list.includes(callback)) list.splice(list.indexOf(callback), 1);
    };
  }

  emit(event, payload) {
    for (const callback of this.listeners.get(event) ?? []) callback(payload);
  }
}

// A Connection the test drives by hand.
export class FakeConnection {
  constructor(cert = null) {
    this.cert = cert;
    this.written = [];
    this.closeCalls = 0;
    this.dataCallback = null;
    this.closeCallback = null;
    this.failWrites = null;
  }

  write(bytes) {
    if (this.failWrites) return Promise.reject(toNativeError(this.failWrites));
    this.written.push(bytes);
    return Promise.resolve(null);
  }

  close() {
    this.closeCalls++;
  }

  peerCert() {
    return this.cert;
  }

  onData(callback) {
    this.dataCallback = callback;
  }

  onClose(callback) {
    this.closeCallback = callback;
  }

  deliver(bytes) {
    this.dataCallback(bytes);
  }

  end() {
    this.closeCallback();
  }
}
