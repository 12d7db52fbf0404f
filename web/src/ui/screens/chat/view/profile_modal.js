// The open chat's detail panel shown as a centred window: its children move into the window and
// go back to the panel whichever way the window ends.
import { $, h } from '../../../lib/dom.js';
import { modal } from '../../../components/modal/modal.js';
import { ui } from '../../../state.js';
import { C, isSaved } from '../chat_state.js';
import { renderDetail } from './detail.js';
import { loadPeer } from './members.js';

const panel = () => $('.detail-panel');

export function openProfileModal() {
  if (!C.cur || isSaved(C.cur, ui.ME)) return null;
  const from = panel();
  if (!from) return null;
  const host = h('div', { class: 'pmodal-host' });
  const inner = modal(host, {
    onClose: () => {
      from.append(...host.childNodes);
      host.remove();
      from.querySelector('.pbg')?.remove();
    },
  });
  inner.classList.add('pmodal');
  host.append(...from.childNodes);
  renderDetail();
  loadPeer().catch(() => {});
  return inner;
}
