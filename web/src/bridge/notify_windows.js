// Notification windows: inside the shell `window.Notification` becomes `NotifyShim`, and each
// notification opens a small frameless window of its own, stacked from the bottom-right corner
// of the work area of the main window's monitor. The window runs "/notify.html" and reads what
// to show from its URL's fragment; a click comes back as "notify-click".
import { NativeEvent } from './native.js';

export const NOTIFY_WIDTH = 380;
export const NOTIFY_HEIGHT = 96;
export const NOTIFY_GAP = 4;
export const NOTIFY_EDGE = 12;
export const NOTIFY_MAX = 4;
// Pictures this long never go into a URL; the window shows the initial instead.
export const NOTIFY_ICON_LIMIT = 90_000;
export const NOTIFY_VARS = Object.freeze(['--pop', '--txt', '--mut', '--line', '--acc', '--acc2', '--bg']);
export const NOTIFY_PAGE = '/notify.html';
export const NOTIFY_TITLE = 'Tolva';
export const NOTIFY_LOG_PREFIX = 'уведомление: ';

// Without any monitor report the windows go where a 1920 × 1040 screen would have them.
const FALLBACK_AREA = { x: 0, y: 0, width: 1920, height: 1040 };

// The work area of a monitor as the shell reports it (physical pixels), in logical pixels.
export function workArea(monitor) {
  if (!monitor) return { ...FALLBACK_AREA };
  const s = Number(monitor.scaleFactor) > 0 ? Number(monitor.scaleFactor) : 1;
  const rect = monitor.workArea ?? { position: monitor.position, size: monitor.size };
  const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
  return {
    x: num(rect?.position?.x) / s,
    y: num(rect?.position?.y) / s,
    width: num(rect?.size?.width) / s,
    height: num(rect?.size?.height) / s,
  };
}

// The lowest slot no listed window holds; slot 0 is the bottom one.
export function freeSlot(entries) {
  const taken = new Set(entries.map((e) => e.slot));
  let slot = 0;
  while (taken.has(slot)) slot += 1;
  return slot;
}

export function slotPosition(area, slot) {
  return {
    x: area.x + area.width - NOTIFY_WIDTH - NOTIFY_EDGE,
    y: area.y + area.height - (NOTIFY_HEIGHT + NOTIFY_GAP) * (slot + 1) - (NOTIFY_EDGE - NOTIFY_GAP),
  };
}

// What a notification window is told, as its page URL. Every text is made well-formed first, so
// the encoding below cannot throw whatever the name or message holds.
export function notifyUrl({ title, body, icon, key, vars }) {
  const cleanVars = Object.create(null);
  for (const [name, value] of Object.entries(vars ?? {})) cleanVars[name] = wellFormed(value);
  const picture = wellFormed(icon);
  const request = {
    title: wellFormed(title),
    body: wellFormed(body),
    icon: picture.length >= NOTIFY_ICON_LIMIT ? '' : picture,
    key: wellFormed(key),
    vars: cleanVars,
  };
  return `${NOTIFY_PAGE}#${encodeURIComponent(JSON.stringify(request))}`;
}

// The seven theme colours of the main page's body, trimmed.
export function themeVars(win) {
  const vars = Object.create(null);
  const style = win.getComputedStyle?.(win.document.body);
  for (const name of NOTIFY_VARS) vars[name] = String(style?.getPropertyValue(name) ?? '').trim();
  return vars;
}

const asText = (v) => (v === undefined || v === null ? '' : String(v));
// A lone surrogate becomes U+FFFD, so the URL encoding below cannot throw.
const wellFormed = (v) => asText(v).toWellFormed();
const errorText = (e) => (e instanceof Error ? e.message : asText(e));

// Installs the notification windows in the main window: `window.Notification` is replaced and
// clicks are routed to the notification that asked for the window. Gives the pieces for tests.
export function installNotifyWindows(win, { shell, bridge, host, windowApi }) {
  const entries = [];
  let counter = 0;
  // One opening at a time: a window replaced or pushed out has always been created by then, so
  // none is left behind unlisted.
  let chain = Promise.resolve();
  const log = (line) => host?.log?.(line);

  const closeLabel = (label) => Promise.resolve(shell.closeWindow(label)).catch(() => {});
  const drop = (entry) => {
    const i = entries.indexOf(entry);
    if (i >= 0) entries.splice(i, 1);
  };

  async function openOne(title, body, icon, key, owner) {
    let monitor = await shell.currentMonitor();
    if (!monitor) monitor = await shell.primaryMonitor();
    const area = workArea(monitor);
    const same = entries.find((e) => e.key === key);
    if (same) {
      drop(same);
      closeLabel(same.label);
    }
    while (entries.length >= NOTIFY_MAX) closeLabel(entries.shift().label);
    const url = notifyUrl({ title, body, icon, key, vars: themeVars(win) });
    const slot = freeSlot(entries);
    const { x, y } = slotPosition(area, slot);
    counter += 1;
    const entry = {
      label: `notify-${counter}`,
      key,
      slot,
      onclick: () => {
        if (typeof owner?.onclick === 'function') owner.onclick.call(owner, { type: 'click', target: owner });
      },
    };
    entries.push(entry);
    const off = Promise.resolve(
      shell.onWindowDestroyed(entry.label, () => {
        drop(entry);
        off.then((f) => f?.()).catch(() => {});
      }),
    );
    try {
      await shell.createWindow(entry.label, {
        url,
        x,
        y,
        width: NOTIFY_WIDTH,
        height: NOTIFY_HEIGHT,
        decorations: false,
        transparent: true,
        shadow: false,
        alwaysOnTop: true,
        skipTaskbar: true,
        resizable: false,
        focus: false,
        title: NOTIFY_TITLE,
      });
    } catch (e) {
      drop(entry);
      off.then((f) => f?.()).catch(() => {});
      throw e;
    }
  }

  function openNotifyWindow(title, body, icon, key, owner) {
    const run = chain.then(() => openOne(title, body, icon, key, owner));
    chain = run.catch(() => {});
    return run;
  }

  class NotifyShim {
    static get permission() {
      return 'granted';
    }

    static requestPermission() {
      return Promise.resolve('granted');
    }

    constructor(title, options) {
      this.onclick = null;
      try {
        const t = asText(title);
        const tag = asText(options?.tag);
        openNotifyWindow(t, asText(options?.body), asText(options?.icon), tag || t, this).catch((e) =>
          log(NOTIFY_LOG_PREFIX + errorText(e)),
        );
      } catch (e) {
        log(NOTIFY_LOG_PREFIX + errorText(e));
      }
    }

    close() {}
  }

  bridge.on(NativeEvent.notifyClick, (payload) => {
    const key = asText(payload?.key);
    const entry = entries.findLast((e) => e.key === key);
    if (entry) entry.onclick();
    else Promise.resolve(windowApi?.win('show')).catch(() => {});
  });

  win.Notification = NotifyShim;
  return { NotifyShim, openNotifyWindow, entries, idle: () => chain };
}
