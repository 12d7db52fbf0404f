// The rules of the chat view that need no page: which text is drawn as big emoji, which file
// names warn before a download, Russian plural forms, and the arithmetic of the rendered window.

// A window step, and the most rows the list keeps in the page at once.
export const PAGE = 50;
export const MAX_ROWS = 200;

// Emoji material: pictographs, the emoji presentation selector, the joiner, skin tones, flag
// letters and the keycap mark.
const PICT = /\p{Extended_Pictographic}/u;
const isMaterial = (cp) =>
  PICT.test(String.fromCodePoint(cp)) || cp === 0xfe0f || cp === 0x200d || (cp >= 0x1f3fb && cp <= 0x1f3ff) ||
  (cp >= 0x1f1e6 && cp <= 0x1f1ff) || cp === 0x20e3;

// At most two code points, each of them emoji material, at least one a pictograph.
export function isBigEmoji(text) {
  const points = Array.from(String(text ?? ''), (c) => c.codePointAt(0));
  if (points.length === 0 || points.length > 2) return false;
  return points.every(isMaterial) && points.some((cp) => PICT.test(String.fromCodePoint(cp)));
}

export const bigEmojiMsg = (m) => !m.f && !m.del && !m.re && !m.sys && isBigEmoji(m.text);

export const DL_RISK = new Set(
  ('exe msi bat cmd com scr pif vbs vbe js jse wsf wsh ps1 psm1 hta lnk reg jar dll cpl msc apk rar zip 7z iso ' +
    'img vhd docm xlsm pptm html htm svg url chm inf cab msix appx').split(' '),
);
const ARCHIVES = new Set(['rar', 'zip', '7z']);
export const SMALL_ARCHIVE = 65_536;

// Control characters, zero-width and direction marks, and the byte-order mark: a name could hide
// its real extension behind them ("a.exe" shown as "a.txt" by a right-to-left override).
// eslint-disable-next-line no-control-regex -- removing control characters is the point
const HIDDEN = /[\u0000-\u001f\u007f-\u009f\u061c\u200b-\u200f\u202a-\u202e\u2060-\u206f\ufeff]/g;

// The file name as it is shown, classified and saved: hidden characters removed, trailing dots
// and blanks cut (the system drops them, so "a.exe." is "a.exe").
export function cleanFileName(name) {
  return String(name ?? '').replace(HIDDEN, '').replace(/[\s.]+$/u, '');
}

// The last extension in lower case, "" when the name has none.
export function extOf(name) {
  const clean = cleanFileName(name);
  const dot = clean.lastIndexOf('.');
  return dot < 0 ? '' : clean.slice(dot + 1).toLowerCase();
}

// A listed extension, or one that is not plain letters and digits, is risky.
export function isRisky(name) {
  const ext = extOf(name);
  if (ext === '') return false;
  return DL_RISK.has(ext) || !/^[a-z0-9]{1,10}$/.test(ext);
}

export const smallArchive = (name, size) => ARCHIVES.has(extOf(name)) && Number(size) < SMALL_ARCHIVE;

// forms: [one, few, many].
export function plural(n, forms) {
  const a = Math.abs(n) % 100;
  const b = a % 10;
  if (b === 1 && a !== 11) return forms[0];
  if (b >= 2 && b <= 4 && (a < 12 || a > 14)) return forms[1];
  return forms[2];
}

// The rendered window of a history: [start, end) as indexes. `firstId` null starts at 0, an id
// not found at the last PAGE; `lastId` null ends at the newest.
export function windowOf(hist, firstId, lastId) {
  let start = 0;
  if (firstId !== null && firstId !== undefined) {
    const i = hist.findIndex((m) => m.id === firstId);
    start = i < 0 ? Math.max(0, hist.length - PAGE) : i;
  }
  let end = hist.length;
  if (lastId !== null && lastId !== undefined) {
    const j = hist.findIndex((m) => m.id === lastId);
    if (j >= start) end = j + 1;
  }
  return [start, end];
}

const idAt = (hist, i) => (i <= 0 ? null : hist[i].id);

// The first window of a freshly opened chat.
export const openFirstId = (hist) => (hist.length > PAGE ? hist[hist.length - PAGE].id : null);

// One step upwards: the new first id, and the last id that keeps at most MAX_ROWS in the page.
export function stepUp(hist, firstId, lastId) {
  const [start, end] = windowOf(hist, firstId, lastId);
  const nstart = Math.max(0, start - PAGE);
  const nend = Math.min(end, nstart + MAX_ROWS);
  return { firstId: idAt(hist, nstart), lastId: nend >= hist.length ? null : hist[nend - 1].id };
}

// One step downwards, back towards the newest, dropping rows at the top past MAX_ROWS.
export function stepDown(hist, firstId, lastId) {
  const [start, end] = windowOf(hist, firstId, lastId);
  const nend = Math.min(hist.length, end + PAGE);
  const nstart = Math.max(start, nend - MAX_ROWS);
  return { firstId: idAt(hist, nstart), lastId: nend >= hist.length ? null : hist[nend - 1].id };
}

// A window that shows the message of index i: from 10 before it, as far down as MAX_ROWS allows.
export function windowAround(hist, i) {
  const start = Math.max(0, i - 10);
  const end = Math.min(hist.length, Math.max(start + MAX_ROWS, i + 1));
  return { firstId: idAt(hist, start), lastId: end >= hist.length ? null : hist[end - 1].id };
}

const LINK = /https?:\/\/[^\s<]+/g;

// Every http or https address in the texts of a history, oldest first, with its message.
export function linksOf(hist) {
  const out = [];
  for (const m of hist) {
    if (m.sys || m.del || !m.text) continue;
    for (const [url] of String(m.text).matchAll(LINK)) out.push({ url: url.replace(/["'>]+$/, ''), m });
  }
  return out;
}

// What a message's file is, for the list, the counters and the card.
export function fileKind(f) {
  if (!f) return '';
  const mime = String(f.m ?? '').toLowerCase();
  if (f.vm) return 'vnote';
  if (mime.startsWith('image/')) {
    if (f.stk) return 'sticker';
    if (f.gif) return 'gif';
    return 'image';
  }
  if (mime.startsWith('audio/')) return 'audio';
  if (mime.startsWith('video/')) return 'video';
  return 'file';
}

// Counters of the profile card: images, videos, other files, links, voice messages.
export function mediaCounts(hist) {
  const n = { image: 0, video: 0, file: 0, link: linksOf(hist).length, audio: 0 };
  for (const m of hist) {
    if (m.del || !m.f) continue;
    const k = fileKind(m.f);
    if (k === 'image' || k === 'gif' || k === 'sticker') n.image++;
    else if (k === 'video' || k === 'vnote') n.video++;
    else if (k === 'audio') n.audio++;
    else n.file++;
  }
  return n;
}

// Owner first, then oneself, then the server's order.
export function memberOrder(members, owner, me) {
  const list = Array.isArray(members) ? members.map(String) : [];
  const rest = list.filter((n) => n !== owner && n !== me);
  return [...(list.includes(owner) ? [owner] : []), ...(list.includes(me) && me !== owner ? [me] : []), ...rest];
}

const MARGIN = 8;

// Where a menu of (w, h) goes for a pointer at (x, y), all in page pixels of zoom z.
export function placeMenu(x, y, w, hgt, width, height, z = 1) {
  return {
    left: Math.max(MARGIN, Math.min(x / z, width / z - w - MARGIN)),
    top: Math.max(MARGIN, Math.min(y / z, height / z - hgt - MARGIN)),
  };
}
