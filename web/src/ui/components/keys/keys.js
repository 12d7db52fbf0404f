// The keyboard shortcuts after login. The table lists them all for the shortcut page; each
// screen registers the action of its own entries by key.
import { $ } from '../../lib/dom.js';
import { modalOpen } from '../modal/modal.js';
import { ui } from '../../state.js';

export const KEYS = [
  ['↑', 'Изменить своё последнее сообщение (в пустом поле)'],
  ['Ctrl + ↑', 'Ответить на последнее входящее'],
  ['Ctrl + K', 'Найти чат или человека'],
  ['Ctrl + F', 'Поиск по сообщениям'],
  ['Alt + ↑ / ↓', 'Предыдущий / следующий чат'],
  ['Alt + 1…9', 'Чат по номеру в списке'],
  ['Ctrl + J', 'Следующий непрочитанный чат'],
  ['Ctrl + Shift + M', 'Выключить / включить звук чата'],
  ['Ctrl + Shift + S', 'Избранное (заметки себе)'],
  ['Ctrl + E', 'Эмодзи и стикеры'],
  ['Ctrl + Shift + L', 'Заблокировать Tolva'],
  ['Ctrl + = / −', 'Масштаб'],
  ['Esc', 'Отменить ответ или правку, закрыть окно'],
  ['Ctrl + /', 'Эта шпаргалка'],
];

// The Russian layout's letter on the same key counts as the Latin one.
const SAME_KEY = new Map([['л', 'k'], ['а', 'f'], ['о', 'j'], ['ь', 'm'], ['ы', 's'], ['д', 'l'], ['у', 'e']]);

export function keyName(e) {
  const k = String(e.key ?? '').toLowerCase();
  return SAME_KEY.get(k) ?? k;
}

// name → handler(event) for the entries the screens own, e.g. 'ctrl+j'. 'ctrl+/' runs from
// anywhere; the others not in a window or in a field other than the composer.
export const shortcuts = new Map([
  ['ctrl+k', () => {
    const qs = $('#qs');
    qs?.focus();
    qs?.select();
    return Boolean(qs);
  }],
]);

export function comboOf(e) {
  const ctrl = e.ctrlKey || e.metaKey;
  return `${ctrl ? 'ctrl+' : ''}${e.altKey ? 'alt+' : ''}${e.shiftKey ? 'shift+' : ''}${keyName(e)}`;
}

function inOtherField(t) {
  return t instanceof Element && t.id !== 'inp' && Boolean(t.closest('input, textarea, [contenteditable="true"]'));
}

export function installKeys(doc = document) {
  doc.addEventListener(
    'keydown',
    (e) => {
      if (!ui.ME || doc.body.classList.contains('locked')) return;
      const combo = comboOf(e);
      const run = shortcuts.get(combo);
      if (!run) return;
      if (combo !== 'ctrl+/' && (modalOpen() || inOtherField(e.target))) return;
      if (run(e) !== false) e.preventDefault();
    },
    true,
  );
}
