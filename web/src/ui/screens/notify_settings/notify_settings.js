// «Уведомления и звуки»: sound, banners, what they show, their corner, quiet hours, the title's
// counter and system notifications. Every change is saved at once and the title redrawn.
import { h } from '../../lib/dom.js';
import { ic } from '../../components/icon/icon.js';
import { cardify, page, sec } from '../../components/page/page.js';
import { showBanner } from '../../components/notify/banner.js';
import { badgeTitle, notifyHooks, requestNotifyPermission } from '../../components/notify/notify_rule.js';
import { TONES, beep } from '../../components/notify/tones.js';
import { PREF, savePref } from '../../prefs/prefs.js';
import { quietNow } from '../../prefs/quiet.js';
import * as R from '../../strings/ru.js';
import { menuBack } from '../drawer/menu_back.js';
import { choiceRow, percentSlider, prefChoice, prefSwitch } from './controls.js';

const CORNERS = new Set(['tl', 'tr', 'bl', 'br']);
const COUNTS = [1, 2, 3, 4, 5];
const SECONDS = [3, 6, 10, 15];

// The example banner: for the first chat that is not the saved-messages chat, from "Tolva".
export function showExample() {
  const saved = `@${notifyHooks.me()}`;
  const row = notifyHooks.chats().find((c) => c.key !== saved) ?? null;
  const card = showBanner(row, { from: R.NS_EXAMPLE_FROM, text: R.NS_EXAMPLE_TEXT, ts: Date.now() }, { names: notifyHooks.names, open: notifyHooks.openChat });
  if (PREF.sound && !quietNow()) beep();
  return card;
}

// A time field of quiet hours.
function timeField(field, label, fallback) {
  const input = h('input', { type: 'time', 'data-pref': field });
  input.value = typeof PREF[field] === 'string' ? PREF[field] : fallback;
  input.addEventListener('change', () => {
    PREF[field] = input.value;
    save();
  });
  return h('label', { class: 'sp-time' }, h('span', { text: label }), input);
}

function save() {
  savePref();
  badgeTitle();
}

function cornerSketch() {
  const current = CORNERS.has(PREF.bnPos) ? PREF.bnPos : 'br';
  const row = choiceRow('bnPos', R.NS_CORNERS, current, (pos) => {
    PREF.bnPos = pos;
    save();
    showExample();
  }, { cls: 'sp-screen' });
  row.prepend(h('span', { class: 'sp-screen-l', text: R.NS_SCREEN }));
  return row;
}

function build() {
  const num = (v, list, fallback) => (list.includes(v) ? v : fallback);
  const vol = Number.isFinite(Number(PREF.vol ?? 70)) ? Math.min(100, Math.max(0, Number(PREF.vol ?? 70))) : 70;
  const tone = Object.hasOwn(TONES, PREF.tone) ? PREF.tone : 'drop';
  return cardify(
    h(
      'div',
      { class: 'sp-page' },
      sec(R.NS_GENERAL),
      prefSwitch('bn', R.NS_BN, R.NS_BN_SUB, badgeTitle),
      prefSwitch('sound', R.NS_SOUND, '', (on) => {
        badgeTitle();
        if (on) beep();
      }),
      percentSlider('vol', R.NS_VOL, {
        min: 0,
        max: 100,
        step: 1,
        value: vol,
        onRelease: (v) => {
          PREF.vol = v;
          save();
          beep();
        },
      }),
      prefChoice(
        'tone',
        Object.entries(TONES).map(([key, [name]]) => [key, name, 'eighth-note']),
        tone,
        (key) => {
          badgeTitle();
          beep(key);
        },
        { cls: 'sp-tones' },
      ),
      sec(R.NS_SHOW),
      prefSwitch('preview', R.NS_PREVIEW, R.NS_PREVIEW_SUB, badgeTitle),
      prefSwitch('nDm', R.NS_DM, '', badgeTitle),
      prefSwitch('nGrp', R.NS_GRP, '', badgeTitle),
      sec(R.NS_WHERE),
      cornerSketch(),
      prefChoice('bnN', COUNTS.map((n) => [n, String(n)]), num(PREF.bnN, COUNTS, 3), badgeTitle, { label: R.NS_COUNT }),
      prefChoice('bnSec', SECONDS.map((n) => [n, String(n)]), num(PREF.bnSec, SECONDS, 6), badgeTitle, { label: R.NS_SECS }),
      h('button', { type: 'button', class: 'btn ghost sp-example', 'data-pref': 'example', on: { click: () => showExample() } }, ic('bell', 16), R.NS_EXAMPLE),
      sec(R.NS_QUIET),
      prefSwitch('qOn', R.NS_Q_ON, R.NS_Q_SUB, badgeTitle, { offByDefault: true }),
      h('div', { class: 'sp-row sp-times' }, timeField('qFrom', R.NS_Q_FROM, '23:00'), timeField('qTo', R.NS_Q_TO, '07:00')),
      sec(R.NS_COUNTER),
      prefSwitch('cMuted', R.NS_C_MUTED, '', badgeTitle, { offByDefault: true }),
      prefSwitch('cChats', R.NS_C_CHATS, R.NS_C_CHATS_SUB, badgeTitle, { offByDefault: true }),
      sec(R.NS_OS_CARD),
      prefSwitch('os', R.NS_OS, R.NS_OS_SUB, (on) => {
        badgeTitle();
        // Inside the shell this asks the notification windows; a refusal changes nothing here.
        if (on) requestNotifyPermission().catch(() => {});
      }),
    ),
  );
}

export function openNotifySettings() {
  return page(R.NS_TITLE, build(), () => menuBack.open());
}
