// The message menu of a right click and the double click on a message row.
import { $$, h } from '../../../lib/dom.js';
import { day, fmt } from '../../../lib/format.js';
import { ic } from '../../../components/icon/icon.js';
import { PREF, ZF } from '../../../prefs/prefs.js';
import { ui } from '../../../state.js';
import * as R from '../../../strings/ru.js';
import { ticks } from './bubble.js';
import { copyImg, downloadRow, msgOfRow } from './download.js';
import { replyTo } from './actions.js';
import { placeMenu } from './rules.js';
import { doReact } from './react.js';

export const closeMenus = () => $$('.ctx, .msgmenu').forEach((el) => el.remove());

export function statusWord(m) {
  if (m.st === 'read') return R.CV_M_ST.read;
  if (m.st === 'wait') return R.CV_M_ST.wait;
  if (m.st === 'sent') return R.CV_M_ST.delivered;
  return R.CV_M_ST.sent;
}

function footer(m) {
  const own = m.from === ui.ME;
  const today = new Date(m.ts * 1000).toDateString() === new Date().toDateString();
  const when = `${today ? R.CV_M_TODAY : day(m.ts)}${R.CV_AT}${fmt(m.ts)}`;
  return h('div', { class: 'mm-foot' }, own ? ticks(m) : null, when, own ? ` · ${statusWord(m)}` : '');
}

export function msgMenu(row, x, y) {
  closeMenus();
  const m = msgOfRow(row);
  if (!m || m.sys) return null;
  const press = (act) => () => row.querySelector(`.tb[data-act="${act}"]`)?.click();
  const items = [];
  const add = (label, icon, run, danger = false) => items.push(h('button', { type: 'button', class: danger ? 'mm-i bad' : 'mm-i', on: { click: () => { closeMenus(); run(); } } }, ic(icon, 17), h('span', { text: label })));
  if (!m.del) {
    add(R.CV_M_REPLY, 'reply', () => replyTo(m));
    if (row.querySelector('.tb[data-act="edit"]')) add(R.CV_M_EDIT, 'pencil', press('edit'));
    if (m.text) add(R.CV_M_COPY_TEXT, 'copy', press('copy'));
    const img = row.querySelector('img.fimg, img.fstk');
    if (img && String(m.f?.m ?? '').toLowerCase().startsWith('image/')) add(R.CV_M_COPY_IMG, 'copy', () => copyImg(img));
    if (m.f) {
      if (window.__ombrel?.canReveal === true) add(R.CV_M_REVEAL, 'folder', () => downloadRow(row));
      else add(R.CV_M_SAVE_AS, 'download', () => downloadRow(row));
    }
    if (row.querySelector('.tb[data-act="mystk"]')) add(R.CV_M_MYSTK, 'sticker', press('mystk'));
    add(R.CV_M_FORWARD, 'forward', press('forward'));
  }
  if (row.querySelector('.tb[data-act="delete"]')) add(R.CV_M_DELETE, 'trash', press('delete'), true);
  const quick = m.del ? null : h('div', { class: 'mm-rx' }, R.QUICK.slice(0, 7).map((e) =>
    h('button', { type: 'button', class: 'mm-e', text: e, on: { click: () => { closeMenus(); doReact(m.id, e); } } })));
  const menu = h('div', { class: 'msgmenu', role: 'menu' }, quick, items, footer(m));
  menu.style.visibility = 'hidden';
  document.body.append(menu);
  const box = menu.getBoundingClientRect();
  const z = ZF();
  const at = placeMenu(x, y, box.width, box.height, window.innerWidth, window.innerHeight, z);
  menu.style.left = `${at.left}px`;
  menu.style.top = `${at.top}px`;
  menu.style.visibility = '';
  armClose(menu);
  return menu;
}

function armClose(menu) {
  setTimeout(() => {
    if (!menu.isConnected) return;
    const off = () => {
      menu.remove();
      document.removeEventListener('click', onClick, true);
      document.removeEventListener('contextmenu', onContext, true);
      document.querySelector('#msgs')?.removeEventListener('scroll', off);
    };
    const onClick = () => setTimeout(off, 0);
    const onContext = (e) => {
      if (!menu.contains(e.target)) off();
    };
    document.addEventListener('click', onClick, true);
    document.addEventListener('contextmenu', onContext, true);
    document.querySelector('#msgs')?.addEventListener('scroll', off, { once: true });
  }, 0);
}

const NO_DBL = 'a, button, video, audio, .vo, img';

export function onDoubleClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  const row = t?.closest('.mrow[data-id]');
  if (!row || t.closest(NO_DBL)) return;
  const m = msgOfRow(row);
  if (!m || m.del || m.sys) return;
  window.getSelection()?.removeAllRanges();
  if (PREF.dbl === 'react') doReact(m.id, '❤️');
  else replyTo(m);
}
