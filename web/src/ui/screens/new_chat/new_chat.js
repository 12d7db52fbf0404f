// The new chat dialog: find a person by name as one types, or open a chat by the exact name or
// a friend's QR code.
import { api } from '../../lib/api.js';
import { clear, h } from '../../lib/dom.js';
import { PROF, cleanName } from '../../lib/text.js';
import { closeModal, modal } from '../../components/modal/modal.js';
import { errLine, field, input, showErr } from '../../components/form/form.js';
import { openScanner } from '../../components/scanner/scanner.js';
import { toast } from '../../components/toast/toast.js';
import { openInvite } from '../../components/invite/invite.js';
import { avatar } from '../../looks/looks.js';
import { loadChats } from '../chat/list/list.js';
import { openChat } from '../chat/view/open.js';
import { openNewGroup } from '../new_group/new_group.js';
import { friendQrName, userSearch } from './rules.js';
import * as R from '../../strings/ru.js';

// Opens the chat with `name` as the server knows it; the list shows it before the chat opens.
async function startChat(name) {
  const r = await api('open_chat', { name });
  closeModal();
  await loadChats();
  await openChat(r.key);
}

// What the search found goes into the profile cache, so names and avatars draw at once.
function noteFound(user) {
  const known = PROF.get(user.name);
  if (!known) PROF.set(user.name, { display: typeof user.display === 'string' ? user.display : '', pv: 0 });
  if (typeof user.uname === 'string' && user.uname) PROF.get(user.name).uname = user.uname;
}

function hitRow(user, pick) {
  const display = typeof user.display === 'string' ? user.display : '';
  const uname = typeof user.uname === 'string' && user.uname ? user.uname : user.name;
  return h(
    'button',
    { type: 'button', class: 'nc-hit', 'data-name': user.name, on: { click: () => pick(user.name) } },
    avatar(user.name, 34),
    h('span', { class: 'nc-who' }, h('b', { text: cleanName(display || user.name) }), h('small', { class: 'mut', text: `@${cleanName(uname)}` })),
  );
}

export function openNewChat() {
  const q = input({ id: 'nc_q', placeholder: R.NC_FIELD });
  const list = h('div', { id: 'nc_res', class: 'nc-res' });
  const err = errLine('nc_e');
  let busy = false;
  const go = async () => {
    if (busy) return;
    busy = true;
    showErr(err, '');
    try {
      await startChat(q.value);
    } catch (e) {
      showErr(err, e.message);
    } finally {
      busy = false;
    }
  };
  const pick = (name) => {
    q.value = name;
    go();
  };
  const typed = userSearch({
    find: (text) => api('find_users', { q: text }),
    empty: () => clear(list),
    show: (hits) => {
      const users = hits.filter((u) => u && typeof u.name === 'string' && u.name);
      for (const u of users) noteFound(u);
      list.replaceChildren(...(users.length ? users.map((u) => hitRow(u, pick)) : [h('div', { class: 'mut nc-none', text: R.NC_NONE })]));
    },
  });
  q.addEventListener('input', () => typed(q.value));
  modal(
    [
      h('h3', { text: R.NC_TITLE }),
      h('p', { class: 'mut', text: R.NC_TEXT }),
      field(R.NC_FIELD, q),
      list,
      err,
      h('button', { id: 'nc_go', class: 'btn', text: R.NC_OPEN, on: { click: go } }),
      h('button', { id: 'nc_scan', class: 'btn ghost', text: R.NC_SCAN, on: { click: scanFriend } }),
      h('button', { id: 'nc_inv', class: 'btn ghost', text: R.NC_INVITE, on: { click: () => { closeModal(); openInvite(); } } }),
      h('button', { id: 'nc_grp', class: 'btn ghost', text: R.NC_GROUP, on: { click: () => { closeModal(); openNewGroup(); } } }),
    ],
    { onEnter: go, onClose: () => typed.stop() },
  );
  q.focus();
}

// A scanned text that is not a friend's code leaves the camera running.
function scanFriend() {
  openScanner(R.FRIEND_QR_TITLE, R.FRIEND_QR_HINT, (text) => {
    const name = friendQrName(text);
    if (name === null) {
      toast(R.NOT_FRIEND_QR, true);
      return false;
    }
    closeModal();
    startChat(name).catch((e) => toast(e.message, true));
    return true;
  });
}
