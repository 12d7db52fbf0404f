// Own stickers and GIFs: the list, adding a picture, sending one.
import { toast } from '../../../components/toast/toast.js';
import { api } from '../../../lib/api.js';
import * as R from '../../../strings/ru.js';
import { C } from '../chat_state.js';
import { base64Of } from './media.js';
import { sendFile } from './send.js';
import { fitSide, STK_MAX, stickerName } from './tables.js';

export const stkHooks = {
  // The emoji panel redraws itself when open.
  changed: () => {},
  closePanel: () => {},
};

const entry = (s) => s && typeof s.id === 'string' && (s.kind === 'gif' || s.kind === 'stk') && typeof s.m === 'string';

export async function loadMyStk() {
  try {
    const r = await api('my_stk', {});
    C.MYSTK = Array.isArray(r?.list) ? r.list.filter(entry).map((s) => ({ id: s.id, kind: s.kind, m: s.m })) : (C.MYSTK ?? []);
  } catch {
    C.MYSTK = C.MYSTK ?? [];
  }
  return C.MYSTK;
}

// At most 512 px on the longer side, kept transparent; typed by what the encoder really gave
// (an engine without WEBP output hands back PNG).
async function decode(file) {
  if (typeof createImageBitmap === 'function') return createImageBitmap(file);
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return img;
  } finally {
    URL.revokeObjectURL(url);
  }
}

async function shrink(file) {
  let bmp;
  try {
    bmp = await decode(file);
  } catch {
    return null;
  }
  const { w, h } = fitSide(bmp.naturalWidth || bmp.width, bmp.naturalHeight || bmp.height);
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d');
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(bmp, 0, 0, w, h);
  bmp.close?.();
  return new Promise((resolve) => canvas.toBlob((b) => resolve(b), 'image/webp', 0.92));
}

export async function addMyStk(file, kind) {
  const type = String(file?.type ?? '').toLowerCase();
  if (!type.startsWith('image/') || type.includes('svg')) {
    toast(R.CM_NEED_PIC, true);
    return false;
  }
  const pic = type === 'image/gif' ? file : await shrink(file);
  if (!pic) {
    toast(R.CM_BAD_PIC, true);
    return false;
  }
  if (pic.size > STK_MAX) {
    toast(R.CM_STK_BIG, true);
    return false;
  }
  const k = kind === 'gif' ? 'gif' : 'stk';
  try {
    await api('my_stk_add', { kind: k, mime: pic.type || type, data: await base64Of(pic) });
  } catch (e) {
    toast(String(e?.message ?? e), true);
    return false;
  }
  await loadMyStk();
  stkHooks.changed();
  toast(k === 'gif' ? R.CM_GIF_ADDED : R.CM_STK_ADDED);
  return true;
}

// The sticker's bytes through its lazy link: a link not yet fetched is a placeholder naming its
// key, which the page API resolves to the real address.
async function stkBlob(id) {
  let url = window.__kf?.stk?.(id) ?? '';
  const mark = url.indexOf('#kf=');
  if (mark >= 0) url = await window.__kf.retry(url.slice(mark + 4));
  const res = await fetch(url);
  if (!res.ok) throw new Error(res.statusText);
  return res.blob();
}

export async function sendMyStk(s) {
  let blob;
  try {
    blob = await stkBlob(s.id);
  } catch (e) {
    toast(String(e?.message ?? e), true);
    return;
  }
  const file = new File([blob], stickerName(s.kind, s.m), { type: s.m });
  stkHooks.closePanel();
  await sendFile(file, s.kind === 'gif' ? { gif: 1 } : { stk: 1 });
}
