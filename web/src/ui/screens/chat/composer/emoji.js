// The emoji panel: recent emoji, own stickers and GIFs, big-emoji stickers and the categories.
import { ask } from '../../../components/modal/modal.js';
import { toast } from '../../../components/toast/toast.js';
import { api } from '../../../lib/api.js';
import { $, $$, clear, h, show } from '../../../lib/dom.js';
import { LS, store } from '../../../lib/storage.js';
import * as R from '../../../strings/ru.js';
import { C } from '../chat_state.js';
import { autosize } from './bar.js';
import { send } from './send.js';
import { addMyStk, loadMyStk, sendMyStk, stkHooks } from './stickers.js';
import { EMCATS, emojiItems, parseRecent, pushRecent, RECENT_KEY, STK } from './tables.js';

// Own collections: kind, tab icon, name, add button's tooltip and label, accepted types.
const OWN = [
  ['stk', '🎨', R.CM_MY_STK, R.CM_ADD_STK, R.CM_STK_LABEL, 'image/png,image/webp,image/jpeg,image/gif'],
  ['gif', '🎞', R.CM_MY_GIF, R.CM_ADD_GIF, R.CM_GIF_LABEL, 'image/gif'],
];

let loaded = false;
let addKind = 'stk';

const panel = () => $('#emo');
export const emoOpen = () => Boolean(panel()) && !panel().classList.contains('hide');

export function closeEmo() {
  if (panel()) show(panel(), false);
}

function insert(emoji) {
  const inp = $('#inp');
  if (!inp) return;
  inp.value += emoji;
  inp.focus();
  autosize();
  store(RECENT_KEY, JSON.stringify(pushRecent(parseRecent(LS(RECENT_KEY)), emoji)));
}

function emojiButton(e) {
  return h('button', { type: 'button', class: 'em', text: e, on: { click: () => insert(e) } });
}

function ownSection(kind, add, label, accept) {
  const list = (C.MYSTK ?? []).filter((s) => s.kind === kind);
  const addBtn = h('button', {
    type: 'button',
    class: 'stk-add',
    title: add,
    on: {
      click: () => {
        const input = $('#stkIn');
        if (!input) return;
        addKind = kind;
        input.accept = accept;
        input.click();
      },
    },
  }, h('span', { text: '+' }), h('small', { text: label }));
  const items = list.map((s) =>
    h(
      'button',
      {
        type: 'button',
        class: kind === 'gif' ? 'stk own gif' : 'stk own',
        'data-stk': s.id,
        on: {
          click: () => sendMyStk(s),
          contextmenu: (e) => {
            e.preventDefault();
            dropOwn(s);
          },
        },
      },
      h('img', { src: window.__kf?.stk?.(s.id) ?? '', alt: '', loading: 'lazy', class: kind === 'gif' ? 'gif' : 'stk' }),
    ),
  );
  return [addBtn, ...items];
}

async function dropOwn(s) {
  const yes = await ask(R.CM_DEL_ASK, R.CM_DEL_TEXT, R.CM_DELETE, true);
  if (!yes) return;
  try {
    await api('my_stk_del', { id: s.id });
  } catch (e) {
    toast(String(e?.message ?? e), true);
  }
  await loadMyStk();
  renderEmo();
  show(panel(), true);
}

export function renderEmo() {
  const tabs = $('#emtabs');
  const scroll = $('#emscroll');
  if (!tabs || !scroll) return;
  clear(tabs);
  clear(scroll);
  const sections = [];
  const recent = parseRecent(LS(RECENT_KEY));
  if (recent.length > 0) sections.push(['recent', '🕘', R.CM_RECENT, recent.map(emojiButton), '']);
  for (const [kind, icon, name, add, label, accept] of OWN) {
    sections.push([`own-${kind}`, icon, name, ownSection(kind, add, label, accept), R.CM_RIGHT_DEL]);
  }
  sections.push([
    'stk',
    '🚀',
    R.CM_STK,
    STK.map((e) =>
      h('button', {
        type: 'button',
        class: 'em big',
        text: e,
        on: {
          click: () => {
            closeEmo();
            send(e);
          },
        },
      }),
    ),
    '',
  ]);
  EMCATS.forEach(([icon, name, text], i) => sections.push([`cat${i}`, icon, name, emojiItems(text).map(emojiButton), '']));
  sections.forEach(([key, icon, name, items, note], i) => {
    const sec = h(
      'section',
      { class: 'em-sec', 'data-sec': key },
      h('div', { class: 'em-h' }, h('b', { text: name }), note ? h('small', { class: 'mut', text: note }) : null),
      h('div', { class: key.startsWith('own-gif') ? 'em-grid wide' : key.startsWith('own') || key === 'stk' ? 'em-grid stk' : 'em-grid' }, items),
    );
    scroll.append(sec);
    const tab = h('button', {
      type: 'button',
      class: i === 0 ? 'em-tab sel' : 'em-tab',
      title: name,
      'data-sec': key,
      text: icon,
      on: {
        click: () => {
          for (const t of $$('.em-tab', tabs)) t.classList.toggle('sel', t === tab);
          scroll.scrollTo({ top: sec.offsetTop - scroll.offsetTop, behavior: 'smooth' });
        },
      },
    });
    tabs.append(tab);
  });
}

export async function toggleEmo() {
  if (!panel()) return;
  if (!loaded) {
    loaded = true;
    await loadMyStk();
  }
  renderEmo();
  show(panel(), !emoOpen());
}

export function installEmoji(doc = document) {
  stkHooks.changed = () => {
    if (emoOpen()) renderEmo();
  };
  stkHooks.closePanel = closeEmo;
  $('#bEmo')?.addEventListener('click', (e) => {
    e.stopPropagation();
    toggleEmo();
  });
  const input = $('#stkIn');
  input?.addEventListener('change', async () => {
    const files = [...input.files];
    input.value = '';
    for (const f of files) await addMyStk(f, addKind);
    renderEmo();
    show(panel(), true);
  });
  doc.addEventListener('click', (e) => {
    if (!emoOpen()) return;
    const t = e.target instanceof Element ? e.target : null;
    if (t && (t.closest('#emo') || t.closest('#bEmo') || t.closest('#modal'))) return;
    closeEmo();
  });
}
