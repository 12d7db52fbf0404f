// The notification page: reads its request from its own URL, shows the card, closes itself a few
// seconds later, and on a click tells the main window which notification it was. Without the
// shell it still renders (a plain browser during development); closing then only hides the card.
import { NativeEvent } from './native.js';

export const NOTIFY_CLOSE_MS = 6000;
export const NOTIFY_LEAVE_MS = 3000;
export const NOTIFY_FADE_MS = 260;
const DEFAULT_TITLE = 'Tolva';
const VAR_NAME = /^--[a-z0-9]+$/;
const PICTURE = /^data:image\/(png|jpeg|webp|gif);base64,/;

// The request in the fragment; anything unreadable counts as an empty request, so such a window
// still shows its card and still closes.
export function readRequest(hash) {
  const raw = String(hash ?? '').replace(/^#/, '');
  if (!raw) return {};
  try {
    const value = JSON.parse(decodeURIComponent(raw));
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

const text = (v) => (typeof v === 'string' ? v : '');

export const initialOf = (title) => Array.from(title.trim())[0]?.toUpperCase() ?? '';

export const clockText = (date) =>
  date.toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit', hour12: false });

// Fills the page's card from the request: every outside text goes in as text.
export function renderCard(doc, request, now = new Date()) {
  const root = doc.documentElement;
  const vars = request.vars && typeof request.vars === 'object' ? request.vars : {};
  for (const [name, value] of Object.entries(vars)) {
    if (VAR_NAME.test(name) && typeof value === 'string') root.style.setProperty(name, value);
  }
  const title = text(request.title) || DEFAULT_TITLE;
  doc.getElementById('tt').textContent = title;
  doc.getElementById('bd').textContent = text(request.body);
  doc.getElementById('tm').textContent = clockText(now);
  const av = doc.getElementById('av');
  av.replaceChildren();
  const icon = text(request.icon);
  if (PICTURE.test(icon)) {
    const img = doc.createElement('img');
    img.alt = '';
    img.src = icon;
    av.append(img);
  } else {
    av.textContent = initialOf(title);
  }
  return { title, key: text(request.key) };
}

// Runs the page: timers, hover, the close button and the click.
export function runNotifyPage(win, { shell = win.__TOLVA_SHELL__ ?? null, setTimer = win.setTimeout.bind(win), clearTimer = win.clearTimeout.bind(win) } = {}) {
  const doc = win.document;
  const { key } = renderCard(doc, readRequest(win.location.hash));
  const card = doc.getElementById('n');
  let timer = null;
  let closing = false;
  const arm = (ms) => {
    if (timer !== null) clearTimer(timer);
    timer = setTimer(close, ms);
  };
  function close() {
    if (closing) return;
    closing = true;
    if (timer !== null) clearTimer(timer);
    card.classList.add('out');
    setTimer(() => {
      if (shell) Promise.resolve(shell.window.close()).catch(() => {});
      else card.classList.add('gone');
    }, NOTIFY_FADE_MS);
  }
  arm(NOTIFY_CLOSE_MS);
  card.addEventListener('mouseenter', () => {
    if (closing) return;
    clearTimer(timer);
    timer = null;
  });
  card.addEventListener('mouseleave', () => {
    if (!closing) arm(NOTIFY_LEAVE_MS);
  });
  doc.getElementById('x').addEventListener('click', (e) => {
    e.stopPropagation();
    close();
  });
  card.addEventListener('click', async () => {
    if (closing) return;
    if (shell) await Promise.resolve(shell.emitTo('main', NativeEvent.notifyClick, { key })).catch(() => {});
    close();
  });
  return { close, key };
}
