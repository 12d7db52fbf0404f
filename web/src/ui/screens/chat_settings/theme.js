// The colour mode, the accent, the own background colour and the chat wallpaper, kept in local
// storage on this device (not tied to the account) and applied to the root's style.
import { PREF, prefHooks } from '../../prefs/prefs.js';

export const ACCENTS = Object.freeze({
  mint: ['#3ecf9e', '#7ce8c4'],
  amber: ['#f0a347', '#ffc477'],
  plum: ['#9b7bff', '#c3adff'],
  ocean: ['#22b8cf', '#6fdcee'],
  blue: ['#4ea4f5', '#79baff'],
  violet: ['#8b6cf6', '#b3a0ff'],
  emerald: ['#18a888', '#4fd1b0'],
  rose: ['#f0526e', '#ff8aa0'],
  burgundy: ['#6e1324', '#c0485c'],
  gold: ['#d4a017', '#f5d76e'],
  aurora: ['#14b8a6', '#a855f7'],
  sunset: ['#ef4444', '#f59e0b'],
});

export const THEMES = Object.freeze({
  noir: ['Бордо и чёрный', 'burgundy'],
  burgundy: ['Бордо', 'burgundy'],
  mint: ['Графит и мята', 'mint'],
  amber: ['Чернила и янтарь', 'amber'],
  plum: ['Полночь и сирень', 'plum'],
  ocean: ['Океан и бирюза', 'ocean'],
  dark: ['Синяя ночь', 'blue'],
  light: ['Светлая', 'blue'],
});
export const MODES = Object.keys(THEMES);

export const WALLS = Object.freeze({
  none: ['Без обоев', ''],
  winter: [
    'Зимняя ночь',
    'radial-gradient(2px 2px at 20% 30%,#fff9,transparent), radial-gradient(1.5px 1.5px at 70% 20%,#fff8,transparent), radial-gradient(1.5px 1.5px at 40% 70%,#fff6,transparent), radial-gradient(2px 2px at 85% 60%,#fff7,transparent), radial-gradient(900px 420px at 50% 110%,#1d4f7a88,transparent), linear-gradient(180deg,#081426,#0f2747 60%,#1a3a5c)',
  ],
  aurora: ['Северное сияние', 'radial-gradient(900px 500px at 20% 10%,#1f8f7a66,transparent), radial-gradient(800px 500px at 85% 30%,#7b4fd666,transparent), #0b1220'],
  dusk: ['Закат', 'linear-gradient(160deg,#3a1c4a,#a1304a 55%,#f08a4b)'],
  forest: ['Лес', 'linear-gradient(165deg,#0c2a22,#1d5a45 60%,#8bc7a0)'],
  ocean: ['Океан', 'linear-gradient(165deg,#07233a,#0f5d8a 60%,#6fd0e8)'],
  dots: ['Точки', 'radial-gradient(#ffffff22 1.5px,transparent 1.6px) 0 0/22px 22px, #101827'],
  grid: ['Сетка', 'linear-gradient(#ffffff10 1px,transparent 1px) 0 0/28px 28px, linear-gradient(90deg,#ffffff10 1px,transparent 1px) 0 0/28px 28px, #0f1620'],
  paper: ['Бумага', 'linear-gradient(#f3ecdd,#e6dcc6)'],
});

// The variables an own background colour replaces, with the white (+) or black (−) share mixed in.
const BGV = [
  ['--pop', 9],
  ['--bg', 0],
  ['--bg2', 7],
  ['--card', 7],
  ['--card2', 12],
  ['--line', 17],
  ['--inp', -20],
  ['--rail', -40],
  ['--bub', 7],
  ['--bubl', 17],
  ['--avbg', 22],
];

const HEX = /^#[0-9a-f]{6}$/i;
const JPEG = /^data:image\/jpeg;base64,[A-Za-z0-9+/]+={0,2}$/;
export const hexOk = (v) => typeof v === 'string' && HEX.test(v);

export const themeHooks = { storage: () => globalThis.localStorage };

