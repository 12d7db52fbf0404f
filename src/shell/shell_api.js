// The shell's page-side internals object, injected at document start into every window of the
// program. Calls travel as JSON text through the "tolva" message handler; every answer is
// {ok: value} or {err: text}. Native events arrive in batches through the hidden deliver hook.
(() => {
  if (window.__TOLVA_SHELL__) return;
  const port = window.webkit.messageHandlers.tolva;
  const label = __LABEL__;
  const call = (msg) =>
    port.postMessage(JSON.stringify(msg)).then((text) => {
      const answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
      return answer.ok;
    });

  const listeners = new Map();
  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    const entry = { handler };
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(entry);
    return Promise.resolve(() => {
      const set = listeners.get(event);
      if (set) set.delete(entry);
    });
  };
  const deliver = (batch) => {
    for (const [event, payload] of batch) {
      const set = listeners.get(event);
      if (!set) continue;
      for (const { handler } of [...set]) {
        try {
          handler({ event, payload });
        } catch (e) {
          console.error(e);
        }
      }
    }
  };
  Object.defineProperty(window, '__TOLVA_SHELL_EVENT__', { value: deliver });

  const win = (op, args) => call({ op: 'window', name: op, args: args ?? {} });
  const windowOps = Object.freeze({
    minimize: () => win('minimize'),
    unminimize: () => win('unminimize'),
    toggleMaximize: () => win('toggleMaximize'),
    show: () => win('show'),
    hide: () => win('hide'),
    setFocus: () => win('setFocus'),
    close: () => win('close'),
    startDragging: () => win('startDragging'),
    setZoom: (factor) => win('setZoom', { factor }),
    isVisible: () => win('isVisible'),
    isMinimized: () => win('isMinimized'),
    isMaximized: () => win('isMaximized'),
    scaleFactor: () => win('scaleFactor'),
    innerSize: () => win('innerSize'),
    outerPosition: () => win('outerPosition'),
  });

  const shell = {
    label,
    invoke: (cmd, args) => call({ op: 'invoke', cmd: String(cmd), args: args ?? {} }),
    listen,
    emit: (event, payload) => call({ op: 'emit', event: String(event), payload: payload ?? null }),
    emitTo: (target, event, payload) =>
      call({ op: 'emitTo', label: String(target), event: String(event), payload: payload ?? null }),
    window: windowOps,
    currentMonitor: () => call({ op: 'monitor', which: 'current' }),
    primaryMonitor: () => call({ op: 'monitor', which: 'primary' }),
    availableMonitors: () => call({ op: 'monitor', which: 'all' }),
    createWindow: (newLabel, opts) => call({ op: 'createWindow', label: String(newLabel), opts: opts ?? {} }),
    closeWindow: (target) => call({ op: 'closeWindow', label: String(target) }),
    onWindowDestroyed: (target, handler) =>
      listen('tolva://window-destroyed', (e) => {
        if (e.payload === target) handler({ label: target });
      }),
    notify: (title, body) => call({ op: 'notify', title: String(title), body: String(body ?? '') }),
  };
  Object.defineProperty(window, '__TOLVA_SHELL__', { value: Object.freeze(shell), enumerable: true });
})();
