// The one full-screen media layer: opening a viewer or the player removes the one before.
import { h } from '../../lib/dom.js';

export const FADE_MS = 180;

let current = null;

// The layer's root; `cleanup` runs once when it closes, whichever way.
export function openLayer(cls, cleanup) {
  dropLayer();
  const root = h('div', { class: `viewer ${cls}` });
  const entry = { root, cleanup };
  current = entry;
  document.body.append(root);
  return {
    root,
    close: () => {
      if (current !== entry) return;
      current = null;
      entry.cleanup?.();
      root.classList.add('out');
      setTimeout(() => root.remove(), FADE_MS);
    },
  };
}

// Removes the open layer at once.
export function dropLayer() {
  const was = current;
  current = null;
  if (!was) return;
  was.cleanup?.();
  was.root.remove();
}

// Keys before any other handler of the page, while the layer is open.
export function takeKeys(handler) {
  window.addEventListener('keydown', handler, true);
  return () => window.removeEventListener('keydown', handler, true);
}
