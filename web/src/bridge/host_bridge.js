// The front end's one road to the native side: call a command by name, listen to an event.
// Inside the shell it goes through the shell's internals object; in development and test builds
// outside the shell it speaks BridgeMessage JSON over a WebSocket to the development endpoint.

/* global __TOLVA_DEV_BRIDGE__, __TOLVA_DEV_BRIDGE_URL__ */
import { NativeError, toNativeError } from './native.js';

// Chosen when the bundle is built: a packaged build has no development form at all.
export const DEV_BRIDGE_BUILD = typeof __TOLVA_DEV_BRIDGE__ !== 'undefined' ? __TOLVA_DEV_BRIDGE__ === true : false;

export const DEFAULT_DEV_BRIDGE_URL = 'ws://127.0.0.1:8787';

export const NO_SHELL_TEXT = 'Tolva: страница открыта вне приложения. Запустите Tolva, чтобы продолжить.';

export function shellInternals(win = globalThis) {
  return win.__TOLVA_SHELL__ ?? null;
}

export class NativeBridge {
  constructor(shell) {
    this.shell = shell;
  }

  call(command, args) {
    return this.shell.invoke(command, args ?? {}).catch((reason) => {
      throw toNativeError(reason);
    });
  }

  // The shell hands its off function over asynchronously; an off called before then still takes.
  on(event, callback) {
    const off = Promise.resolve(this.shell.listen(event, (e) => callback(e.payload)));
    return () => {
      off.then((remove) => remove?.()).catch(() => {});
    };
  }
}

// WebSocket.readyState from CLOSING on: nothing sent any more reaches the endpoint.
const SOCKET_CLOSING = 2;

export const DEV_BRIDGE_CLOSED_TEXT = 'Tolva: связь со средой разработки закрыта. Перезагрузите страницу.';

export class DevBridge {
  constructor(url, WebSocketImpl = globalThis.WebSocket) {
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Map();
    this.closed = false;
    this.socket = new WebSocketImpl(url);
    // No reconnection: once the socket is gone, every call fails instead of waiting for ever.
    this.opened = new Promise((resolve, reject) => {
      this.socket.addEventListener('open', () => resolve());
      this.socket.addEventListener('close', () => reject(new NativeError(DEV_BRIDGE_CLOSED_TEXT)));
    });
    this.opened.catch(() => {});
    this.socket.addEventListener('message', (e) => this.receive(e.data));
    this.socket.addEventListener('close', () => this.fail());
  }

  gone() {
    return this.closed || this.socket.readyState >= SOCKET_CLOSING;
  }

  async call(command, args) {
    if (this.gone()) throw new NativeError(DEV_BRIDGE_CLOSED_TEXT);
    await this.opened;
    if (this.gone()) throw new NativeError(DEV_BRIDGE_CLOSED_TEXT);
    const id = this.nextId++;
    const reply = new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
    this.socket.send(JSON.stringify({ id, cmd: command, args: args ?? {} }));
    return reply;
  }

  // The socket closed: no reply can come any more.
  fail() {
    this.closed = true;
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const entry of waiting) entry.reject(new NativeError(DEV_BRIDGE_CLOSED_TEXT));
  }

  on(event, callback) {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    // A wrapper per call, so the same callback registered twice is also removed once at a time.
    const entry = (payload) => callback(payload);
    this.listeners.get(event).add(entry);
    return () => {
      this.listeners.get(event)?.delete(entry);
    };
  }

  receive(data) {
    let msg;
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (msg === null || typeof msg !== 'object') return;
    if (msg.event !== undefined) {
      for (const callback of [...(this.listeners.get(msg.event) ?? [])]) {
        try {
          callback(msg.payload);
        } catch (e) {
          // One failing listener must not keep the others from their event.
          queueMicrotask(() => {
            throw e;
          });
        }
      }
      return;
    }
    const entry = this.pending.get(msg.id);
    if (!entry) return;
    this.pending.delete(msg.id);
    if (msg.error !== undefined) entry.reject(new NativeError(String(msg.error)));
    else entry.resolve(msg.result);
  }
}

// A page that finds no shell internals in a packaged build: every call fails, nothing is sent.
export class NoShellBridge {
  call() {
    return Promise.reject(new NativeError(NO_SHELL_TEXT));
  }

  on() {
    return () => {};
  }
}

export function devBridgeUrl() {
  const override = typeof __TOLVA_DEV_BRIDGE_URL__ !== 'undefined' ? __TOLVA_DEV_BRIDGE_URL__ : '';
  return override || DEFAULT_DEV_BRIDGE_URL;
}

// Picks the bridge's form. Outside development builds the development form is not even in the
// bundle, so a packaged page can never send anything to a local port.
export function createHostBridge(shell, { url, WebSocketImpl } = {}) {
  if (shell) return new NativeBridge(shell);
  if (DEV_BRIDGE_BUILD) return new DevBridge(url ?? devBridgeUrl(), WebSocketImpl);
  return new NoShellBridge();
}

// Tells the user that this page only works inside the program.
export function showNoShellError(doc = globalThis.document) {
  if (!doc) return;
  const show = () => {
    if (doc.getElementById('noshell')) return;
    const box = doc.createElement('div');
    box.id = 'noshell';
    box.setAttribute('role', 'alert');
    box.textContent = NO_SHELL_TEXT;
    box.style.cssText =
      'position:fixed;inset:0;z-index:2147483647;display:flex;align-items:center;justify-content:center;' +
      'padding:24px;background:#1a0a0e;color:#fff;font:16px sans-serif;text-align:center';
    doc.body.append(box);
  };
  if (doc.body) show();
  else doc.addEventListener('DOMContentLoaded', show, { once: true });
}
