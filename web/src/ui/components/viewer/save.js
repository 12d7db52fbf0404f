// Saving the shown file: into the Downloads folder through the shell when it can show it there,
// else a download of the object URL under the file's name (an address of its own cannot carry
// a download marker).
import { toast } from '../toast/toast.js';
import { VP_SAVED } from '../../strings/ru.js';
import { downloadAs } from '../../lib/download.js';

export const canReveal = () => window.__ombrel?.canReveal === true && typeof window.__ombrel?.saveReveal === 'function';

export async function saveFile(url, name, chat, id) {
  if (chat && id && canReveal()) {
    try {
      const res = await window.__ombrel.saveReveal(chat, id);
      if (!res?.again) toast(VP_SAVED);
    } catch (err) {
      toast(err?.message || String(err), true);
    }
    return;
  }
  let href = url;
  if (chat && id && typeof window.__kf?.fileUrl === 'function' && String(url).includes('#kf=')) href = await window.__kf.fileUrl(chat, id);
  downloadAs(href, name);
}
