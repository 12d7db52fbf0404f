// Behaviour installed once on the document: logout links, the context menu and links of message
// text (the animated emoji pictures are the preferences' own).
import { api } from './lib/api.js';
import { toast } from './components/toast/toast.js';

const editable = (t) => t instanceof Element && Boolean(t.closest('input, textarea, [contenteditable="true"]'));

// An http or https address that is not a download.
export const outsideLink = (a) => !a.hasAttribute('download') && /^https?:/i.test((a.getAttribute('href') ?? '').trim());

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
  // Every outside link (message text, profiles, shared links) opens in the system's browser
  // through the controller, never in the page; caught before any other handler can follow it.
  // Downloads of object URLs stay in the page.
  doc.addEventListener(
    'click',
    (e) => {
      const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
      if (!a || !outsideLink(a)) return;
      e.preventDefault();
      e.stopPropagation();
      api('open_url', { url: a.getAttribute('href') ?? '' }).catch((err) => toast(err.message, true));
    },
    true,
  );
}
