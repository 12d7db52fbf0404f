// Saving a message's file into the Downloads folder and showing it there: the file is written
// part by part as it is decrypted, and where it went is remembered per message, so that asking
// again only shows it.
import { UserError, cleanText, errorText } from './error_text.js';

export const NO_FILE = 'Файла нет.';
export const DEFAULT_NAME = 'файл';
// One native call carries at most this much; a bigger part goes in several.
export const SLICE = 4_194_304;
const NAME_MAX = 150;

export const rememberedKey = (chat, id) => `dl:${chat}:${id}`;

function remembered(storage, key) {
  try {
    const path = storage?.getItem(key);
    return typeof path === 'string' ? path : '';
  } catch {
    return '';
  }
}

// The message's file: the account, the message and its descriptor must all be there.
function messageFile(ctl, chat, id) {
  const engine = ctl.need();
  const f = engine.find(chat, id)?.f;
  if (f === null || typeof f !== 'object') throw new UserError(NO_FILE);
  return { engine, f };
}

// Invisible and direction characters would let a name pretend to be another.
// Trailing dots and blanks are dropped by the system, so "a.exe." would land as "a.exe".
const fileName = (n) => cleanText(typeof n === 'string' ? n : '', NAME_MAX).replace(/[\s.]+$/u, '') || DEFAULT_NAME;

const appendAll = async (ctl, path, bytes) => {
  for (let at = 0; at < bytes.length; at += SLICE) await ctl.host.dlAppend(path, bytes.subarray(at, at + SLICE));
};

// Bytes the page made itself (a picture it drew), saved under a new name and shown.
export async function saveBytes(ctl, name, bytes) {
  if (!(bytes instanceof Uint8Array)) throw new UserError(NO_FILE);
  const path = await ctl.host.dlBegin(fileName(name));
  await appendAll(ctl, path, bytes);
  await ctl.host.dlReveal(path);
  return { path, again: false };
}

export async function saveReveal(ctl, storage, chat, id) {
  const key = rememberedKey(chat, id);
  const saved = remembered(storage, key);
  if (saved && (await ctl.host.dlExists(saved)) === true) {
    await ctl.host.dlReveal(saved);
    return { path: saved, again: true };
  }
  const { engine, f } = messageFile(ctl, chat, id);
  const name = fileName(f.n);
  // Begun at the first decrypted part: a download that fails before it leaves no file.
  let path = null;
  const begin = async () => {
    path ??= await ctl.host.dlBegin(name);
    return path;
  };
  await engine.downloadParts(f, null, async (part) => {
    await begin();
    await appendAll(ctl, path, part);
  });
  await begin();
  try {
    storage?.setItem(key, path);
  } catch {
    // Not remembered: the next request saves it again.
  }
  await ctl.host.dlReveal(path);
  return { path, again: false };
}

// The page API's member: (chat, id) for a message's file, ({name, bytes}) for the page's own
// bytes; failures arrive as the user's text.
export function publishSaveReveal(pageApi, controller, storage) {
  pageApi.saveReveal = (chat, id) =>
    (chat !== null && typeof chat === 'object' ? saveBytes(controller, chat.name, chat.bytes) : saveReveal(controller, storage, chat, id)).catch((failure) => {
      throw new Error(errorText(failure));
    });
}
