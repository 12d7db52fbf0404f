// Behaviour installed once on the document: logout links, the context menu, links of message
// text, and the animated emoji pictures.
import { api } from './lib/api.js';
import { toast } from './components/toast/toast.js';

// Failed animated emoji go to whoever draws their stand-in.
export const emojiFallback = { handle: null };

const editable = (t) => t instanceof Element && Boolean(t.closest('input, textarea, [contenteditable="true"]'));

export function installPageEvents(doc = document) {
  doc.addEventListener('click', async (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t?.closest('[data-logout]')) return;
    try {
      await api('logout');
    } finally {
      location.reload();
    }
  });
  doc.addEventListener('contextmenu', (e) => {
    if (!editable(e.target)) e.preventDefault();
  });
  // Links in message text open in the system's browser through the controller, never in the
  // page; caught before any other handler can follow them.
  doc.addEventListener(
    'click',
    (e) => {
      const a = e.target instanceof Element ? e.target.closest('a.rl') : null;
      if (!a) return;
      e.preventDefault();
      e.stopPropagation();
      api('open_url', { url: a.getAttribute('href') ?? '' }).catch((err) => toast(err.message, true));
    },
    true,
  );
  doc.addEventListener(
    'load',
    (e) => {
      if (e.target instanceof HTMLImageElement && e.target.classList.contains('aemo')) e.target.classList.add('ok');
    },
    true,
  );
  doc.addEventListener(
    'error',
    (e) => {
      if (e.target instanceof HTMLImageElement && e.target.classList.contains('aemo')) emojiFallback.handle?.(e.target);
    },
    true,
  );
}
