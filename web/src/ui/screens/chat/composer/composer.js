// The composer's handlers: the input's keys, typing notices and the bar's buttons.
import { ic } from '../../../components/icon/icon.js';
import { api } from '../../../lib/api.js';
import { $ } from '../../../lib/dom.js';
import { PREF } from '../../../prefs/prefs.js';
import { ui } from '../../../state.js';
import { C, isSaved } from '../chat_state.js';
import { jumpTo } from '../view/render.js';
import { autosize, dropBar, renderBar } from './bar.js';
import { openCapsule } from './capsule.js';
import { installFileSources } from './confirm.js';
import { installEmoji } from './emoji.js';
import { send } from './send.js';
import { lastEditable, sendsOnEnter } from './tables.js';
import { toggleVoice } from './voice_rec.js';
import { installVnotePlayer } from './vnote.js';

const FLASH_MS = 1200;

const rowOf = (id) => [...document.querySelectorAll('#msgs [data-id]')].find((el) => el.dataset.id === id) ?? null;

function flash(id) {
  const row = rowOf(id);
  if (!row) return false;
  row.scrollIntoView({ block: 'center', behavior: 'smooth' });
  row.classList.add('flash');
  setTimeout(() => row.classList.remove('flash'), FLASH_MS);
  return true;
}

function editLast() {
  const m = lastEditable(C.hist, ui.ME);
  if (!m) return false;
  C.editing = m;
  const inp = $('#inp');
  inp.value = m.text;
  autosize();
  renderBar();
  // A message outside the rendered window is brought into it first.
  if (!flash(m.id)) {
    jumpTo(m.id);
    requestAnimationFrame(() => flash(m.id));
  }
  return true;
}

function onKey(e) {
  const inp = e.currentTarget;
  if (sendsOnEnter(e, PREF.enter !== false)) {
    e.preventDefault();
    send();
  } else if (e.key === 'ArrowUp' && !e.shiftKey && !e.altKey && !e.ctrlKey && inp.value === '' && !C.editing && C.cur) {
    if (editLast()) e.preventDefault();
  } else if (e.key === 'Escape') {
    dropBar();
  }
}

function onInput() {
  autosize();
  if (C.cur && !isSaved(C.cur, ui.ME) && !C.editing) api('typing', { chat: C.cur }).catch(() => {});
}

const ICONS = [['#bAtt', 'paperclip'], ['#bEmo', 'sticker'], ['#bCam', 'video'], ['#bMic', 'mic'], ['#bSend', 'send']];

export function installComposer() {
  for (const [sel, name] of ICONS) {
    const b = $(sel);
    if (b && !b.firstChild) b.append(ic(name, 20));
  }
  const inp = $('#inp');
  inp?.addEventListener('keydown', onKey);
  inp?.addEventListener('input', onInput);
  $('#bSend')?.addEventListener('click', () => send());
  $('#bMic')?.addEventListener('click', () => toggleVoice());
  $('#bCam')?.addEventListener('click', () => openCapsule());
  installFileSources();
  installEmoji();
  installVnotePlayer();
}
