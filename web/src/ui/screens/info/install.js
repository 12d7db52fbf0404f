// The new chat and group buttons, the shortcuts' effects and the partner card after login.
import { $ } from '../../lib/dom.js';
import { installShortcutEffects } from './shortcut_effects.js';
import { hooks } from '../../state.js';
import { openNewChat } from '../new_chat/new_chat.js';
import { openNewGroup } from '../new_group/new_group.js';
import { loadPartner } from '../partner/partner.js';

export function installDialogs() {
  $('#bNew')?.addEventListener('click', openNewChat);
  $('#bGrp')?.addEventListener('click', () => openNewGroup());
  installShortcutEffects();
  hooks.entered.push(loadPartner);
}
