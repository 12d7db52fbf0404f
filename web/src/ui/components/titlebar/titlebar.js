// The own title bar of the frameless window.
import { $$ } from '../../lib/dom.js';
import { api } from '../../lib/api.js';

export const winState = { closeReady: false };

export async function initWin() {
  const shim = window.pywebview?.api;
  if (!shim || document.body.classList.contains('win')) return;
  let frame = false;
  try {
    frame = (await api('win_get')).frame === true;
  } catch {
    frame = false;
  }
  if (frame || document.body.classList.contains('win')) return;
  document.body.classList.add('win');
  for (const b of $$('#wbar [data-w]')) {
    b.addEventListener('click', () => {
      const w = b.dataset.w;
      if (w === 'close') {
        if (typeof window.ombrelClose === 'function') window.ombrelClose();
        else shim.win('close').catch(() => {});
      } else {
        shim.win(w).catch(() => {});
      }
    });
  }
  try {
    winState.closeReady = (await shim.close_ready()) === true;
  } catch {
    winState.closeReady = false;
  }
}

export function installTitleBar() {
  window.addEventListener('pywebviewready', () => initWin());
  window.addEventListener('load', () => {
    if (window.pywebview) initWin();
  });
}
