// One message of the list as a row: the bubble with its parts and the hover tool bar. Every
// text from outside goes in as text; the only colours taken from outside are checked hex values.
import { append, h } from '../../../lib/dom.js';
import { fmt } from '../../../lib/format.js';
import { richNodes } from '../../../lib/rich.js';
import { PROF, dn } from '../../../lib/text.js';
import { ic } from '../../../components/icon/icon.js';
import { animEmo, animEmoEnabled } from '../../../components/anim-emoji/anim_emoji.js';
import { avColor } from '../../../looks/looks.js';
import { ui } from '../../../state.js';
import * as R from '../../../strings/ru.js';
import { C } from '../chat_state.js';
import { SHOWN, autoImages, fileHtml } from './file_part.js';
import { bigEmojiMsg, fileKind } from './rules.js';

const HEX = /^#[0-9a-f]{6}$/i;

export const senderColor = (name) => {
  const c = PROF.get(name)?.ncolor;
  return typeof c === 'string' && HEX.test(c) ? c : avColor(name);
};

const reactions = (m) => (m.rx && typeof m.rx === 'object' ? Object.entries(m.rx).filter(([, e]) => typeof e === 'string' && e) : []);

// Whether the message starts a run of one sender (the previous one is from someone else).
const sameSender = (m, prev) => Boolean(prev && !prev.sys && prev.from === m.from);

const isGroup = () => Boolean(C.curInfo?.group);

// What the row is drawn from: equal keys draw equal rows, so a row is rebuilt only when it changes.
export function rowKey(m, prev) {
  const names = [m.from, m.fw, m.re?.from, ...reactions(m).map(([n]) => n)].map((n) => (n ? [dn(n), senderColor(n)] : null));
  return JSON.stringify([m, sameSender(m, prev), isGroup(), ui.ME, names, animEmoEnabled(), autoImages(), SHOWN.has(m.id), C.rxPop === m.id]);
}

export function ticks(m) {
  if (m.from !== ui.ME || m.sys) return null;
  if (m.st === 'wait') return h('span', { class: 'tk wait', title: R.CV_WAIT }, ic('clock', 14));
  if (m.st === 'read') return h('span', { class: 'tk read' }, ic('check-check', 14));
  return h('span', { class: 'tk' }, ic('check', 14));
}

const time = (m, edited) => h('span', { class: 'mt' }, edited, fmt(m.ts), ticks(m));

// The kind of bubble the style sheet draws: big emoji, video note, photo only, file only.
export function bubbleKind(m, withSender) {
  if (bigEmojiMsg(m)) return 'big';
  if (m.del || !m.f) return null;
  const k = fileKind(m.f);
  if (k === 'vnote') return 'vnote';
  const svg = String(m.f.m ?? '').toLowerCase().includes('svg');
  if (k === 'image' && !svg && !m.text && !m.fw && !withSender && !m.re) return 'photo';
  if ((k === 'file' || k === 'audio') && !m.text) return 'fileonly';
  return null;
}

function reactionBar(m) {
  const groups = new Map();
  for (const [name, e] of reactions(m)) {
    if (!groups.has(e)) groups.set(e, []);
    groups.get(e).push(name);
  }
  if (!groups.size) return null;
  const chips = [...groups].map(([e, names]) => {
    const mine = names.includes(ui.ME);
    const cls = ['rx', mine && 'mine', mine && C.rxPop === m.id && 'pop'].filter(Boolean).join(' ');
    const who = names.map((n) => (n === ui.ME ? R.CV_YOU : dn(n))).join(', ');
    return h('button', { type: 'button', class: cls, 'data-rx': e, title: who }, h('span', { class: 'rx-e', text: e }), names.length > 1 ? h('span', { class: 'rx-n', text: String(names.length) }) : null);
  });
  return h('div', { class: 'rxs' }, chips);
}

function toolBar(m) {
  const own = m.from === ui.ME;
  const mime = String(m.f?.m ?? '').toLowerCase();
  const img = Boolean(m.f) && mime.startsWith('image/');
  const btn = (act, icon, title) => h('button', { type: 'button', class: 'tb', 'data-act': act, title }, ic(icon, 16));
  return h('div', { class: 'tools' },
    btn('react', 'heart', R.CV_T_REACT),
    btn('reply', 'reply', R.CV_T_REPLY),
    btn('forward', 'forward', R.CV_T_FORWARD),
    m.text ? btn('copy', 'copy', R.CV_T_COPY) : null,
    img && mime === 'image/gif' ? btn('mygif', 'sticker', R.CV_T_MYGIF) : null,
    img && mime !== 'image/gif' && !mime.includes('svg') ? btn('mystk', 'sticker', R.CV_T_MYSTK) : null,
    own && !m.f ? btn('edit', 'pencil', R.CV_T_EDIT) : null,
    btn('delete', 'trash', R.CV_T_DELETE));
}

export function bubble(m, prev) {
  if (m.sys) {
    return h('div', { class: 'mrow sys', 'data-id': m.id, 'data-k': `m:${m.id}` }, h('div', { class: 'sysl', 'data-kind': 'sys', text: String(m.text ?? '') }));
  }
  const own = m.from === ui.ME;
  const withSender = isGroup() && !own && !sameSender(m, prev);
  const kind = bubbleKind(m, withSender);
  const row = h('div', {
    class: ['mrow', own ? 'own' : 'in', sameSender(m, prev) && 'same'].filter(Boolean).join(' '),
    'data-id': m.id, 'data-k': `m:${m.id}`, 'data-st': own ? (m.st === 'wait' || m.st === 'read' ? m.st : 'sent') : null,
  });
  const bub = h('div', { class: 'bub', 'data-kind': kind });
  if (withSender) bub.append(h('div', { class: 'snd', style: `color:${senderColor(m.from)}`, text: dn(m.from) }));
  if (kind === 'big') {
    append(bub, [h('div', { class: 'bigemo' }, animEmoEnabled() ? animEmo(m.text) : String(m.text)), h('div', { class: 'meta' }, time(m, null)), reactionBar(m)]);
    row.append(bub, toolBar(m));
    return row;
  }
  if (m.fw) bub.append(h('div', { class: 'fwd' }, ic('forward', 14), R.cvForwarded(dn(m.fw))));
  if (m.re && !m.del) {
    bub.append(h('div', { class: 'quote', 'data-re': String(m.re.id ?? '') },
      h('b', { text: dn(m.re.from) }),
      h('span', { text: Array.from(String(m.re.text ?? '')).slice(0, 90).join('') })));
  }
  if (m.del) {
    bub.append(h('i', { class: 'deleted', text: R.CV_DELETED }), h('div', { class: 'meta' }, time(m, m.ed ? R.CV_EDITED : null)));
  } else {
    const file = fileHtml(m);
    if (file) bub.append(file);
    if (m.text) {
      const txt = h('div', { class: 'txt' }, richNodes(String(m.text)));
      txt.append(time(m, m.ed ? R.CV_EDITED_SHORT : null));
      bub.append(txt);
    } else {
      bub.append(h('div', { class: 'meta' }, time(m, m.ed ? R.CV_EDITED : null)));
    }
  }
  const rx = reactionBar(m);
  if (rx) bub.append(rx);
  row.append(bub);
  if (!m.del) row.append(toolBar(m));
  return row;
}
