// The rendered window of messages. The list starts with the newest 50 and grows upwards by 50
// while scrolling; rows far below are dropped when it grows past MAX_ROWS and come back on the
// way down. A row is rebuilt only when what it is drawn from changed, so playing media and
// animations in unchanged rows go on.
import { $, h } from '../../../lib/dom.js';
import { day } from '../../../lib/format.js';
import { C } from '../chat_state.js';
import { bubble, rowKey } from './bubble.js';
import { MAX_ROWS, stepDown, stepUp, windowAround, windowOf } from './rules.js';

// Rendered node → the key it was drawn from.
const RHTML = new WeakMap();
const FLASH_MS = 1600;
const NEAR = 400;

const list = () => $('#msgs');

export const rowOf = (id, root = list()) => [...root.querySelectorAll('.mrow[data-id]')].find((el) => el.dataset.id === id) ?? null;

function items(hist, start, end) {
  const out = [];
  const used = new Set();
  let lastDay = null;
  let prev = null;
  for (let i = start; i < end; i++) {
    const m = hist[i];
    const d = day(m.ts);
    if (d !== lastDay) {
      let k = `d:${d}`;
      for (let n = 2; used.has(k); n++) k = `d:${d}#${n}`;
      used.add(k);
      out.push({ k, key: k, build: () => h('div', { class: 'dsep', 'data-k': k }, h('span', { text: d })) });
      lastDay = d;
      prev = null;
    }
    const before = prev;
    out.push({ k: `m:${m.id}`, key: rowKey(m, before), build: () => bubble(m, before) });
    prev = m;
  }
  return out;
}

function patch(root, wanted, quietNew) {
  const have = new Map();
  for (const el of [...root.children]) {
    const k = el.dataset?.k;
    if (!k || have.has(k)) el.remove();
    else have.set(k, el);
  }
  const keep = new Set(wanted.map((it) => it.k));
  for (const [k, el] of have) if (!keep.has(k)) el.remove();
  let cursor = root.firstElementChild;
  for (const it of wanted) {
    let el = have.get(it.k);
    if (el && RHTML.get(el) !== it.key) {
      if (el === cursor) cursor = el.nextElementSibling;
      el.remove();
      el = it.build();
      el.classList.add('noanim');
    } else if (!el) {
      el = it.build();
      if (quietNew) el.classList.add('noanim');
    }
    RHTML.set(el, it.key);
    if (el === cursor) cursor = cursor.nextElementSibling;
    else root.insertBefore(el, cursor);
  }
}

// The row at the top of the view and its place, to keep it still while rows come and go.
function anchorOf(root) {
  const top = root.getBoundingClientRect().top;
  for (const el of root.querySelectorAll(':scope > .mrow[data-id]')) {
    const r = el.getBoundingClientRect();
    if (r.bottom > top) return { k: el.dataset.k, at: r.top - top };
  }
  return null;
}

function restore(root, anchor) {
  if (!anchor) return;
  const el = [...root.children].find((c) => c.dataset.k === anchor.k);
  if (el) root.scrollTop += el.getBoundingClientRect().top - root.getBoundingClientRect().top - anchor.at;
}

// Whether the list follows the newest message. Only the user scrolling up ends that; reaching the
// end again resumes it. Measured at each render instead, a burst that arrives while the smooth
// scroll to the newest message is still moving would count as scrolled away, cut the window at
// the bottom and leave the newest messages undrawn.
let stuck = true;
let lastTop = 0;

const distanceToEnd = (root) => root.scrollHeight - root.scrollTop - root.clientHeight;

export function renderMsgs(jump, quiet) {
  const root = list();
  if (!root || !C.cur) return;
  const sameChat = C.shown === C.cur && C.shown !== null;
  const hadChat = C.shown !== null;
  if (!sameChat) {
    root.replaceChildren();
    stuck = true;
  }
  const atEnd = C.winEnd === null && (stuck || distanceToEnd(root) < 80);
  const anchor = sameChat && !atEnd && !quiet ? anchorOf(root) : null;
  let [start, end] = windowOf(C.hist, C.firstId, C.winEnd);
  // New messages never grow the window past its bound: at the newest end the oldest rows go,
  // elsewhere the newest wait below until the list is scrolled down to them.
  if (!quiet && C.winEnd === null && end - start > MAX_ROWS) {
    if (atEnd) {
      start = end - MAX_ROWS;
      C.firstId = C.hist[start].id;
    } else {
      end = start + MAX_ROWS;
      C.winEnd = C.hist[end - 1].id;
    }
  }
  patch(root, items(C.hist, start, end), C.loadingOld || !sameChat);
  C.shown = C.cur;
  if (quiet) return;
  if (jump) jumpTo(jump);
  else if (sameChat && atEnd) root.scrollTo({ top: root.scrollHeight, behavior: 'smooth' });
  else if (!sameChat || (!hadChat && !jump)) root.scrollTop = root.scrollHeight;
  else restore(root, anchor);
}

// One step of the window, older or newer, with nothing on screen moving.
function step(older) {
  const root = list();
  if (C.loadingOld || !root || C.shown !== C.cur) return;
  if (older) {
    const i = C.hist.findIndex((m) => m.id === C.firstId);
    if (i <= 0) {
      C.firstId = null;
      return;
    }
  } else if (C.winEnd === null) return;
  C.loadingOld = true;
  try {
    const anchor = anchorOf(root);
    const w = (older ? stepUp : stepDown)(C.hist, C.firstId, C.winEnd);
    C.firstId = w.firstId;
    C.winEnd = w.lastId;
    renderMsgs(undefined, true);
    restore(root, anchor);
  } finally {
    C.loadingOld = false;
  }
}

export const loadOlder = () => step(true);
export const loadNewer = () => step(false);

let planned = false;

// Scrolling near the top adds older messages, near the bottom of a cut window newer ones; one
// step per animation frame.
export function onListScroll() {
  const root = list();
  if (!root) return;
  if (distanceToEnd(root) < 80) stuck = true;
  else if (root.scrollTop < lastTop - 1) stuck = false;
  lastTop = root.scrollTop;
  if (planned) return;
  const up = C.firstId !== null && root.scrollTop < NEAR;
  const down = C.winEnd !== null && distanceToEnd(root) < NEAR;
  if (!up && !down) return;
  planned = true;
  requestAnimationFrame(() => {
    planned = false;
    if (up) loadOlder();
    else loadNewer();
  });
}

export function jumpTo(id) {
  const i = C.hist.findIndex((m) => m.id === id);
  if (i < 0) return;
  // A jump leaves the newest message; the list follows it again once scrolled back down.
  stuck = false;
  const [start, end] = windowOf(C.hist, C.firstId, C.winEnd);
  if (i < start || i >= end) {
    const w = windowAround(C.hist, i);
    C.firstId = w.firstId;
    C.winEnd = w.lastId;
    C.loadingOld = true;
    try {
      renderMsgs(undefined, true);
    } finally {
      C.loadingOld = false;
    }
  }
  const row = rowOf(id);
  if (!row) return;
  row.scrollIntoView({ block: 'center' });
  row.classList.add('flash');
  setTimeout(() => row.classList.remove('flash'), FLASH_MS);
}
