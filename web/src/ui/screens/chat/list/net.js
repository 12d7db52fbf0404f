// The connection chip in the panel header and the bar above the composer while the server is
// out of reach.
import { api } from '../../../lib/api.js';
import { $, h } from '../../../lib/dom.js';
import { ic } from '../../../components/icon/icon.js';
import { toast } from '../../../components/toast/toast.js';
import { C } from '../chat_state.js';
import { loadChats } from './list.js';
import { chipOf, modeToast, netLine } from './rules.js';
import * as R from '../../../strings/ru.js';
import { viewCalls } from '../view_calls.js';

export const NET_EVERY_MS = 2000;
export const RECONNECT_SETTLE_MS = 1500;

function drawChip(net) {
  const chip = $('#srvchip');
  if (!chip) return;
  const [colour, label, tip] = chipOf(net);
  const dot = h('i', { class: 'sdot' });
  dot.style.background = colour;
  chip.replaceChildren(dot, label ? h('b', { text: label }) : null);
  chip.title = tip;
  chip.setAttribute('data-mode', String(net?.mode ?? ''));
}

function reconnectClick(btn) {
  const bar = $('#netbar');
  bar?.classList.add('busy');
  btn.disabled = true;
  api('reconnect').catch(() => {});
  setTimeout(() => {
    $('#netbar')?.classList.remove('busy');
    btn.disabled = false;
    loadNet();
  }, RECONNECT_SETTLE_MS);
}

function drawBar(net) {
  let bar = $('#netbar');
  if (net?.mode !== 'down') {
    bar?.remove();
    return;
  }
  const line = netLine(net);
  if (!bar) {
    const btn = h('button', { type: 'button', class: 'btn sm', on: { click: () => reconnectClick(btn) } }, ic('refresh-cw', 16), R.NET_RECONNECT);
    bar = h('div', { id: 'netbar', role: 'status' }, h('span', { class: 'spin' }),
      h('div', { class: 'nbt' }, h('b', { text: R.NET_BAR }), h('small', { class: 'nbl', text: line })), btn);
    const wrap = $('.composer-wrap');
    wrap?.parentNode?.insertBefore(bar, wrap);
  } else {
    const small = $('.nbl', bar);
    if (small && small.textContent !== line) small.textContent = line;
  }
}

export async function loadNet() {
  let net;
  try {
    net = await api('net');
  } catch {
    return;
  }
  drawChip(net);
  const prev = C.netMode;
  const mode = String(net?.mode ?? '');
  const say = modeToast(prev, mode);
  if (say) toast(say);
  C.NET = net;
  C.netMode = mode;
  if (prev === 'down' && mode === 'online') {
    loadChats().catch(() => {});
    if (C.cur) Promise.resolve(C.cur).then((key) => viewCalls.openChat(key)).catch(() => {});
  }
  drawBar(net);
}

// The web view's own "online" event: try at once rather than at the next round.
export function installNet(win = window) {
  win.addEventListener('online', () => {
    api('reconnect').catch(() => {});
    setTimeout(loadNet, RECONNECT_SETTLE_MS);
  });
}
