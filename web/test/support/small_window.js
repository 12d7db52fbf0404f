// A small window for the lazy links in node: elements with attributes and children, selectors of
// the form [attr*="text"] (comma lists), a mutation observer that reports attribute changes and
// added children as the page's does, object URLs that can be revoked, and fetch and Audio
// stand-ins that record what they were given.

class SmallElement {
  constructor(win, tag) {
    this.win = win;
    this.tagName = tag.toUpperCase();
    this.nodeType = 1;
    this.attributes = new Map();
    this.children = [];
    this.parent = null;
  }

  get isConnected() {
    let el = this;
    while (el.parent) el = el.parent;
    return el === this.win.document.documentElement;
  }

  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }

  setAttribute(name, value) {
    this.attributes.set(name, String(value));
    this.win.observed(this, { type: 'attributes', target: this, attributeName: name });
  }

  appendChild(child) {
    child.parent = this;
    this.children.push(child);
    this.win.observed(this, { type: 'childList', target: this, addedNodes: [child] });
    return child;
  }

  remove() {
    if (!this.parent) return;
    this.parent.children.splice(this.parent.children.indexOf(this), 1);
    this.parent = null;
  }

  *descendants() {
    for (const c of this.children) {
      yield c;
      yield* c.descendants();
    }
  }

  querySelectorAll(selector) {
    const tests = selector.split(',').map((s) => {
      const m = /^\[([a-z-]+)\*="([^"]*)"\]$/.exec(s.trim());
      if (!m) throw new Error(`selector not supported here: ${s}`);
      return (el) => el.getAttribute(m[1])?.includes(m[2]);
    });
    return [...this.descendants()].filter((el) => tests.some((t) => t(el)));
  }

  querySelector(selector) {
    return this.querySelectorAll(selector)[0] ?? null;
  }
}

export function smallWindow() {
  const win = new EventTarget();
  const observers = [];
  win.observed = (el, record) => {
    for (const o of observers) o.take(el, record);
  };
  win.document = {
    createElement: (tag) => new SmallElement(win, tag),
    querySelectorAll: (s) => win.document.documentElement.querySelectorAll(s),
    querySelector: (s) => win.document.documentElement.querySelector(s),
  };
  win.document.documentElement = new SmallElement(win, 'html');
  win.MutationObserver = class {
    constructor(callback) {
      this.callback = callback;
      this.records = [];
    }

    observe(root, options) {
      this.root = root;
      this.options = options;
      observers.push(this);
    }

    take(el, record) {
      const inside = el === this.root || (this.options.subtree && el.isConnected);
      if (!inside) return;
      if (record.type === 'attributes' && !this.options.attributeFilter.includes(record.attributeName)) return;
      if (this.records.push(record) === 1) queueMicrotask(() => this.callback(this.records.splice(0)));
    }
  };
  win.CustomEvent = CustomEvent;
  win.Blob = Blob;
  // Object URLs whose bytes the test can read back until they are revoked.
  const urls = new Map();
  let next = 0;
  win.URL = {
    createObjectURL: (blob) => {
      const url = `blob:small/${++next}`;
      urls.set(url, blob);
      return url;
    },
    revokeObjectURL: (url) => urls.delete(url),
  };
  win.blobAt = (url) => urls.get(url) ?? null;
  win.liveUrls = () => [...urls.keys()];
  win.fetched = [];
  win.fetch = async (input, init) => {
    win.fetched.push([input, init]);
    const blob = urls.get(input);
    if (typeof input === 'string' && input.startsWith('blob:') && !blob) throw new TypeError('Failed to fetch');
    return { blob, input };
  };
  win.Audio = class {
    constructor(src) {
      if (src !== undefined) this.src = src;
    }
  };
  // Every "ombrel-dl" detail, in order.
  win.dl = [];
  win.addEventListener('ombrel-dl', (e) => win.dl.push(e.detail));
  return win;
}

// Appends an element with the given attributes under `parent` (the document element by default).
export function add(win, tag, attrs = {}, parent = win.document.documentElement) {
  const el = win.document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) el.attributes.set(k, v);
  return parent.appendChild(el);
}
