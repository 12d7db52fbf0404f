// «Настройки чатов»: how messages are sent and shown, animations, the colour mode and accent,
// own colours, the panel's side and the chat wallpaper. Everything applies and is saved at once.
import { $$, h } from '../../lib/dom.js';
import { ic } from '../../components/icon/icon.js';
import { colorPicker } from '../../components/color_picker/color_picker.js';
import { cardify, note, page, rowBtn, sec } from '../../components/page/page.js';
import { EMOJI_IMAGE_ORIGIN } from '../../components/anim-emoji/anim_emoji.js';
import { toast } from '../../components/toast/toast.js';
import { PREF, applyChatPrefs, savePref } from '../../prefs/prefs.js';
import * as R from '../../strings/ru.js';
import { renderMsgs } from '../chat/view/render.js';
import { menuBack } from '../drawer/menu_back.js';
import { openKeys } from '../info/keys_page.js';
import { choiceRow, percentSlider, prefChoice, prefSwitch } from '../notify_settings/controls.js';
import { ACCENTS, THEMES, WALLS, applyCustomBg, applyWall, getKey, hexOk, setAccent, setKey, setMode } from './theme.js';
import { shrinkWallpaper } from './wallpaper.js';

const RAILS = new Set(['top', 'left', 'bottom', 'right']);
const DEFAULT_BG = '#0d0507';

const modeNow = () => document.documentElement.getAttribute('data-mode') ?? 'noir';
const accentNow = () => {
  const k = getKey('accent');
  return k === 'custom' || Object.hasOwn(ACCENTS, k ?? '') ? k : 'burgundy';
};

// The own accent's start value: the stored colour, else the current accent's first colour.
function accentStart() {
  const own = getKey('accentHex');
  if (hexOk(own)) return own.toLowerCase();
  const k = accentNow();
  return (Object.hasOwn(ACCENTS, k) ? ACCENTS[k] : ACCENTS.burgundy)[0];
}

function colourRow(id, field, label, sub, value, onColour) {
  const input = h('input', { type: 'hidden', id, 'data-pref': field });
  input.value = value;
  input.addEventListener('input', () => {
    if (hexOk(input.value)) onColour(input.value.toLowerCase());
  });
  const row = h(
    'div',
    { class: 'pv-row sp-colour', role: 'button', tabindex: '0' },
    h('span', { class: 'pv-l' }, label, h('small', { class: 'sp-sub', text: sub })),
    h('span', { class: 'cp-hex' }),
    h('span', { class: 'cp-sw' }),
    input,
  );
  colorPicker(row);
  return row;
}

function unmarkAccents() {
  for (const b of $$('[data-pref="accent"]')) b.classList.remove('on');
}

function ownColours(redraw) {
  return [
    colourRow('c_acc', 'accentHex', R.CS_ACC, R.CS_ACC_SUB, accentStart(), (hex) => {
      setKey('accentHex', hex);
      setAccent('custom');
      unmarkAccents();
    }),
    colourRow('c_bg', 'customBg', R.CS_BG, R.CS_BG_SUB, hexOk(getKey('customBg')) ? getKey('customBg') : DEFAULT_BG, (hex) => {
      setKey('customBg', hex);
      applyCustomBg(hex);
    }),
    h(
      'button',
      {
        type: 'button',
        class: 'pv-row sp-reset',
        'data-pref': 'resetColours',
        on: {
          click: () => {
            setKey('accentHex', null);
            setKey('customBg', null);
            applyCustomBg('');
            setAccent(THEMES[modeNow()]?.[1] ?? 'burgundy');
            toast(R.CS_RESET_DONE);
            redraw();
          },
        },
      },
      ic('rotate-ccw', 18),
      h('span', { class: 'pv-l', text: R.CS_RESET }),
    ),
  ];
}

// The own photo: shrunk, stored, then shown; a storage that refuses it leaves the old wallpaper.
async function ownPhoto(file, redraw) {
  let url;
  try {
    url = await shrinkWallpaper(file);
  } catch {
    toast(R.CS_WALL_BAD, true);
    return;
  }
  if (!setKey('wallImg', url)) {
    toast(R.CS_WALL_BIG, true);
    return;
  }
  PREF.wall = 'img';
  savePref();
  toast(R.CS_WALL_SET);
  redraw();
}

