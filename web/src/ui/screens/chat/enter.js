// Entering the chat screen: the login card goes for good and the own name is known.
import { api } from '../../lib/api.js';
import { $ } from '../../lib/dom.js';
import { hooks, ui } from '../../state.js';

export async function enter() {
  const S = await api('state');
  ui.S = S;
  ui.ME = String(S.name ?? '');
  $('#login').classList.add('hide');
  $('#app').classList.remove('hide');
  for (const run of hooks.entered) {
    try {
      run();
    } catch {
      // One screen failing to start leaves the others running.
    }
  }
}
