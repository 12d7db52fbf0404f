// The search field: the list filters at once; message texts are searched from the second
// character, 250 ms after the last keystroke.
import { api } from '../../../lib/api.js';
import { $, h } from '../../../lib/dom.js';
import { dn } from '../../../lib/text.js';
import { day } from '../../../lib/format.js';
import { ui } from '../../../state.js';
import { C } from '../chat_state.js';
import { renderList } from './list.js';
import { hitText } from './rules.js';
import * as R from '../../../strings/ru.js';
import { viewCalls } from '../view_calls.js';

export const SEARCH_MIN = 2;
export const SEARCH_WAIT_MS = 250;

let timer = 0;
let asked = 0;

const chatName = (hit) => {
  const chat = String(hit.chat ?? '');
  return chat.startsWith('@') && chat !== `@${ui.ME}` ? dn(chat.slice(1)) : String(hit.name ?? '');
};

function hitRow(hit) {
  const row = h('div', { class: 'hit', role: 'button', tabindex: '0' },
    h('div', { class: 'ht' }, h('b', { text: chatName(hit) }), h('span', { class: 'mut', text: day(Number(hit.ts) || 0) })),
    h('div', { class: 'hl', text: `${dn(String(hit.from ?? ''))}: ${hitText(hit.text)}` }));
  row.addEventListener('click', () => viewCalls.openChat(String(hit.chat ?? ''), { jump: String(hit.id ?? '') }));
  return row;
}

export function drawHits(hits) {
  const box = $('#sres');
  const list = Array.isArray(hits) ? hits.filter((x) => x && typeof x === 'object') : [];
  if (list.length === 0) return box.replaceChildren();
  return box.replaceChildren(h('div', { class: 'eyebrow', text: R.CL_SEARCH_HEAD }), ...list.map(hitRow));
}

export function onSearchInput(value) {
  C.qSearch = String(value ?? '').trim();
  renderList();
  clearTimeout(timer);
  const mine = ++asked;
  const q = C.qSearch;
  if (Array.from(q).length < SEARCH_MIN) {
    $('#sres').replaceChildren();
    return;
  }
  timer = setTimeout(async () => {
    const hits = await api('search', { q });
    if (mine === asked) drawHits(hits);
  }, SEARCH_WAIT_MS);
}

export function installSearch() {
  const qs = $('#qs');
  qs.addEventListener('input', () => onSearchInput(qs.value));
}
