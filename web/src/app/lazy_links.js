// Files of messages and own stickers shown by ordinary URLs: the interface writes a placeholder
// that names the file by a key, and the page turns the key into a local object URL in the
// background, then puts it in place of every placeholder of that key in the markup, in fetch
// calls and in audio elements. Progress, retries and failures go out as "ombrel-dl" events.
//
// A key names a file only through the logged-in account's own history or sticker index; nothing
// of it ever becomes a path. Everything resolved belongs to the login: its end revokes the URLs
// and drops what is still running.
import { b64decode, b64encode, utf8Decode, utf8Encode } from '../core/bytes.js';
import { ServerError } from '../core/errors.js';
import { UserError, errorText } from './error_text.js';
import { MissingFile } from './file_actions.js';

export const PLACEHOLDER = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
export const MARK = '#kf=';
export const EMPTY_URL = 'data:,';
export const LOAD_FAILED = 'Не удалось загрузить';
export const DL_EVENT = 'ombrel-dl';
export const WATCHED = ['src', 'href', 'style', 'data-big', 'data-u', 'poster'];
// Resolutions that fetch at once; the others wait their turn in the order they asked.
export const MAX_RUNNING = 4;
export const ATTEMPTS = 4;
export const PAUSE_STEP_MS = 1500;

// Failures that say the file is not there or is damaged: another attempt cannot help.
const FINAL_CODES = new Set(['no_file', 'not_found', 'file_corrupt']);
const MEDIA = /^(image|audio|video)\//;
const OCTET = 'application/octet-stream';
const escapeRe = (text) => text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
const PLACEHOLDER_RE = new RegExp(`${escapeRe(PLACEHOLDER)}${MARK}([A-Za-z0-9_-]+)`, 'g');
const MARKED_KEY = new RegExp(`${MARK}([A-Za-z0-9_-]+)`);
const MARKED = WATCHED.map((a) => `[${a}*="${MARK}"]`).join(',');
// Key characters need no escaping inside a quoted selector value.
const markedWith = (key) => WATCHED.map((a) => `[${a}*="${MARK}${key}"]`).join(',');

export const placeholderOf = (key) => `${PLACEHOLDER}${MARK}${key}`;

