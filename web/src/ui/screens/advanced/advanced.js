// The advanced settings: stored files, what the close button does, automatic media download,
// the window title and frame, and withdrawing the camera and microphone grant.
import { api } from '../../lib/api.js';
import { h } from '../../lib/dom.js';
import { sz } from '../../lib/format.js';
import { PREF, savePref } from '../../prefs/prefs.js';
import { badgeTitle } from '../../components/notify/notify_rule.js';
import { CAM_KEY, MIC_KEY } from '../../components/permission/permission.js';
import { ask, closeModal } from '../../components/modal/modal.js';
import { cardify, note, page, rowBtn, sec, sw } from '../../components/page/page.js';
import { toast } from '../../components/toast/toast.js';
import * as R from '../../strings/ru.js';
import { menuBack } from '../drawer/menu_back.js';
import { C } from '../chat/chat_state.js';
import { renderMsgs } from '../chat/view/render.js';

const fail = (e) => toast(e?.message || String(e), true);

// The open chat drawn again from scratch, so its pictures follow the download switches.
function redrawChat() {
  if (!C.cur) return;
  try {
    C.shown = null;
    renderMsgs(false, true);
  } catch {
    // the next message or opening draws it
  }
}

// A switch row bound to a preference that counts as on unless false.
function prefSwitch(field, label, icon, after) {
  const row = sw(`av_${field}`, label, PREF[field] !== false, icon);
  const box = row.querySelector('input');
  box.dataset.pref = field;
  box.addEventListener('change', () => {
    PREF[field] = box.checked;
    savePref();
    after();
  });
  return row;
}

function closeSegment() {
  const current = PREF.closeAct === 'tray' || PREF.closeAct === 'quit' ? PREF.closeAct : '';
  const buttons = R.AV_CLOSE_OPTS.map(([value, label]) =>
    h('button', { type: 'button', 'data-pref': 'closeAct', 'data-v': value, class: value === current ? 'on' : '', text: label }),
  );
  for (const b of buttons) {
    b.addEventListener('click', () => {
      const value = b.dataset.v;
      if (value) PREF.closeAct = value;
      else delete PREF.closeAct;
      savePref();
      for (const o of buttons) o.classList.toggle('on', o === b);
      toast(R.AV_SAVED);
    });
  }
  return h('div', { class: 'pv-row av-seg' }, h('span', { class: 'pv-l', text: R.AV_CROSS }), buttons);
}

function frameSwitch(on) {
  const row = sw('av_frame', R.AV_FRAME, on, 'app-window');
  const box = row.querySelector('input');
  box.dataset.pref = 'frame';
  box.addEventListener('change', async () => {
    const want = box.checked;
    box.disabled = true;
    try {
      await api('win_set', { frame: want });
      toast(R.AV_FRAME_TOAST);
    } catch (e) {
      box.checked = !want;
      fail(e);
    } finally {
      box.disabled = false;
    }
  });
  return row;
}

// The next camera or microphone use asks again.
function resetMedia() {
  try {
    localStorage.removeItem(CAM_KEY);
    localStorage.removeItem(MIC_KEY);
  } catch {
    return fail(R.AV_MEDIA_FAILED);
  }
  toast(R.AV_MEDIA_DONE);
  return undefined;
}

const tile = (value, label) => h('div', { class: 'av-tile' }, h('b', { text: String(value) }), h('span', { text: label }));

function openMemory(info) {
  const clear = h('button', { type: 'button', class: 'btn bad av-danger', 'data-pref': 'storage_clear', text: R.AV_CLEAR });
  clear.addEventListener('click', async () => {
    if (!(await ask(R.AV_CLEAR_ASK, R.AV_CLEAR_TEXT, R.AV_CLEAR_OK, true))) return;
    try {
      await api('storage_clear');
    } catch (e) {
      fail(e);
      return;
    }
    toast(R.AV_DONE);
    closeModal();
    openAdv();
  });
  const body = h(
    'div',
    {},
    h('div', { class: 'av-tiles' }, tile(sz(info.bytes), R.AV_T_SIZE), tile(info.files, R.AV_T_FILES), tile(info.msgs, R.AV_T_MSGS)),
    note(R.AV_MEM_NOTE),
    clear,
  );
  page(R.AV_MEM, body, openAdv);
}

// A note under a card, outside it.
function after(text) {
  const el = note(text);
  el.classList.add('pv-solo');
  return el;
}

const count = (v) => (Number.isSafeInteger(v) && v >= 0 ? v : 0);

export async function openAdv() {
  let info;
  let win;
  try {
    [info, win] = await Promise.all([api('storage_info'), api('win_get')]);
  } catch (e) {
    fail(e);
    return;
  }
  const mem = { bytes: count(info?.bytes), files: count(info?.files), msgs: count(info?.msgs) };
  const memRow = rowBtn('hard-drive', R.AV_STORAGE, sz(mem.bytes), () => openMemory(mem));
  memRow.dataset.pref = 'storage';
  const media = rowBtn('video-off', R.AV_MEDIA, null, resetMedia);
  media.dataset.pref = 'media';
  const body = h(
    'div',
    {},
    sec(R.AV_DATA),
    memRow,
    media,
    after(R.AV_STORAGE_NOTE),
    sec(R.AV_CLOSE),
    closeSegment(),
    after(R.AV_CLOSE_NOTE),
    sec(R.AV_AUTO),
    prefSwitch('autoDm', R.AV_AUTO_DM, 'user', redrawChat),
    prefSwitch('autoGrp', R.AV_AUTO_GRP, 'users', redrawChat),
    after(R.AV_AUTO_NOTE),
    sec(R.AV_WIN),
    prefSwitch('tChat', R.AV_T_CHAT, 'message-circle', badgeTitle),
    prefSwitch('tCnt', R.AV_T_CNT, 'bell', badgeTitle),
    frameSwitch(win?.frame === true),
    after(R.AV_FRAME_NOTE),
  );
  page(R.AV_TITLE, cardify(body), () => menuBack.open());
}
