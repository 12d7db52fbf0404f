// The parts of the event loop that need no page: handling a batch, the loop with its back-off,
// the typing marks and the frame-coalesced redraws.
import { OWN_PREFIX } from '../../../strings/ru.js';

export const BACKOFF_MS = 1500;
export const TYPING_MS = 4000;

// Each event on its own: one that fails is reported and the rest of its batch still runs.
export async function handleBatch(items, handle, onError = () => {}) {
  for (const item of Array.isArray(items) ? items : []) {
    try {
      await handle(item);
    } catch (err) {
      onError(err, item);
    }
  }
}

// next() gives the next batch; a failed call waits `BACKOFF_MS` before the next one.
export async function runLoop({ next, handle, onError = () => {}, sleep, alive = () => true }) {
  while (alive()) {
    let items;
    try {
      items = await next();
    } catch (err) {
      onError(err, null);
      await sleep(BACKOFF_MS);
      continue;
    }
    await handleBatch(items, handle, onError);
  }
}

// Typing marks per chat: each typing event restarts the chat's timer; when it runs out, the mark
// goes. `redraw(chat)` runs on every change. `map` is the shared chat → timer table.
export function typingMarks({ map, redraw, setTimer = setTimeout, clearTimer = clearTimeout }) {
  const drop = (chat) => {
    if (!map.has(chat)) return false;
    clearTimer(map.get(chat));
    map.delete(chat);
    redraw(chat);
    return true;
  };
  const mark = (chat) => {
    if (map.has(chat)) clearTimer(map.get(chat));
    const timer = setTimer(() => {
      if (map.get(chat) !== timer) return;
      map.delete(chat);
      redraw(chat);
    }, TYPING_MS);
    map.set(chat, timer);
    redraw(chat);
  };
  return { mark, drop };
}

// fn runs at most once per animation frame however often the result is called.
export function coalesce(fn, frame = (cb) => requestAnimationFrame(cb)) {
  let queued = false;
  return () => {
    if (queued) return;
    queued = true;
    frame(() => {
      queued = false;
      fn();
    });
  };
}

// An async reload that runs once more when asked again while it runs, never twice at once.
export function serial(fn) {
  let running = null;
  let again = false;
  const run = async () => {
    try {
      do {
        again = false;
        await fn();
      } while (again);
    } finally {
      running = null;
    }
  };
  return () => {
    if (running) {
      again = true;
      return running;
    }
    running = run();
    return running;
  };
}

// Pinned first, then newest first; the sort is stable for equal rows.
export const byPinThenNew = (a, b) => Number(Boolean(b.pin)) - Number(Boolean(a.pin)) || (Number(b.ts) || 0) - (Number(a.ts) || 0);

// The row of a chat after a message: its preview line, time and unread count. `read` is how the
// open chat's message was taken: true when marked read at once. Gives whether the message counts.
export function applyToRow(row, m, { me, open, read, fresh, preview }) {
  const sys = Boolean(m.sys);
  const own = m.from === me;
  let counted = false;
  if (!sys && !fresh && !(open && read)) {
    row.unread = (Number(row.unread) || 0) + 1;
    counted = true;
  }
  row.last = `${own && !sys ? OWN_PREFIX : ''}${preview(m)}`;
  row.ts = m.ts;
  return counted;
}
