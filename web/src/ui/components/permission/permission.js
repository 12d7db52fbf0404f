// The camera and microphone prompt of the interface in place of the web view's own. A request is
// always settled: allowed, refused, or refused when its window closes any other way.
import { h } from '../../lib/dom.js';
import { LS } from '../../lib/storage.js';
import { ic } from '../icon/icon.js';
import { closeModal, modal } from '../modal/modal.js';
import * as R from '../../strings/ru.js';

export const CAM_KEY = 'ombrel.media.cam';
export const MIC_KEY = 'ombrel.media.mic';

// On the interface where there is one: WebKitGTK may drop `navigator.mediaDevices` and hand out
// a new object later, without what was set on the old one.
export function installPermissionPrompt(nav = navigator, Media = globalThis.MediaDevices) {
  const target = Media?.prototype ?? nav.mediaDevices;
  if (!target || typeof target.getUserMedia !== 'function') return;
  const real = target.getUserMedia;
  target.getUserMedia = function getUserMedia(constraints) {
    const original = (c) => real.call(this ?? nav.mediaDevices, c);
    const camera = Boolean(constraints?.video);
    const key = camera ? CAM_KEY : MIC_KEY;
    if (LS(key) === '1') return original(constraints);
    return new Promise((resolve, reject) => {
      let done = false;
      const answer = (allow) => {
        if (done) return;
        done = true;
        if (allow) {
          LS(key, '1');
          resolve(original(constraints));
        } else {
          reject(new DOMException(camera ? R.PERM_DENIED_CAM : R.PERM_DENIED_MIC, 'NotAllowedError'));
        }
      };
      const button = (text, cls, allow) =>
        h('button', { class: cls, text, on: { click: () => { answer(allow); closeModal(); } } });
      modal(
        [
          h('div', { class: 'mhead' }, ic(camera ? 'camera' : 'mic', 28)),
          h('h3', { text: camera ? R.PERM_CAM_TITLE : R.PERM_MIC_TITLE }),
          h('p', { class: 'mut', text: (camera ? R.PERM_CAM_TEXT : R.PERM_MIC_TEXT) + R.PERM_TAIL }),
          h('div', { class: 'row-btns' }, button(R.PERM_ALLOW, 'btn', true), button(R.PERM_LATER, 'btn ghost', false)),
        ],
        { backdrop: false, onClose: () => answer(false) },
      );
    });
  };
}