export function getKey(key) {
  try {
    return themeHooks.storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// False when the storage refused the value.
export function setKey(key, value) {
  try {
    if (value === null) themeHooks.storage().removeItem(key);
    else themeHooks.storage().setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

// Each byte moved towards white by t, or towards black by −t.
export function lighten(hex, t) {
  const out = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16);
    const v = Math.round(t < 0 ? c * (1 + t) : c * (1 - t) + 255 * t);
    return Math.min(255, Math.max(0, v)).toString(16).padStart(2, '0');
  });
  return `#${out.join('')}`;
}

const root = () => document.documentElement;
const modeNow = () => root().getAttribute('data-mode') ?? 'noir';

// The accent pair a key gives in a mode; "custom" takes the stored own colour.
export function accentPair(key, mode, ownHex) {
  let k = key;
  if (k === 'custom' && !hexOk(ownHex)) k = 'burgundy';
  if (k !== 'custom' && !Object.hasOwn(ACCENTS, k)) k = 'burgundy';
  const [a, b] = k === 'custom' ? [ownHex.toLowerCase(), lighten(ownHex.toLowerCase(), 0.35)] : ACCENTS[k];
  return { key: k, acc: a, acc2: mode === 'light' ? lighten(a, -0.35) : b };
}

export function setAccent(key) {
  const { key: k, acc, acc2 } = accentPair(key, modeNow(), getKey('accentHex'));
  root().style.setProperty('--acc', acc);
  root().style.setProperty('--acc2', acc2);
  for (const b of document.querySelectorAll('[data-pref="accent"]')) b.classList.toggle('on', b.dataset.v === k);
  setKey('accent', k);
  return k;
}

// auto: the user chose the mode, so its own accent comes with it and an own background goes.
export function setMode(mode, auto = false) {
  const m = Object.hasOwn(THEMES, mode) ? mode : 'noir';
  root().setAttribute('data-mode', m);
  setKey('mode', m);
  if (auto) {
    setKey('customBg', null);
    applyCustomBg('');
    setAccent(THEMES[m][1]);
  } else if (m === 'light') {
    setAccent(getKey('accent') ?? 'blue');
  }
  return m;
}

export function applyCustomBg(hex) {
  const style = root().style;
  for (const [name, share] of BGV) {
    if (!hexOk(hex)) style.removeProperty(name);
    else if (share === 0) style.setProperty(name, hex);
    else style.setProperty(name, `color-mix(in srgb, ${hex} ${100 - Math.abs(share)}%, ${share > 0 ? '#fff' : '#000'})`);
  }
}

// The wallpaper's background layers for the preferences and the stored own picture.
export function wallCss(pref, ownPicture) {
  const raw = Number(pref.wallDim ?? 30);
  const d = Math.min(80, Math.max(0, Number.isFinite(raw) ? raw : 30)) / 100;
  if (pref.wall === 'img') {
    if (typeof ownPicture !== 'string' || !JPEG.test(ownPicture)) return '';
    return `linear-gradient(rgba(0,0,0,${d}),rgba(0,0,0,${d})), center / cover no-repeat url("${ownPicture}")`;
  }
  if (typeof pref.wall !== 'string' || pref.wall === 'none' || !Object.hasOwn(WALLS, pref.wall)) return '';
  const k = +(0.6 * d).toFixed(3);
  return `linear-gradient(rgba(0,0,0,${k}),rgba(0,0,0,${k})), ${WALLS[pref.wall][1]}`;
}

export function applyWall() {
  const msgs = document.getElementById('msgs');
  if (!msgs) return;
  const css = wallCss(PREF, PREF.wall === 'img' ? getKey('wallImg') : null);
  msgs.style.background = css;
  msgs.style.backgroundAttachment = css ? 'local' : '';
}

// At start, before anything is drawn: older settings are reset once, then applied.
export function installTheme() {
  try {
    if (themeHooks.storage().getItem('themeV') !== '4.0') {
      themeHooks.storage().setItem('themeV', '4.0');
      themeHooks.storage().setItem('mode', 'noir');
      themeHooks.storage().setItem('accent', 'burgundy');
    }
    setMode(getKey('mode') ?? 'noir');
    setAccent(getKey('accent') ?? 'burgundy');
    applyCustomBg(getKey('customBg'));
  } catch {
    setAccent('burgundy');
  }
  prefHooks.redrawWallpaper = applyWall;
  applyWall();
}
