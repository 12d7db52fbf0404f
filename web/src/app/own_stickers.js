// The account's own stickers and GIFs, kept on this device only: an index file and one data file
// per picture in "<account>/stickers/", the bytes sealed by the operating system's per-user data
// protection. Neither the vault nor the server knows of them.
import { b64decode } from '../core/bytes.js';
import { UserError, randomHex, textOf } from './error_text.js';
import { MissingFile } from './file_actions.js';

export const NEED_PICTURE = 'Нужна картинка: PNG, WEBP, JPG или GIF.';
export const STICKER_TOO_BIG = 'Слишком большой файл: до 8 МБ.';
export const TOO_MANY_STICKERS = 'Уже 1000 штук: удали лишние.';
export const NO_SUCH_STICKER = 'Нет такого стикера.';

export const STICKER_BYTES_MAX = 8_388_608;
export const STICKERS_PER_KIND = 1000;
const ID_BYTES = 8;

// The picture types taken, each with the bytes its files begin with (null: any byte).
const SIGNATURES = new Map([
  ['image/png', [[0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]]],
  ['image/jpeg', [[0xff, 0xd8, 0xff]]],
  ['image/gif', [[0x47, 0x49, 0x46, 0x38, 0x37, 0x61], [0x47, 0x49, 0x46, 0x38, 0x39, 0x61]]],
  ['image/webp', [[0x52, 0x49, 0x46, 0x46, null, null, null, null, 0x57, 0x45, 0x42, 0x50]]],
]);

const startsWith = (bytes, sig) => bytes.length >= sig.length && sig.every((b, i) => b === null || bytes[i] === b);
const isPicture = (bytes) => [...SIGNATURES.values()].some((sigs) => sigs.some((sig) => startsWith(bytes, sig)));

const STANDARD_B64 = /^[A-Za-z0-9+/]*={0,2}$/;

function pictureBytes(data) {
  if (typeof data !== 'string' || !STANDARD_B64.test(data) || data.length % 4 !== 0) throw new UserError(NEED_PICTURE);
  try {
    return b64decode(data);
  } catch {
    throw new UserError(NEED_PICTURE);
  }
}

const hexOnly = (id) => textOf(id ?? '').replace(/[^0-9a-f]/g, '');
const stickerDir = (ctl) => `${ctl.userDir(ctl.need().name)}/stickers`;

async function readIndex(ctl, dir) {
  const list = await ctl.readJson(`${dir}/index.json`);
  return Array.isArray(list) ? list : [];
}

// Changes of the index run one at a time, each on the index as it is on disk then, so two at
// once never write over each other.
function changeIndex(ctl, change) {
  const turn = (ctl.stickerTurn ?? Promise.resolve()).then(change);
  ctl.stickerTurn = turn.catch(() => {});
  return turn;
}

async function myStk(ctl) {
  return { list: await readIndex(ctl, stickerDir(ctl)) };
}

async function myStkAdd(ctl, { kind, mime, data }) {
  const dir = stickerDir(ctl);
  const which = kind === 'gif' ? 'gif' : 'stk';
  const type = typeof mime === 'string' ? mime.toLowerCase() : '';
  if (!SIGNATURES.has(type)) throw new UserError(NEED_PICTURE);
  const bytes = pictureBytes(data);
  if (bytes.length > STICKER_BYTES_MAX) throw new UserError(STICKER_TOO_BIG);
  if (!isPicture(bytes)) throw new UserError(NEED_PICTURE);
  return changeIndex(ctl, async () => {
    const list = await readIndex(ctl, dir);
    if (list.filter((e) => e?.kind === which).length >= STICKERS_PER_KIND) throw new UserError(TOO_MANY_STICKERS);
    const id = randomHex(ID_BYTES);
    // The data file first: a failed protection leaves the index as it was.
    await ctl.host.writeBytes(`${dir}/${id}.bin`, await ctl.host.protect(bytes));
    try {
      await ctl.writeJson(`${dir}/index.json`, [{ id, kind: which, m: type }, ...list]);
    } catch (e) {
      await ctl.host.remove(`${dir}/${id}.bin`).catch(() => {});
      throw e;
    }
    return { id };
  });
}

async function myStkDel(ctl, { id }) {
  const dir = stickerDir(ctl);
  const clean = hexOnly(id);
  await changeIndex(ctl, async () => {
    const list = await readIndex(ctl, dir);
    await ctl.writeJson(`${dir}/index.json`, list.filter((e) => e?.id !== clean));
    if (clean) await ctl.host.remove(`${dir}/${clean}.bin`);
  });
  return {};
}

export const STICKER_METHODS = {
  // Only an id the index lists, and only its hex digits make the file's name.
  async stkBytes(id) {
    const dir = stickerDir(this);
    const entry = typeof id === 'string' ? (await readIndex(this, dir)).find((e) => e?.id === id) : undefined;
    const sealed = entry ? await this.host.readBytes(`${dir}/${hexOnly(id)}.bin`) : null;
    if (!sealed) throw new MissingFile(NO_SUCH_STICKER);
    return { mime: textOf(entry.m ?? ''), data: await this.host.unprotect(sealed) };
  },
};

export const STICKER_ACTIONS = [
  ['my_stk', myStk],
  ['my_stk_add', myStkAdd],
  ['my_stk_del', myStkDel],
];
