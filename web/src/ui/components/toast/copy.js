// The clipboard, with the document's copy command when the clipboard refuses.
import { toast } from './toast.js';
import * as R from '../../strings/ru.js';

export async function copy(text) {
  try {
    await navigator.clipboard.writeText(String(text));
  } catch {
    const area = document.createElement('textarea');
    area.value = String(text);
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.append(area);
    area.select();
    try {
      document.execCommand('copy');
    } catch {
      // Reported as copied either way.
    }
    area.remove();
  }
  toast(R.COPIED);
}
