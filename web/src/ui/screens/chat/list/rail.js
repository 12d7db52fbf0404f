// The rail buttons and the icons of the rail, the panel header and the composer.
import { $ } from '../../../lib/dom.js';
import { ic } from '../../../components/icon/icon.js';
import { openInvite } from '../../../components/invite/invite.js';
import { openCabinet } from '../../account/account.js';
import { openContacts } from '../../contacts/contacts.js';
import { ui } from '../../../state.js';
import { C } from '../chat_state.js';
import { renderList } from './list.js';
import { viewCalls } from '../view_calls.js';

export const RAIL = ['rChats', 'rGroups', 'rFav'];

const ICONS = [
  ['#rChats', 'message-circle'], ['#rGroups', 'users'], ['#rContacts', 'user'], ['#rFav', 'bookmark'],
  ['#rNews', 'bell'], ['#burger', 'menu'], ['#bGrp', 'user-plus'], ['#bNew', 'plus'], ['#qsIc', 'search'],
  ['#invIc', 'gift'], ['#noteIc', 'heart'], ['#bAtt', 'paperclip'], ['#bEmo', 'sticker'], ['#bCam', 'video'],
  ['#bMic', 'mic'], ['#bSend', 'send'],
];

// Marks one rail button selected.
export function railSel(id) {
  for (const b of RAIL) document.getElementById(b)?.classList.toggle('sel', b === id);
}

function toFolder(folder, id) {
  C.folder = folder;
  C.showArch = false;
  railSel(id);
  renderList();
}

export function installRail() {
  for (const [sel, name] of ICONS) $(sel)?.replaceChildren(ic(name, 20));
  const on = (sel, fn) => $(sel)?.addEventListener('click', fn);
  on('#rChats', () => toFolder('all', 'rChats'));
  on('#rGroups', () => toFolder('grp', 'rGroups'));
  on('#railLogo', () => toFolder('all', 'rChats'));
  on('#rFav', () => {
    railSel('rFav');
    viewCalls.openChat(`@${ui.ME}`);
  });
  on('#rMe', () => openCabinet());
  on('#rContacts', () => openContacts());
  on('#invCard', () => openInvite());
  window.railSel = railSel;
}
