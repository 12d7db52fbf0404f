// Sending texts and files from the composer, and what follows a send.
import { previewOf } from '../../../components/notify/notify_text.js';
import { toast } from '../../../components/toast/toast.js';
import { api } from '../../../lib/api.js';
import { $ } from '../../../lib/dom.js';
import { seasonTrigger } from '../../../season/season.js';
import { openKeyChange } from '../../keychange/keychange.js';
import * as R from '../../../strings/ru.js';
import { C } from '../chat_state.js';
import { loadChats, renderList, sortChats } from '../list/list.js';
import { refresh } from '../view/open.js';
import { renderMsgs } from '../view/render.js';
import { autosize, renderBar } from './bar.js';
import { base64Of } from './media.js';
import { upCard } from './upload.js';
import { videoMeta } from './video_meta.js';
import { bigFile, isVideo, keyChangedName, tooBig } from './tables.js';

const textOf = (e) => String(e?.message ?? e ?? '');

// A changed contact key opens its dialog; anything else is a red toast.
function failed(e) {
  const text = textOf(e);
  const name = keyChangedName(text);
  if (name) openKeyChange(name);
  else toast(text, true);
}

// Per-member failures of a send or an edit.
function undelivered(errors) {
  const list = errors && typeof errors === 'object' ? Object.entries(errors) : [];
  if (list.length === 0) return;
  for (const [user, text] of list) if (keyChangedName(text)) openKeyChange(user);
  toast(R.CM_UNDELIVERED + list.map(([user, text]) => `${user} — ${text}`).join('; '), true);
}

function setInput(text) {
  const inp = $('#inp');
  if (!inp) return;
  inp.value = text;
  autosize();
}

// `text`: a text of its own (a big-emoji sticker), sent as a new message; the input and an edit
// under way stay as they are.
export async function send(text) {
  const inp = $('#inp');
  const own = text !== undefined && text !== null;
  const body = String(own ? text : (inp?.value ?? ''));
  const chat = C.cur;
  if (!chat || body.trim() === '') return;
  if (C.editing && !own) {
    const editing = C.editing;
    const reply = C.reply;
    C.editing = null;
    C.reply = null;
    setInput('');
    renderBar();
    try {
      const r = await api('edit', { chat, id: editing.id, text: body });
      undelivered(r?.errors);
    } catch (e) {
      // The edit stays under way: the next Enter tries it again instead of sending anew.
      if (C.cur === chat) {
        C.editing = editing;
        C.reply = reply;
        setInput(body);
        renderBar();
      }
      failed(e);
      return;
    }
    if (C.cur === chat) await refresh();
    return;
  }
  const re = C.reply?.id;
  C.reply = null;
  if (!own) setInput('');
  renderBar();
  try {
    const r = await api('send', re ? { chat, text: body, re } : { chat, text: body });
    afterSend(chat, r);
    seasonTrigger(body);
  } catch (e) {
    failed(e);
    if (C.cur === chat && !own) setInput(body);
  }
}

export function afterSend(chat, result) {
  const msg = result?.msg;
  if (msg && typeof msg === 'object') {
    if (chat === C.cur && !C.hist.some((m) => m.id === msg.id)) {
      C.hist.push(msg);
      renderMsgs();
      const box = $('#msgs');
      box?.scrollTo({ top: box.scrollHeight, behavior: 'smooth' });
    }
    const row = C.chats.find((r) => r.key === chat);
    if (row) {
      row.last = R.CM_OWN + previewOf(msg);
      row.ts = msg.ts ?? row.ts;
      row.draft = '';
      sortChats();
      renderList();
    } else {
      loadChats();
    }
  }
  undelivered(result?.errors);
}

// `chat`: where a file chosen earlier goes, even when another chat has been opened since.
export async function sendFile(file, extra = {}, caption = '', chat = C.cur) {
  if (!chat || !file) return;
  if (tooBig(file.size)) {
    toast(R.CM_TOO_BIG, true);
    return;
  }
  let re;
  if (chat === C.cur) {
    re = C.reply?.id;
    C.reply = null;
    renderBar();
  }
  const fields = { ...extra };
  if (isVideo(file) && !fields.vm) {
    const meta = await videoMeta(file);
    for (const k of ['th', 'w', 'h']) if (meta[k] !== undefined) fields[k] = meta[k];
    if (meta.d !== undefined) fields.dur = meta.d;
  }
  const text = String(caption ?? '');
  if (bigFile(file.size)) {
    const card = upCard(file, chat);
    const { dur, ...rest } = fields;
    if (dur !== undefined) rest.d = dur;
    try {
      const r = await window.__ombrel.sendBig(chat, file, { re, extra: rest, text }, (p) => card.progress(p));
      card.done();
      afterSend(chat, r);
    } catch (e) {
      card.fail();
      failed(e);
    }
    return;
  }
  toast(R.cmSending(file.name || R.CM_FILE));
  try {
    const data = await base64Of(file);
    const body = { chat, text, file: { name: file.name || R.CM_FILE, mime: file.type || 'application/octet-stream', data, ...fields } };
    if (re) body.re = re;
    const r = await api('send', body);
    afterSend(chat, r);
    toast(R.CM_SENT);
  } catch (e) {
    failed(e);
  }
}
