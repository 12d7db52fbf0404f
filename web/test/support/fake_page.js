// A tiny page and shell for testing the load order, the window shim and the title bar in node.

export class FakeElement {
  constructor(tag, { id = '', attrs = {}, parent = null } = {}) {
    this.tag = tag;
    this.id = id;
    this.attrs = attrs;
    this.parent = parent;
    this.style = {};
  }

  matches(sel) {
    if (sel.startsWith('#')) return this.id === sel.slice(1);
    if (sel.startsWith('[')) return sel.slice(1, -1) in this.attrs;
    return this.tag === sel;
  }

  closest(selectors) {
    const list = selectors.split(',').map((s) => s.trim());
    for (let el = this; el; el = el.parent) if (list.some((s) => el.matches(s))) return el;
    return null;
  }

  setAttribute(k, v) {
    this.attrs[k] = v;
  }
}

export class FakeDocument {
  constructor() {
    this.readyState = 'loading';
    this.handlers = {};
    this.appended = [];
    this.body = { append: (el) => this.appended.push(el) };
  }

  addEventListener(type, handler) {
    (this.handlers[type] ??= []).push(handler);
  }

  fire(type, event = {}) {
    for (const h of this.handlers[type] ?? []) h(event);
  }

  getElementById(id) {
    return this.appended.find((el) => el.id === id) ?? null;
  }

  createElement(tag) {
    return new FakeElement(tag);
  }
}

export function fakeWindow(extra = {}) {
  const win = new EventTarget();
  win.document = new FakeDocument();
  win.Event = Event;
  Object.assign(win, extra);
  return win;
}

// The shell's internals object with window operations that record their order.
export function fakeShell({ fail = {} } = {}) {
  const ops = [];
  const invoked = [];
  const listeners = {};
  const op = (name) => async (...args) => {
    ops.push(args.length ? [name, ...args] : name);
    if (fail[name]) throw fail[name];
    return null;
  };
  const shell = {
    label: 'main',
    invoke: async (cmd, args) => {
      invoked.push([cmd, args]);
      if (cmd === 'app_selftest') return null;
      return null;
    },
    listen: async (event, handler) => {
      listeners[event] = handler;
      return () => {};
    },
    emit: async () => {},
    window: {},
  };
  for (const name of ['minimize', 'unminimize', 'toggleMaximize', 'show', 'hide', 'setFocus', 'close', 'startDragging', 'setZoom']) {
    shell.window[name] = op(name);
  }
  return { shell, ops, invoked, listeners, raise: (event, payload) => listeners[event]({ event, payload }) };
}
