// The chat list's handlers, installed once at load.
import { $ } from '../../../lib/dom.js';
import { openSupport } from '../../support/support.js';
import { C } from '../chat_state.js';
import { chatMenu } from './chat_menu.js';
import { renderList } from './list.js';
import { installNet } from './net.js';
import { installRail } from './rail.js';
import { installSearch } from './search.js';
import { viewCalls } from '../view_calls.js';

// Clicks on the list and its folder bar, installed once.
function installList() {
  $('#folders').addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('[data-folder]') : null;
    if (!b) return;
    C.folder = b.getAttribute('data-folder');
    renderList();
  });
  const list = $('#clist');
  list.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t.closest('[data-sup]')) return openSupport();
    const arch = t.closest('[data-arch]');
    if (arch) {
      C.showArch = arch.getAttribute('data-arch') === 'open';
      return renderList();
    }
    const row = t.closest('[data-chat]');
    if (row) viewCalls.openChat(row.getAttribute('data-chat'));
    return undefined;
  });
  list.addEventListener('contextmenu', (e) => {
    const el = e.target instanceof Element ? e.target.closest('[data-chat]') : null;
    const row = el && C.chats.find((r) => r.key === el.getAttribute('data-chat'));
    if (!row) return;
    e.preventDefault();
    chatMenu(row, e.clientX, e.clientY);
  });
}

export function installChatList() {
  installRail();
  installList();
  installSearch();
  installNet();
}