export function encodeKey(parts) {
  return b64encode(utf8Encode(JSON.stringify(parts))).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// ["f", chat, message id] or ["s", sticker id] (any other first element reads as a sticker),
// every element a text; null for anything else.
export function decodeKey(key) {
  let parts;
  try {
    const std = key.replace(/-/g, '+').replace(/_/g, '/');
    parts = JSON.parse(utf8Decode(b64decode(std.padEnd(Math.ceil(std.length / 4) * 4, '='))));
  } catch {
    return null;
  }
  if (!Array.isArray(parts) || parts.length < 2 || !parts.every((p) => typeof p === 'string')) return null;
  if (parts[0] === 'f' && parts.length < 3) return null;
  return parts;
}

const isFinal = (e) => e instanceof MissingFile || (e instanceof ServerError && FINAL_CODES.has(e.code));

// A script or a page in a file's own type would run in the page's origin: only plain media keep
// their type.
function fileType(m) {
  const type = typeof m === 'string' && m !== '' ? m : OCTET;
  const low = type.toLowerCase();
  return MEDIA.test(low) && !low.includes('svg') ? type : OCTET;
}

function stickerType(m) {
  const type = typeof m === 'string' ? m : '';
  return type === '' || type.toLowerCase().includes('svg') ? OCTET : type;
}

function urlOf(input) {
  if (typeof input === 'string') return input;
  if (typeof input?.url === 'string') return input.url;
  if (typeof input?.href === 'string') return input.href;
  return '';
}

function freshState() {
  return { ready: new Map(), pending: new Map(), dead: new Set(), netFailed: new Set(), running: 0, turns: [] };
}

export function installLazyLinks(context) {
  const { win, controller: ctl } = context;
  const doc = win.document;
  let state = freshState();
  const shownWith = (key) => (doc?.querySelectorAll ? [...doc.querySelectorAll(markedWith(key))] : []);

  const announce = (s, detail) => {
    if (s === state) win.dispatchEvent(new win.CustomEvent(DL_EVENT, { detail }));
  };
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));

  const takeTurn = (s) => {
    if (s.running < MAX_RUNNING) {
      s.running++;
      return Promise.resolve();
    }
    return new Promise((r) => s.turns.push(r));
  };
  const endTurn = (s) => {
    const next = s.turns.shift();
    if (next) next();
    else s.running--;
  };

  // One attempt: the object URL, or null when the login ended meanwhile.
  const attemptUrl = async (s, key, parts) => {
    if (parts[0] === 'f') {
      const { f, parts: data } = await ctl.fileParts(parts[1], parts[2], (p) => announce(s, { key, p }));
      return s === state ? win.URL.createObjectURL(new win.Blob(data, { type: fileType(f?.m) })) : null;
    }
    const { mime, data } = await ctl.stkBytes(parts[1]);
    return s === state ? win.URL.createObjectURL(new win.Blob([data], { type: stickerType(mime) })) : null;
  };

  const succeeded = (s, key, url) => {
    s.ready.set(key, url);
    for (const el of shownWith(key)) rewriteElement(el);
    // Keys that failed on the network get another chance now that a file came through, when
    // something still shows them.
    for (const other of [...s.netFailed]) {
      if (shownWith(other).length > 0) resolve(other);
    }
    return url;
  };

  const failed = (s, key, last, final) => {
    s.pending.delete(key);
    (final ? s.dead : s.netFailed).add(key);
    announce(s, { key, err: errorText(last) || LOAD_FAILED });
    return EMPTY_URL;
  };

  const run = async (s, key, parts) => {
    let last;
    for (let attempt = 1; attempt <= ATTEMPTS; attempt++) {
      await takeTurn(s);
      if (s !== state) return EMPTY_URL;
      let url = null;
      try {
        url = await attemptUrl(s, key, parts);
      } catch (e) {
        last = e;
      } finally {
        endTurn(s);
      }
      if (s !== state) return EMPTY_URL;
      if (url) return succeeded(s, key, url);
      ctl.host.log(`файл не открылся (попытка ${attempt}): ${errorText(last)}`);
      if (isFinal(last)) return failed(s, key, last, true);
      announce(s, { key, retry: attempt });
      await pause(PAUSE_STEP_MS * attempt);
      if (s !== state) return EMPTY_URL;
    }
    return failed(s, key, last, false);
  };

  // One resolution per key at a time; a key that is missing or damaged stays failed until
  // `retry`, and one that is no key at all stays failed for the login.
  function resolve(key) {
    const s = state;
    const had = s.pending.get(key);
    if (had) return had;
    if (s.dead.has(key)) return Promise.resolve(EMPTY_URL);
    const parts = decodeKey(key);
    let promise;
    if (parts) {
      s.netFailed.delete(key);
      promise = run(s, key, parts);
    } else {
      promise = Promise.reject(new UserError(LOAD_FAILED));
      promise.catch(() => {});
    }
    s.pending.set(key, promise);
    return promise;
  }

  function rewriteElement(el) {
    for (const attr of WATCHED) {
      const value = el.getAttribute(attr);
      if (value === null || !value.includes(MARK)) continue;
      const next = value.replace(PLACEHOLDER_RE, (whole, key) => {
        const url = state.ready.get(key);
        if (url) return url;
        resolve(key);
        return whole;
      });
      if (next !== value) el.setAttribute(attr, next);
    }
  }

  function rewriteSubtree(root) {
    if (root?.nodeType !== 1) return;
    rewriteElement(root);
    for (const el of root.querySelectorAll(MARKED)) rewriteElement(el);
  }

  const lazyUrl = (parts) => {
    let key;
    try {
      key = encodeKey(parts);
    } catch {
      return EMPTY_URL;
    }
    const url = state.ready.get(key);
    if (url) return url;
    resolve(key);
    return placeholderOf(key);
  };

  const kf = {
    file: (chat, id) => lazyUrl(['f', chat, id]),
    stk: (id) => lazyUrl(['s', id]),
    fileUrl: (chat, id) => resolve(encodeKey(['f', chat, id])),
    retry: (key) => {
      if (typeof key !== 'string') return Promise.reject(new UserError(LOAD_FAILED));
      state.dead.delete(key);
      return resolve(key);
    },
  };
  win.__kf = kf;

  ctl.onLoginEnd(() => {
    const old = state;
    state = freshState();
    for (const url of old.ready.values()) win.URL.revokeObjectURL(url);
    for (const wake of old.turns.splice(0)) wake();
  });

  const previousFetch = win.fetch;
  if (previousFetch) {
    win.fetch = function fetch(input, init) {
      const url = urlOf(input);
      const key = url.startsWith('data:image/gif') ? MARKED_KEY.exec(url)?.[1] : undefined;
      if (!key) return previousFetch.call(win, input, init);
      return resolve(key).then((resolved) => previousFetch.call(win, resolved, init));
    };
  }

  const NativeAudio = win.Audio;
  if (NativeAudio) {
    const LazyAudio = function Audio(source) {
      const audio = new NativeAudio();
      if (source === undefined) return audio;
      const key = MARKED_KEY.exec(String(source))?.[1];
      if (!key) audio.src = source;
      else resolve(key).then((url) => { audio.src = url; }, () => {});
      return audio;
    };
    LazyAudio.prototype = NativeAudio.prototype;
    win.Audio = LazyAudio;
  }

  if (doc?.documentElement && win.MutationObserver) {
    new win.MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'attributes') rewriteElement(r.target);
        else for (const node of r.addedNodes) rewriteSubtree(node);
      }
    }).observe(doc.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: WATCHED });
  }

  return kf;
}
