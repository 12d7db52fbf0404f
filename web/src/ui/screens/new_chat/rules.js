// The two rules of the new chat dialog that need no page: the friend QR text and the search
// that waits for a pause in typing.

const FRIEND_QR = /^(?:ombrel|vuzezado):\/\/chat\?u=([^&\s]+)/;

// The account name a friend's QR code carries, or null when the text is no such code.
export function friendQrName(text) {
  const m = FRIEND_QR.exec(String(text ?? ''));
  if (!m) return null;
  try {
    return decodeURIComponent(m[1]) || null;
  } catch {
    return null;
  }
}

export const SEARCH_WAIT_MS = 250;

// A search that runs `find(q)` once typing has paused for `wait` ms. `show(hits)` gets the
// answer of the newest search only; `empty()` runs at once for a text too short to search.
// A failing search changes nothing. The clock is injectable for tests.
export function userSearch({ find, show, empty, wait = SEARCH_WAIT_MS, timers = globalThis }) {
  let timer = null;
  let asked = 0;
  const stop = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
    return ++asked;
  };
  const typed = (text) => {
    const asking = stop();
    const q = String(text ?? '').trim();
    if (q.replace('@', '').length < 2) {
      empty();
      return;
    }
    timer = timers.setTimeout(async () => {
      timer = null;
      let hits;
      try {
        hits = await find(q);
      } catch {
        return;
      }
      if (asking === asked) show(Array.isArray(hits) ? hits : []);
    }, wait);
  };
  // Ends a waiting search and drops the answer of a running one.
  typed.stop = stop;
  return typed;
}
