// The side menu of the rail's menu button: the own account, the settings tiles, zoom, the
// partner and update cards, and logging out.
import { api } from '../../lib/api.js';
import { $, h } from '../../lib/dom.js';
import { un } from '../../lib/text.js';
import { ic } from '../../components/icon/icon.js';
import { ask } from '../../components/modal/modal.js';
import { openInvite } from '../../components/invite/invite.js';
import { avatar, badges, nameColor, nameNode } from '../../looks/looks.js';
import { PREF, ZF } from '../../prefs/prefs.js';
import { ui } from '../../state.js';
import * as R from '../../strings/ru.js';
import { openCabinet } from '../account/account.js';
import { openAdv } from '../advanced/advanced.js';
import { openChatSettings } from '../chat_settings/chat_settings.js';
import { openFaq } from '../help/faq.js';
import { lockNow, lockSet } from '../lock/lock.js';
import { openNotifySettings } from '../notify_settings/notify_settings.js';
import { openPriv } from '../privacy/privacy.js';
import { openSupport } from '../support/support.js';
import { UPD, openUpdate } from '../update/update.js';
import { openOffice } from '../info/office.js';
import { PARTNER, openPartner } from '../partner/partner.js';
import { menuBack } from './menu_back.js';
import { installZoom, zoomBy } from './zoom.js';

const host = () => $('#drawer');

// The mode word of the connection state; nothing when the state could not be read.
export async function modeWord() {
  let net;
  try {
    net = await api('net');
  } catch {
    return '';
  }
  return R.MODE_WORDS.get(net?.mode) ?? '';
}

// The update's version when one is known.
function updateVersion() {
  const known = UPD.known;
  if (typeof known === 'string') return known;
  return known && typeof known === 'object' && typeof known.version === 'string' ? known.version : '';
}

export function closeDrawer() {
  const el = host();
  if (!el) return;
  el.classList.remove('open');
  el.replaceChildren();
}

// Every item closes the menu first, then runs.
const item = (props, run, ...children) =>
  h('button', { type: 'button', ...props, on: { click: () => { closeDrawer(); run(); } } }, ...children);

async function logout() {
  if (!(await ask(R.LOGOUT_ASK, R.LOGOUT_TEXT, R.LOG_OUT, true))) return;
  try {
    await api('logout');
  } finally {
    location.reload();
  }
}

function zoomRow() {
  const value = h('b', { class: 'dr-zv', text: `${PREF.zoom ?? 100}%` });
  const step = (n) => () => {
    value.textContent = `${zoomBy(n)}%`;
  };
  return h(
    'div',
    { class: 'dr-zoom' },
    h('span', { class: 'dr-l' }, ic('zoom-in', 18), R.DR_ZOOM),
    h('button', { type: 'button', class: 'dr-zb', title: R.DR_ZOOM_OUT_TIP, text: R.DR_ZOOM_OUT, on: { click: step(-5) } }),
    value,
    h('button', { type: 'button', class: 'dr-zb', title: R.DR_ZOOM_IN_TIP, text: R.DR_ZOOM_IN, on: { click: step(5) } }),
  );
}

function card(cls, icon, title, line, tag, run) {
  return item(
    { class: `dr-card ${cls}` },
    run,
    h('span', { class: 'dr-cic' }, icon),
    h('span', { class: 'dr-ct' }, h('b', { text: title }), h('span', { class: 'mut', text: line })),
    h('span', { class: 'dr-tag', text: tag }),
  );
}

function build(mode, partner) {
  const me = ui.ME;
  const name = nameNode(me);
  name.style.color = nameColor(me);
  const head = item(
    { class: 'dr-head', title: R.DR_ME },
    openCabinet,
    avatar(me, 52),
    h(
      'span',
      { class: 'dr-who' },
      h('span', { class: 'dr-name' }, name, badges(me)),
      h('span', { class: 'mut', text: `@${un(me)}` }),
      mode ? h('span', { class: 'dr-mode', text: mode }) : null,
    ),
  );
  const tiles = [
    ['user', R.DR_ACCOUNT, openCabinet],
    ['shield', R.DR_PRIVACY, openPriv],
    ['bell', R.DR_SOUNDS, openNotifySettings],
    ['palette', R.DR_LOOK, openChatSettings],
    ['briefcase', R.DR_OFFICE, openOffice],
    ['life-buoy', R.DR_SUPPORT, openSupport],
  ].map(([icon, label, run]) => item({ class: 'dr-tile' }, run, ic(icon, 22), h('span', { text: label })));
  const version = updateVersion();
  const lines = [
    ['user-plus', R.DR_INVITE, openInvite],
    ['sliders-horizontal', R.DR_ADVANCED, openAdv],
    ['info', R.DR_FAQ, openFaq],
  ].map(([icon, label, run]) => item({ class: 'dr-line' }, run, ic(icon, 18), h('span', { text: label })));
  const foot = h(
    'div',
    { class: 'dr-foot' },
    lockSet() ? item({ class: 'dr-line' }, lockNow, ic('lock', 18), h('span', { text: R.DR_LOCK })) : null,
    item({ class: 'dr-line bad' }, logout, ic('log-out', 18), h('span', { text: R.LOG_OUT })),
    h('div', { class: 'dr-ver mut', text: R.drVersion(String(ui.S?.version ?? '')) }),
  );
  return h(
    'div',
    { class: 'dr-panel', role: 'menu' },
    head,
    h('div', { class: 'dr-tiles' }, tiles),
    zoomRow(),
    partner
      ? card(
          'dr-partner',
          ic('star', 20),
          typeof partner.title === 'string' && partner.title ? partner.title : R.DR_PARTNER,
          R.DR_PARTNER + (partner.code ? R.DR_PARTNER_CODE : ''),
          R.DR_PARTNER_TAG,
          openPartner,
        )
      : null,
    version ? card('dr-upd', ic('rocket', 20), R.drUpdate(version), R.DR_UPDATE_TEXT, R.DR_UPDATE_TAG, openUpdate) : null,
    h('div', { class: 'dr-lines' }, lines),
    foot,
  );
}

// The panel's height: from its top edge down to the window's bottom, or with the rail at the
// bottom from its bottom edge up, never under 240 px.
export function fitDrawer() {
  const panel = $('#drawer .dr-panel');
  if (!panel) return;
  const z = ZF();
  // From the layout, not the drawn box: the panel may be mid-way through its opening animation.
  const top = host().getBoundingClientRect().top / z + panel.offsetTop;
  const bottom = top + panel.offsetHeight;
  const height = window.innerHeight / z;
  const space = document.body.getAttribute('data-rail') === 'bottom' ? bottom : height - top;
  panel.style.maxHeight = `${Math.max(240, space - 22)}px`;
}

let opening = null;

export function openDrawer() {
  opening ??= (async () => {
    try {
      const mode = await modeWord();
      const partner = PARTNER;
      const el = host();
      if (!el) return;
      const backdrop = h('div', { class: 'dr-bg', on: { click: closeDrawer } });
      el.replaceChildren(backdrop, build(mode, partner));
      el.classList.add('open');
      fitDrawer();
    } finally {
      opening = null;
    }
  })();
  return opening;
}

// The menu button, the zoom keys and the menu's fit on resizing.
export function installDrawer(doc = document) {
  menuBack.open = openDrawer;
  doc.getElementById('burger')?.addEventListener('click', () => openDrawer());
  window.addEventListener('resize', fitDrawer);
  installZoom(window);
}
