// The interface's own preferences: one JSON object under "pref" in local storage, independent of
// the account. Every change goes through `savePref`, which stores and applies.

export const PREF_KEY = 'pref';
export const PREF_DEFAULTS = Object.freeze({ sound: true, preview: true, enter: true, zoom: 100, big: false });
export const ZOOM_MIN = 90;
export const ZOOM_MAX = 130;
export const PREF_SAVE_FAILED = 'Не удалось сохранить настройки: хранилище браузера заполнено.';
const RAILS = new Set(['left', 'bottom', 'right']);

// The preferences. Null-prototype: a stored "__proto__" stays a plain field.
export const PREF = Object.create(null);

// What the rest of the interface lends: the toast of its foundations and the wallpaper redraw.
export const prefHooks = {
  toast: null,
  redrawWallpaper: null,
  storage: () => globalThis.localStorage,
};

// The stored object over the defaults; a missing or unreadable value counts as {}.
export function parsePref(text) {
  let stored = {};
  try {
    const value = JSON.parse(text ?? '{}');
    if (value && typeof value === 'object' && !Array.isArray(value)) stored = value;
  } catch {
    stored = {};
  }
  const out = Object.assign(Object.create(null), PREF_DEFAULTS);
  for (const [k, v] of Object.entries(stored)) out[k] = v;
  return out;
}

export function loadPref() {
  let text = null;
  try {
    text = prefHooks.storage()?.getItem(PREF_KEY) ?? null;
  } catch {
    text = null;
  }
  for (const k of Object.keys(PREF)) delete PREF[k];
  Object.assign(PREF, parsePref(text));
  return PREF;
}

// Stores and applies. A storage that refuses (full, or switched off) keeps the change for this
// page only, and the user is told so with a red toast.
export function savePref() {
  let stored = true;
  try {
    prefHooks.storage().setItem(PREF_KEY, JSON.stringify(PREF));
  } catch {
    stored = false;
  }
  if (!stored) prefHooks.toast?.(PREF_SAVE_FAILED, true);
  applyPref();
  return stored;
}

const shim = () => globalThis.window?.pywebview?.api ?? null;
const root = () => document.documentElement;

// The page's own CSS zoom factor, 1 when none.
export function ZF() {
  const z = parseFloat(root().style.zoom);
  return Number.isFinite(z) && z > 0 ? z : 1;
}

export function setVh() {
  root().style.setProperty('--vh', `${window.innerHeight / 100 / ZF()}px`);
}

// Inside the shell the web view zooms itself; otherwise, or when that fails, the page does.
export function setZoom(f) {
  const cssZoom = () => {
    if (f === 1) root().style.removeProperty('zoom');
    else root().style.zoom = String(f);
  };
  const api = shim();
  if (typeof api?.zoom !== 'function') {
    cssZoom();
    setVh();
    return Promise.resolve();
  }
  return Promise.resolve()
    .then(() => api.zoom(f))
    .then(
      (ok) => {
        if (ok) root().style.removeProperty('zoom');
        else cssZoom();
      },
      () => cssZoom(),
    )
    .finally(setVh);
}

export function applyPref() {
  const api = shim();
  if (typeof api?.set_tray === 'function') {
    try {
      Promise.resolve(api.set_tray(PREF.tray !== false)).catch(() => {});
    } catch {
      // the shim's own failure changes nothing here
    }
  }
  try {
    prefHooks.redrawWallpaper?.();
  } catch {
    // a wallpaper that cannot be drawn leaves the last one
  }
  if (typeof PREF.zoom === 'number' && PREF.zoom < ZOOM_MIN) PREF.zoom = ZOOM_MIN;
  const zoom = typeof PREF.zoom === 'number' ? PREF.zoom : 100;
  const done = setZoom(zoom / 100);
  const body = document.body;
  body.classList.toggle('bigtxt', PREF.big === true);
  body.classList.toggle('gloss', PREF.gloss !== false);
  body.setAttribute('data-rail', RAILS.has(PREF.rail) ? PREF.rail : 'top');
  return done;
}

// The body switches of the chat settings: each field off sets its class.
const CHAT_SWITCHES = [
  ['tbReply', 'no-tb-reply'],
  ['tbReact', 'no-tb-react'],
  ['animChat', 'no-anim-chat'],
  ['animUi', 'no-anim-ui'],
  ['animStk', 'no-anim-stk'],
];

export function applyChatPrefs() {
  for (const [field, cls] of CHAT_SWITCHES) document.body.classList.toggle(cls, PREF[field] === false);
}

// At load: read, apply, and apply again once the window shim announces itself.
export function installPrefs(hooks = {}) {
  Object.assign(prefHooks, hooks);
  loadPref();
  applyPref();
  applyChatPrefs();
  window.addEventListener('pywebviewready', () => {
    try {
      applyPref();
    } catch {
      // applied again at the next save
    }
  });
  window.addEventListener('resize', setVh);
}
