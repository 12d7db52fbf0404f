// Reactions on messages of the open chat.
import { api } from '../../../lib/api.js';
import { dn } from '../../../lib/text.js';
import { toast } from '../../../components/toast/toast.js';
import * as R from '../../../strings/ru.js';
import { C } from '../chat_state.js';
import { refresh } from './open.js';

const POP_MS = 600;

export const reactErrors = (errors) =>
  Object.entries(errors ?? {}).map(([name, text]) => `${dn(name)} — ${text}`).join('; ');

export async function doReact(id, emoji) {
  let result;
  try {
    result = await api('react', { chat: C.cur, id, emoji });
  } catch (e) {
    toast(e.message, true);
    return;
  }
  C.rxPop = id;
  setTimeout(() => {
    if (C.rxPop === id) C.rxPop = null;
  }, POP_MS);
  const failed = reactErrors(result?.errors);
  if (failed) toast(R.CV_REACT_FAILED + failed, true);
  await refresh().catch((e) => toast(e.message, true));
}
