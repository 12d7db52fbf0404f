// The profile card of the open chat: cover, avatar, name, actions, info rows, media counters,
// the newest attachments and the shared links. Only the centred window shows it.
import { $, append, clear, h } from '../../../lib/dom.js';
import { fmt, furl } from '../../../lib/format.js';
import { richNodes } from '../../../lib/rich.js';
import { PROF, dn, un } from '../../../lib/text.js';
import { ic } from '../../../components/icon/icon.js';
import { closeModal } from '../../../components/modal/modal.js';
import { copy } from '../../../components/toast/copy.js';
import { voiceHtml } from '../../../components/voice/voice.js';
import { frameCls, pictureOk } from '../../../looks/looks.js';
import { pbgLayer } from '../../../season/season.js';
import { ui } from '../../../state.js';
import * as R from '../../../strings/ru.js';
import { C, isSaved } from '../chat_state.js';
import { chatMenu, muteMenu, setMeta } from '../list/chat_menu.js';
import { openMediaList } from '../media_list/media_list.js';
import { focusInput } from '../composer/bar.js';
import { groupMenu } from './members.js';
import { PARTNER, openPartner } from '../../partner/partner.js';
import { chatAvatar, chatTitle, lastSeen, personOf } from './people.js';
import { cleanFileName, fileKind, linksOf, mediaCounts, plural } from './rules.js';

const REF = /^(?:img|gif):[0-9a-f]+\.[A-Za-z0-9+/=]+$/;
const LATER_MS = 60;

export const COUNTERS = [
  ['image', R.CV_N_IMAGE],
  ['video', R.CV_N_VIDEO],
  ['file', R.CV_N_FILE],
  ['link', R.CV_N_LINK],
  ['audio', R.CV_N_AUDIO],
];

// The media list each counter opens.
const LIST_OF = { image: 'img', video: 'vid', file: 'file', link: 'link', audio: 'vo' };


// A cover: an inline picture at once, a picture reference once the page API has fetched it.
function cover(value, classes) {
  const el = h('div', { class: ['pcover', ...classes].join(' ') });
  if (pictureOk(value)) el.style.backgroundImage = `url("${value}")`;
  else if (typeof value === 'string' && REF.test(value) && window.__ombrel?.gifUrl) {
    window.__ombrel.gifUrl(value).then((url) => {
      if (/^blob:/.test(url)) el.style.backgroundImage = `url("${url}")`;
    }, () => {});
  }
  return el;
}

function subLine(key, row) {
  if (isSaved(key, ui.ME)) return R.CV_SUB_SAVED;
  if (row.group) return R.CV_SUB_GROUP;
  const p = C.pres.get(personOf(key));
  if (p?.online) return R.CV_SUB_ONLINE;
  if (p) return lastSeen(p);
  return R.CV_SUB_NONE;
}

const later = (fn) => setTimeout(fn, LATER_MS);

function actions(key, row) {
  const b = (label, icon, on) => h('button', { type: 'button', class: 'pact', on: { click: on } }, ic(icon, 18), h('span', { text: label }));
  return h('div', { class: 'pacts' },
    b(R.CV_B_CHAT, 'message-circle', () => {
      closeModal();
      later(focusInput);
    }),
    b(R.CV_B_SOUND, row.mute ? 'bell-off' : 'bell', async (e) => {
      if (row.mute) {
        await setMeta(key, { mute: false });
        row.mute = false;
        renderDetail();
      } else {
        const r = e.currentTarget.getBoundingClientRect();
        muteMenu(row, r.left, r.bottom + 6);
      }
    }),
    b(R.CV_B_SEARCH, 'search', () => {
      closeModal();
      later(() => {
        $('#qs')?.focus();
        $('#qs')?.select();
      });
    }),
    b(R.CV_B_MORE, 'ellipsis', (e) => {
      const r = e.currentTarget.getBoundingClientRect();
      if (row.group) groupMenu(r.left - 120, r.bottom + 6);
      else chatMenu(row, r.left - 150, r.bottom + 6);
    }));
}

function infoRows(name) {
  const p = PROF.get(name) ?? {};
  const row = (label, value, on) => h('div', { class: on ? 'pinfo click' : 'pinfo', on: on ? { click: on } : null }, h('small', { text: label }), value);
  const uname = un(name);
  return h('div', { class: 'pinfos' },
    row(R.CV_I_UNAME, h('span', { text: `@${uname}` }), () => copy(`@${uname}`)),
    p.bday ? row(R.CV_I_BDAY, h('span', { text: String(p.bday) })) : null,
    p.about ? row(R.CV_I_ABOUT, h('div', { class: 'txt' }, richNodes(String(p.about)))) : null,
    p.channel ? row(R.CV_I_CHANNEL, h('span', { text: String(p.channel) })) : null);
}

