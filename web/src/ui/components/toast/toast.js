// Short messages at the bottom of the window; several may stand at once.
import { h } from '../../lib/dom.js';

export const TOAST_MS = 2200;

export function toast(text, bad = false) {
  if (!text) return;
  const el = h('div', { class: bad ? 'toast bad' : 'toast', role: 'status', text: String(text) });
  document.body.append(el);
  setTimeout(() => el.remove(), TOAST_MS);
}
