// The window shim `window.pywebview` the interface drives its window through, the answer to the
// main window's close request, and the page's own title bar for the frameless window.
import { NativeEvent, nativeCommands, toNativeError } from './native.js';

function makeApi({ shell, bridge, NotificationImpl }) {
  const inside = Boolean(shell);
  const native = nativeCommands(bridge);
  let tray = true;
  // The current window's operations, asked for at every call; a refusal is a NativeError like
  // any other native call's.
  const win = async (op, ...args) => {
    try {
      return await shell.window[op](...args);
    } catch (e) {
      throw toNativeError(e);
    }
  };

  const api = {
    async zoom(factor) {
      if (!inside) return false;
      await win('setZoom', factor);
      return true;
    },
    async set_tray(on) {
      tray = Boolean(on);
      return inside;
    },
    async close_ready() {
      return inside ? tray : false;
    },
    async tray_notify(title, body) {
      if (!inside) return false;
      // The shell's own desktop notification service answers false when it cannot show one.
      if (typeof shell.notify === 'function') return (await shell.notify(String(title), String(body))) === true;
      if (!NotificationImpl) return false;
      if (NotificationImpl.permission !== 'granted') {
        const answer = await NotificationImpl.requestPermission();
        if (answer !== 'granted') return false;
      }
      new NotificationImpl(String(title), { body: String(body) });
      return true;
    },
    async win(action) {
      if (!inside) return;
      switch (action) {
        case 'min':
          await win('minimize');
          break;
        case 'max':
          await win('toggleMaximize');
          break;
        case 'show':
          await win('show');
          await win('unminimize');
          await win('setFocus');
          break;
        case 'tray':
          if (tray) await win('hide');
          else await win('minimize');
          break;
        case 'close':
          if (tray) await win('hide');
          else await native.app_quit();
          break;
        case 'quit':
          await native.app_quit();
          break;
        default:
      }
    },
  };
  return api;
}

// Installs `window.pywebview` in both bridge forms.
export function installWindowShim(win, { shell, bridge }) {
  const api = makeApi({ shell, bridge, NotificationImpl: win.Notification });
  win.pywebview = { api };
  return api;
}

const ignore = () => {};

// Inside the shell only: the native close request goes to the interface's dialog when it has one.
export function installCloseHandler(win, bridge, api) {
  bridge.on(NativeEvent.closeRequested, () => {
    if (typeof win.ombrelClose === 'function') win.ombrelClose();
    else api.win('close').catch(ignore);
  });
}

// Inside the shell only: pressing on the title bar (not on its controls) moves the window; a
// double click toggles maximised.
export function installTitleBarDrag(doc, shell, api) {
  doc.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const target = e.target;
    if (!target || typeof target.closest !== 'function') return;
    if (!target.closest('#wbar')) return;
    if (target.closest('button, a, input, [data-w]')) return;
    if (e.detail === 2) api.win('max').catch(ignore);
    else Promise.resolve(shell.window.startDragging()).catch(ignore);
  });
}

// Announces the shim once the document is parsed.
export function announceWhenReady(win, doc) {
  const fire = () => win.dispatchEvent(new win.Event('pywebviewready'));
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', fire, { once: true });
  else queueMicrotask(fire);
}
