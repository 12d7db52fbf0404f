// The new group dialog: a name and, if wanted, the first members.
import { api } from '../../lib/api.js';
import { h } from '../../lib/dom.js';
import { closeModal, modal } from '../../components/modal/modal.js';
import { errLine, field, input, showErr } from '../../components/form/form.js';
import { peoplePicker } from '../../components/people_picker/people_picker.js';
import { ui } from '../../state.js';
import { loadChats } from '../chat/list/list.js';
import { openChat } from '../chat/view/open.js';
import * as R from '../../strings/ru.js';

export function openNewGroup() {
  const name = input({ id: 'ng_n', placeholder: R.NG_NAME_EXAMPLE });
  const box = h('div', { class: 'pp-box' });
  const picker = peoplePicker(box, [ui.ME]);
  const err = errLine('ng_e');
  const ok = h('button', { id: 'ng_go', class: 'btn', text: R.NG_CREATE });
  let busy = false;
  const create = async () => {
    if (busy) return;
    if (name.value.trim() === '') {
      showErr(err, R.NG_NEED_NAME);
      return;
    }
    busy = true;
    ok.disabled = true;
    showErr(err, '');
    try {
      const r = await api('create_group', { name: name.value, members: [...picker.sel].join(',') });
      closeModal();
      await loadChats();
      await openChat(r.key);
    } catch (e) {
      showErr(err, e.message);
    } finally {
      busy = false;
      ok.disabled = false;
    }
  };
  ok.addEventListener('click', create);
  modal(
    [
      h('h3', { text: R.NG_TITLE }),
      h('p', { class: 'mut', text: R.NG_TEXT }),
      field(R.NG_NAME, name),
      h('div', { class: 'ng-cap' }, h('b', { text: R.NG_MEMBERS }), h('small', { class: 'mut', text: ` ${R.NG_MEMBERS_NOTE}` })),
      box,
      err,
      ok,
    ],
    { wide: true, onEnter: create },
  );
  name.focus();
}
