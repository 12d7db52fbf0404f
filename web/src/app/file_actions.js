// The controller's entries for files and pictures: the decrypted parts of a message's file, the
// pictures of profiles and groups, and a large file streamed from disk into a message. The page
// API reaches the binary ones directly; URLs of decrypted pictures live only as long as the login.
import { b64decode } from '../core/bytes.js';
import { UserError, errorText, errorTexts, textOf } from './error_text.js';
import { DEFAULT_FILE_NAME, quoteOf } from './chat_actions.js';
import { rebuildFile } from './engine_receiving.js';
import { isRecord } from '../core/history.js';
import { gifShrink } from './gif_shrink.js';

export const NO_FILE = 'Файла нет.';
export const BAD_REF = 'bad_ref';
export const GROUP_PICTURE_TOO_BIG = 'Картинка слишком большая (до 8 МБ).';
export const FILE_CHANGED = 'Файл изменился во время отправки.';

export const GROUP_PICTURE_MAX = 8_388_608;
const GROUP_TYPES = new Set(['image/png', 'image/jpeg', 'image/webp', 'image/gif']);
const GIF = 'image/gif';
const DEFAULT_MIME = 'application/octet-stream';
const PICTURE_REF = /^(?:gif|img):[A-Za-z0-9_-]{16,32}\.[A-Za-z0-9+/]{43}=$/;
// The fields a caller may add to a file's descriptor; everything else is the sender's own.
const OPTIONAL_FIELDS = ['d', 'vm', 'stk', 'gif', 'th', 'w', 'h'];

// A file that is not there, or not any more: trying again cannot help.
export class MissingFile extends UserError {}

const given = (v) => v !== null && v !== undefined;

// The optional descriptor fields within the limits a receiver applies to them.
export function descriptorExtras(extra) {
  if (!isRecord(extra)) return undefined;
  const rebuilt = rebuildFile({ ...extra, b: '', k: '', s: 0 });
  const out = {};
  for (const field of OPTIONAL_FIELDS) if (rebuilt && Object.hasOwn(rebuilt, field)) out[field] = rebuilt[field];
  return Object.keys(out).length > 0 ? out : undefined;
}

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  throw new UserError(NO_FILE);
}

// Every failure as the user's sentence.
async function asUserError(run) {
  try {
    return await run();
  } catch (e) {
    if (e instanceof UserError) throw e;
    throw new UserError(errorText(e));
  }
}

async function groupImg(ctl, { data, mime }) {
  const engine = ctl.need();
  const type = GROUP_TYPES.has(mime) ? mime : 'image/jpeg';
  const bytes = b64decode(textOf(data ?? ''));
  if (bytes.length === 0 || bytes.length > GROUP_PICTURE_MAX) throw new UserError(GROUP_PICTURE_TOO_BIG);
  return { ref: await engine.uploadKept(bytes, type === GIF ? 'group.gif' : 'group.jpg', type) };
}

export const FILE_METHODS = {
  async fileParts(chat, id, progress) {
    const engine = this.need();
    const rec = typeof chat === 'string' && typeof id === 'string' ? engine.find(chat, id) : undefined;
    if (!rec || !isRecord(rec.f)) throw new MissingFile(NO_FILE);
    return { f: rec.f, parts: await engine.downloadParts(rec.f, progress) };
  },

  gifUpload(bytes) {
    return asUserError(async () => {
      const f = await this.need().upload(asBytes(bytes), 'profile.gif', GIF);
      return `gif:${f.b}.${f.k}`;
    });
  },

  async gifBytes(ref) {
    const engine = this.need();
    if (typeof ref !== 'string' || !PICTURE_REF.test(ref)) throw new UserError(BAD_REF);
    const [b, k] = ref.slice(4).split('.');
    return engine.download({ b, k });
  },

  // The file is read one slice at a time as the upload asks for it; a slice that comes back
  // shorter than asked means the file changed on disk, and nothing half-right is sent.
  sendBig(chat, file, options, progress) {
    return asUserError(async () => {
      const engine = this.need();
      const opts = isRecord(options) ? options : {};
      const key = textOf(chat ?? '');
      const re = given(opts.re) ? quoteOf(engine, key, opts.re) : undefined;
      const size = Number(file?.size);
      if (!Number.isSafeInteger(size) || size < 0 || typeof file.slice !== 'function') throw new UserError(NO_FILE);
      const reader = async (at, length) => {
        const bytes = new Uint8Array(await file.slice(at, at + length).arrayBuffer());
        if (bytes.length !== length) throw new UserError(FILE_CHANGED);
        return bytes;
      };
      const name = typeof file.name === 'string' && file.name !== '' ? file.name : DEFAULT_FILE_NAME;
      const type = typeof file.type === 'string' && file.type !== '' ? file.type : DEFAULT_MIME;
      const report = typeof progress === 'function' ? progress : undefined;
      const f = await engine.uploadStream(size, reader, name, type, descriptorExtras(opts.extra), report);
      const [msg, errors] = await engine.sendMessage(key, given(opts.text) ? textOf(opts.text) : '', { re, file: f });
      await engine.setMeta(key, { draft: '' });
      return { msg, errors: errorTexts(errors) };
    });
  },
};

// Object URLs of animated pictures, one promise per reference; a failed one is dropped so the
// next call tries again. The end of a login revokes them all, and a fetch still running then
// makes none.
export function publishFilePageApi(pageApi, controller, win) {
  const fresh = () => ({ promises: new Map(), urls: new Set() });
  let state = fresh();
  controller.onLoginEnd(() => {
    const old = state;
    state = fresh();
    for (const url of old.urls) win.URL.revokeObjectURL(url);
  });
  pageApi.gifUpload = (bytes) => controller.gifUpload(bytes);
  pageApi.gifShrink = (file, width, height, maxBytes) => gifShrink(file, width, height, maxBytes);
  pageApi.sendBig = (chat, file, opts, progress) => controller.sendBig(chat, file, opts, progress);
  pageApi.gifUrl = (ref) => {
    const mine = state;
    if (mine.promises.has(ref)) return mine.promises.get(ref);
    const pending = controller.gifBytes(ref).then((bytes) => {
      if (state !== mine) throw new MissingFile(NO_FILE);
      const url = win.URL.createObjectURL(new win.Blob([bytes], { type: GIF }));
      mine.urls.add(url);
      return url;
    });
    mine.promises.set(ref, pending);
    pending.catch(() => {
      if (mine.promises.get(ref) === pending) mine.promises.delete(ref);
    });
    return pending;
  };
}

export const FILE_ACTIONS = [['group_img', groupImg]];
