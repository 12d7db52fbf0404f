// Media lists of the open chat: photos, videos, files, links and voice messages, by month.
import { $, h } from '../../../lib/dom.js';
import { cleanName, dn } from '../../../lib/text.js';
import { dur, furl, sz } from '../../../lib/format.js';
import { ic } from '../../../components/icon/icon.js';
import { closeModal } from '../../../components/modal/modal.js';
import { page } from '../../../components/page/page.js';
import { openViewer, viewerHooks } from '../../../components/viewer/viewer.js';
import { saveFile } from '../../../components/viewer/save.js';
import { openVideo } from '../../../components/video_player/video_player.js';
import { voiceHtml, vStop } from '../../../components/voice/voice.js';
import { ui } from '../../../state.js';
import * as R from '../../../strings/ru.js';
import { C } from '../chat_state.js';
import { jumpTo } from '../view/render.js';
import { clipLength, extLabel, fileKind, itemTime, listKind, mediaItems, monthHeading, monthKey, withoutScheme } from './items.js';

// The open chat's photos, oldest first, as lazy file links.
export function chatPhotos() {
  return chatPhotoItems().map((p) => p.url);
}

// The same with what saving needs: {url, name, chat, id}. Every address handed out is kept, so
// a picture whose link resolved meanwhile is still known by the address it was shown under.
const KNOWN = new Map();

export function chatPhotoItems() {
  const chat = C.cur;
  if (!chat) return [];
  return C.hist.filter((m) => fileKind(m) === 'img').map((m) => {
    const item = { url: furl(chat, m.id), name: cleanName(m.f.n), chat, id: m.id };
    KNOWN.set(item.url, item);
    return item;
  });
}

// A picture the viewer shows from the chat is saved under its own name.
viewerHooks.metaOf = (url) => chatPhotoItems().find((p) => p.url === url) ?? KNOWN.get(url) ?? null;

const sender = (m) => (m.from === ui.ME ? R.ML_ME : dn(m.from));
const fileName = (m) => cleanName(m.f?.n) || 'file';

// The profile card again, in its centred window: a click on the chat's head opens it.
function reopenCard() {
  $('#head')?.click();
}

function showInChat(id) {
  return h(
    'button',
    {
      type: 'button',
      class: 'ml-go',
      title: R.ML_SHOW,
      on: {
        click: (e) => {
          e.stopPropagation();
          vStop();
          closeModal();
          setTimeout(() => jumpTo(id), 60);
        },
      },
    },
    ic('message-circle', 18),
  );
}

function rowOf(kind, item, photos, chat) {
  const { m } = item;
  const when = itemTime(m.ts);
  const who = sender(m);
  const text = (cls, t) => h('span', { class: cls, text: t });
  if (kind === 'vo') {
    return h(
      'div',
      { class: 'ml-row ml-vo', 'data-id': m.id },
      voiceHtml(furl(chat, m.id), m.f.d),
      h('span', { class: 'ml-txt' }, text('ml-t', who), text('ml-s mut', `${when}, ${dur(Number(m.f.d) || 0)}`)),
      showInChat(m.id),
    );
  }
  if (kind === 'img') {
    const url = furl(chat, m.id);
    return h(
      'div',
      { class: 'ml-row ml-img', 'data-id': m.id, on: { click: () => openViewer(url, photos.map((p) => p.url), photos) } },
      h('img', { class: 'ml-th', src: url, alt: '', loading: 'lazy' }),
      h('span', { class: 'ml-txt' }, text('ml-t', who), text('ml-s mut', `${when} · ${sz(Number(m.f.s) || 0)}`)),
      showInChat(m.id),
    );
  }
  if (kind === 'vid') {
    const url = furl(chat, m.id);
    const vm = Boolean(m.f.vm);
    const length = Number(m.f.d) > 0 ? `, ${clipLength(m.f.d)}` : '';
    return h(
      'div',
      { class: 'ml-row ml-vid', 'data-id': m.id, on: { click: () => openVideo(url, fileName(m), m.id, chat) } },
      h('span', { class: vm ? 'ml-th ml-vm' : 'ml-th' }, h('video', { src: url, muted: true, preload: 'metadata' }), ic('play', 18)),
      h('span', { class: 'ml-txt' }, text('ml-t', vm ? R.ML_CAPSULE : who), text('ml-s mut', `${vm ? `${who} · ` : ''}${when}${length}`)),
      showInChat(m.id),
    );
  }
  if (kind === 'link') {
    return h(
      'div',
      { class: 'ml-row ml-link', 'data-id': m.id },
      h('span', { class: 'ml-ic' }, ic('link', 18)),
      h(
        'span',
        { class: 'ml-txt' },
        h('a', { class: 'ml-t', href: item.url, target: '_blank', rel: 'noopener noreferrer', text: withoutScheme(item.url) }),
        text('ml-s mut', `${who} · ${when}`),
      ),
      showInChat(m.id),
    );
  }
  const name = fileName(m);
  const ext = extLabel(name);
  const url = furl(chat, m.id);
  const link = h(
    'a',
    {
      class: 'ml-dl',
      href: url,
      download: name,
      title: R.VW_DOWNLOAD,
      on: {
        click: (e) => {
          e.preventDefault();
          saveFile(url, name, chat, m.id);
        },
      },
    },
    ic('download', 18),
  );
  return h(
    'div',
    { class: 'ml-row ml-file', 'data-id': m.id },
    h('span', { class: 'ml-ext' }, ext || ic('file', 18)),
    h('span', { class: 'ml-txt' }, text('ml-t', name), text('ml-s mut', `${sz(Number(m.f.s) || 0)} · ${who} · ${when}`)),
    link,
    showInChat(m.id),
  );
}

export function openMediaList(asked) {
  const kind = listKind(asked);
  const chat = C.cur;
  const items = chat ? mediaItems(C.hist, kind) : [];
  const photos = kind === 'img' ? items.map(({ m }) => ({ url: furl(chat, m.id), name: cleanName(m.f.n), chat, id: m.id })) : [];
  const body = h('div', { class: 'ml', 'data-list': kind });
  let month = null;
  for (const item of items) {
    const key = monthKey(item.m.ts);
    if (key !== month) {
      month = key;
      body.append(h('div', { class: 'pv-s ml-month', text: monthHeading(item.m.ts) }));
    }
    body.append(rowOf(kind, item, photos, chat));
  }
  if (items.length === 0) body.append(h('div', { class: 'ml-empty mut', text: R.ML_EMPTY }));
  const back = () => {
    closeModal();
    setTimeout(reopenCard, 30);
  };
  return page(R.ML_TITLES.get(kind) ?? '', body, back);
}
