// The partner's promo card: shown once per distinct card after login, again from the menu, and
// a small badge after the names of the partner's people.
import { api } from '../../lib/api.js';
import { h } from '../../lib/dom.js';
import { LS } from '../../lib/storage.js';
import { un } from '../../lib/text.js';
import { modalOpen } from '../../components/modal/modal.js';
import { ic } from '../../components/icon/icon.js';
import { copy } from '../../components/toast/copy.js';
import { toast } from '../../components/toast/toast.js';
import { pictureOk } from '../../looks/looks.js';
import { startSeason } from '../../season/season.js';
import { C } from '../chat/chat_state.js';
import { sidePage } from '../info/frame.js';
import { partnerCard, seenKey } from './card.js';
import { ui } from '../../state.js';
import * as R from '../../strings/ru.js';

export const INTRO_DELAY_MS = 2500;
// The card as the server sent it, reduced to its known text fields; null when there is none.
export let PARTNER = null;

export async function loadPartner() {
  try {
    await startSeason();
  } catch {
    // The season is decoration; the card does not wait on it.
  }
  try {
    PARTNER = partnerCard((await api('partner'))?.p);
  } catch {
    PARTNER = null;
  }
  partnerIntro();
}

// Once per card, and only when no other window stands at that moment.
export function partnerIntro(timers = globalThis) {
  const card = PARTNER;
  if (!card || LS(seenKey(card)) !== null) return;
  timers.setTimeout(() => {
    if (modalOpen() || card !== PARTNER) return;
    LS(seenKey(card), '1');
    openPartner();
  }, INTRO_DELAY_MS);
}

const LIGHTS = ['#ff6b6b', '#ffd43b', '#69db7c', '#6cb8ff'];

const SVG = 'http://www.w3.org/2000/svg';

// The own logo: the page's logo symbol.
function ownLogo() {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('class', 'vusk-glyph');
  svg.setAttribute('viewBox', '0 0 120 120');
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS(SVG, 'use');
  use.setAttribute('href', '#logo-mark');
  svg.append(use);
  return svg;
}

const logoOf = (card, size) => (pictureOk(card.logo) ? h('img', { class: 'prt-logo', src: card.logo, alt: '' }) : ic('star', size));

function head(card, lines) {
  const snow = Array.from({ length: 18 }, (_, i) =>
    h('i', {
      class: 'prt-snow',
      style: `left:${(i * 37) % 100}%;animation-delay:${((i % 6) * 1.3).toFixed(1)}s;animation-duration:${7 + (i % 4) * 2}s;width:${2 + (i % 3)}px;height:${2 + (i % 3)}px`,
    }),
  );
  const lights = Array.from({ length: 16 }, (_, i) =>
    h('i', { class: 'prt-light', style: `animation-delay:${((i % 4) * 0.4).toFixed(1)}s;background:${LIGHTS[i % 4]}` }),
  );
  return h(
    'div',
    { class: 'prt-head' },
    h('div', { class: 'prt-sky' }, snow),
    h('div', { class: 'prt-lights' }, lights),
    h(
      'div',
      { class: 'prt-logos' },
      h('span', { class: 'brand-tile' }, ownLogo()),
      h('span', { class: 'prt-x', text: '×' }),
      h('span', { class: 'prt-plogo' }, logoOf(card, 22)),
    ),
    h('div', { class: 'prt-pill', text: R.PRT_PILL + (card.title || R.PRT_SOMEONE) }),
    h('h2', {}, R.PRT_HEAD[0], h('br'), R.PRT_HEAD[1]),
    lines[0] ? h('p', { class: 'prt-lead', text: lines[0] }) : null,
  );
}

export function openPartner() {
  const card = PARTNER;
  if (!card) return;
  const lines = card.text.split('\n').map((l) => l.trim()).filter(Boolean);
  const invite = () =>
    copy(R.prtInvite(un(ui.ME), card.code, card.title)).then(() => toast(R.PRT_INVITE_COPIED));
  sidePage(
    '',
    h(
      'div',
      { class: 'prt' },
      head(card, lines),
      lines.slice(1).map((l) => h('div', { class: 'prt-offer' }, ic('check', 16), h('span', { text: l }))),
      card.code
        ? h(
            'div',
            { class: 'prt-code' },
            h('small', { class: 'mut', text: R.PRT_CODE }),
            h('b', { id: 'prt_code', class: 'mono', text: card.code }),
            h('button', { type: 'button', class: 'btn small ghost', text: R.PRT_COPY, on: { click: () => copy(card.code).then(() => toast(R.PRT_CODE_COPIED)) } }),
          )
        : null,
      card.url
        ? h('button', {
            id: 'prt_go', class: 'btn', text: card.button || R.PRT_TRY,
            on: { click: () => api('open_url', { url: card.url }).catch((e) => toast(e.message, true)) },
          })
        : null,
      h('button', { id: 'prt_inv', class: 'btn ghost', text: R.PRT_CALL_FRIEND, on: { click: invite } }),
      h('p', { class: 'mut prt-note' }, ic('shield', 16), ` ${R.PRT_NOTE}`),
    ),
  );
}

// The badge after the name of someone whose presence says they came with the partner.
export function partnerBadge(name) {
  if (C.pres.get(name)?.partner !== true) return null;
  const title = PARTNER?.title ? `${R.PRT_BADGE}: ${PARTNER.title}` : R.PRT_BADGE;
  return h('span', { class: 'prt-badge', title }, PARTNER ? logoOf(PARTNER, 14) : ic('star', 14));
}