function wallpapers(redraw) {
  const current = PREF.wall === 'img' || Object.hasOwn(WALLS, PREF.wall ?? '') ? PREF.wall : 'none';
  const own = getKey('wallImg');
  const chooser = h('input', { type: 'file', accept: 'image/*', class: 'hide', 'data-pref': 'wallImg' });
  chooser.addEventListener('change', () => {
    const file = chooser.files?.[0];
    chooser.value = '';
    if (file) ownPhoto(file, redraw);
  });
  const tiles = Object.entries(WALLS).map(([key, [name, css]]) => {
    const b = h(
      'button',
      { type: 'button', class: 'sp-wall', title: name, 'data-pref': 'wall', 'data-v': key },
      h('i', { class: 'sp-wall-pic' }),
      h('span', { text: name }),
    );
    if (css) b.firstChild.style.background = css;
    return b;
  });
  const ownTile = h(
    'button',
    { type: 'button', class: 'sp-wall', title: R.CS_WALL_OWN, 'data-pref': 'wall', 'data-v': 'img' },
    h('i', { class: 'sp-wall-pic' }, own ? null : ic('image-plus', 20)),
    h('span', { text: R.CS_WALL_OWN }),
  );
  if (own && /^data:image\/jpeg;base64,[A-Za-z0-9+/]+={0,2}$/.test(own)) ownTile.firstChild.style.background = `center / cover url("${own}")`;
  const all = [...tiles, ownTile];
  const mark = (v) => all.forEach((b) => b.classList.toggle('on', b.dataset.v === v));
  mark(current);
  tiles.forEach((b) =>
    b.addEventListener('click', () => {
      PREF.wall = b.dataset.v;
      savePref();
      mark(b.dataset.v);
    }),
  );
  ownTile.addEventListener('click', () => chooser.click());
  const dim = Number(PREF.wallDim ?? 30);
  return [
    h('div', { class: 'sp-walls' }, all, chooser),
    percentSlider('wallDim', R.CS_WALL_DIM, {
      min: 0,
      max: 80,
      step: 5,
      value: Number.isFinite(dim) ? Math.min(80, Math.max(0, dim)) : 30,
      onMove: (v) => {
        PREF.wallDim = v;
        applyWall();
      },
      onRelease: (v) => {
        PREF.wallDim = v;
        savePref();
      },
    }),
  ];
}

function accents() {
  const current = accentNow();
  const buttons = Object.entries(ACCENTS).map(([key, [a, b]]) =>
    h('button', {
      type: 'button',
      class: `sp-acc${key === current ? ' on' : ''}`,
      title: key,
      'data-pref': 'accent',
      'data-v': key,
      style: `background:linear-gradient(135deg,${a},${b})`,
      on: {
        click: () => {
          setKey('customBg', null);
          applyCustomBg('');
          setAccent(key);
        },
      },
    }),
  );
  return h('div', { class: 'sp-accs' }, buttons);
}

function emojiCard() {
  if (!EMOJI_IMAGE_ORIGIN) return [];
  let host = EMOJI_IMAGE_ORIGIN;
  try {
    host = new URL(EMOJI_IMAGE_ORIGIN).host;
  } catch {
    // shown as the build wrote it
  }
  return [
    sec(R.CS_EMOJI),
    // Off unless chosen: the pictures come from an outside host.
    prefSwitch('animEmo', R.CS_ANIM_EMO, '', () => renderMsgs(false, true), { offByDefault: true }),
    note(R.csEmojiNote(host)),
  ];
}

function build(redraw) {
  const mode = modeNow();
  return cardify(
    h(
      'div',
      { class: 'sp-page' },
      sec(R.CS_MSGS),
      prefSwitch('enter', R.CS_ENTER, ''),
      prefSwitch('big', R.CS_BIG, '', null, { offByDefault: true }),
      prefChoice('dbl', R.CS_DBL_OPTS, PREF.dbl === 'react' ? 'react' : 'reply', null, { label: R.CS_DBL }),
      prefSwitch('tbReply', R.CS_TB_REPLY, '', applyChatPrefs),
      prefSwitch('tbReact', R.CS_TB_REACT, '', applyChatPrefs),
      rowBtn('keyboard', R.CS_KEYS, '', () => openKeys()),
      sec(R.CS_POWER),
      prefSwitch('animStk', R.CS_ANIM_STK, '', applyChatPrefs),
      prefSwitch('animChat', R.CS_ANIM_CHAT, '', applyChatPrefs),
      prefSwitch('animUi', R.CS_ANIM_UI, '', applyChatPrefs),
      sec(R.CS_THEME),
      choiceRow('mode', Object.entries(THEMES).map(([key, [name]]) => [key, name]), mode, (m) => {
        setMode(m, true);
        redraw();
      }, { cls: 'sp-modes' }),
      sec(R.CS_OWN),
      ownColours(redraw),
      emojiCard(),
      sec(R.CS_LOOK),
      prefSwitch('gloss', R.CS_GLOSS, ''),
      sec(R.CS_RAIL),
      prefChoice('rail', R.CS_RAILS, RAILS.has(PREF.rail) ? PREF.rail : 'top'),
      sec(R.CS_WALL),
      wallpapers(redraw),
      sec(R.CS_ACCENT),
      accents(),
    ),
  );
}

export function openChatSettings() {
  const box = page(R.CS_TITLE, h('div'), () => menuBack.open());
  // A choice that changes other controls (mode, reset, own photo) draws the page again in place.
  const redraw = () => {
    const top = box.scrollTop;
    box.replaceChildren(build(redraw));
    box.scrollTop = top;
  };
  redraw();
  return box;
}