function counters() {
  const n = mediaCounts(C.hist);
  const btns = COUNTERS.filter(([k]) => n[k] > 0).map(([k, forms]) =>
    h('button', { type: 'button', class: 'pcnt', 'data-list': k, on: { click: () => openMediaList(LIST_OF[k]) } },
      h('b', { text: String(n[k]) }), ` ${plural(n[k], forms)}`));
  return btns.length ? h('div', { class: 'pcnts' }, btns) : null;
}

function tiles() {
  const files = C.hist.filter((m) => m.f && !m.del);
  const images = files.filter((m) => ['image', 'gif', 'sticker'].includes(fileKind(m.f))).slice(-6).reverse();
  const others = files.filter((m) => !['image', 'gif', 'sticker'].includes(fileKind(m.f))).slice(-3).reverse();
  const out = images.map((m) => h('div', { class: 'dtile', 'data-id': m.id }, h('img', { src: furl(C.cur, m.id), alt: '', 'data-view': '' })));
  for (const m of others) {
    if (out.length >= 6) break;
    const k = fileKind(m.f);
    if (k === 'audio') out.push(h('div', { class: 'dtile voice', 'data-id': m.id }, voiceHtml(furl(C.cur, m.id), Number(m.f.d) || 0), h('small', { text: R.CV_VOICE_TILE })));
    else if (k === 'video' || k === 'vnote') {
      const v = h('video', { src: `${furl(C.cur, m.id)}#t=0.1`, muted: '', preload: 'metadata', playsinline: '' });
      v.muted = true;
      out.push(h('div', { class: 'dtile video', 'data-id': m.id, 'data-video': '' }, v, h('small', { text: k === 'vnote' ? R.CV_VNOTE_TILE : cleanFileName(m.f.n) || R.CV_FILE })));
    } else out.push(h('div', { class: 'dtile file', 'data-id': m.id, 'data-dl': '' }, ic('file', 22), h('small', { text: cleanFileName(m.f.n) || R.CV_FILE })));
  }
  return { count: files.length, tiles: out };
}

function linkList() {
  const all = linksOf(C.hist);
  const rows = all.slice(-3).reverse().map(({ url, m }) =>
    h('a', { class: 'plink', href: url, target: '_blank', rel: 'noopener noreferrer' },
      h('b', { text: url.replace(/^https?:\/\//, '') }),
      h('small', { text: `${dn(m.from)} · ${fmt(m.ts)}` })));
  return { count: all.length, rows };
}

export function renderDetail() {
  const card = $('#pcard');
  const media = $('#dMedia');
  const links = $('#dLinks');
  if (!card || !media || !links) return;
  $('.detail-panel')?.classList.add('hide');
  const key = C.cur;
  const row = C.curInfo;
  if (!key || !row) {
    clear(card).append(R.CV_PICK_CHAT);
    clear(media);
    clear(links);
    return;
  }
  const name = personOf(key);
  const saved = isSaved(key, ui.ME);
  const person = !row.group && !saved;
  const prof = PROF.get(name);
  const look = row.look && typeof row.look === 'object' ? row.look : null;
  const cv = row.group ? cover(look?.cv, look?.fr ? frameCls(look.fr) : []) : cover(person ? prof?.cover : null, person ? frameCls(name) : []);
  const host = card.closest('.mdl');
  host?.querySelector(':scope > .pbg')?.remove();
  if (person && prof?.pbg) {
    const layer = pbgLayer(name);
    if (layer instanceof Node) {
      layer.classList?.add('pbg');
      host?.prepend(layer);
    }
  }
  const av = chatAvatar(key, row, 70);
  const p = person ? C.pres.get(name) : null;
  const partner = p?.partner
    ? h('button', { type: 'button', class: 'ppartner', on: { click: () => openPartner() } },
      R.cvPartner(PARTNER?.title || R.CV_PARTNER_UNKNOWN))
    : null;
  append(clear(card), [cv, h('div', { class: 'pmain' }, av, h('div', { class: 'pname' }, chatTitle(key, row)), h('div', { class: 'psub', text: subLine(key, row) })),
    partner, actions(key, row), person ? infoRows(name) : null, counters()]);
  const t = tiles();
  clear(media).append(h('div', { class: 'eyebrow' }, `${R.CV_MEDIA} `, h('span', { text: String(t.count) })),
    t.tiles.length ? h('div', { class: 'dtiles' }, t.tiles) : h('div', { class: 'mut', text: R.CV_MEDIA_NONE }));
  const l = linkList();
  clear(links).append(h('div', { class: 'eyebrow' }, `${R.CV_LINKS} `, h('span', { text: String(l.count) })),
    l.rows.length ? h('div', { class: 'plinks' }, l.rows) : h('div', { class: 'mut', text: R.CV_LINKS_NONE }));
}

