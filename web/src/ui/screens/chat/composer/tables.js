// The composer's fixed tables and the small rules that need no page: emoji lists, the recorder
// formats the engine can make, the names files get from what was really recorded, titles and limits.
import * as R from '../../../strings/ru.js';

export const MIB = 1_048_576;
export const SMALL_MAX = 2 * MIB;
export const FILE_MAX = 4096 * MIB;
export const CAPTION_MAX = 4000;
export const VOICE_MIN_S = 0.7;
export const VNOTE_MIN_S = 1;
export const VNOTE_MAX_S = 60;
export const STK_MAX = 8 * MIB;
export const STK_SIDE = 512;
export const THUMB_MAX = 24_000;
export const RECENT_KEY = 'recEmo';
export const RECENT_MAX = 24;
export const INPUT_MAX_PX = 140;
export const BAR_QUOTE = 80;

// Video-note filters: key, button label, drawing filter.
export const VFX = [
  ['none', 'Обычный', 'none'],
  ['warm', 'Тёплый', 'saturate(1.25) sepia(.22) contrast(1.05)'],
  ['mono', 'Ч/Б', 'grayscale(1) contrast(1.15)'],
  ['neon', 'Неон', 'saturate(1.6) contrast(1.15)'],
  ['film', 'Кино', 'contrast(1.25) saturate(.85) brightness(.95)'],
];

export const STK = ['🔥', '😎', '👾', '🚀', '🎮', '⚡', '🤝', '🛰️'];

export const EMCATS = [
  ['😀', 'Смайлы', '😀😁😂😃😄😅😆😇😈😉😊😋😌😍😎😏😐😑😒😓😔😕😖😗😘😙😚😛😜😝😞😟😠😡😢😣😤😥😦😧😨😩😪😫😬😭😮😯😰😱😲😳😴😵😶😷😸😹😺😻😼😽😾😿🙀🙁🙂🙃🙄🙅🙆🙇🙈🙉🙊🙋🙌🙍🙎🙏🤐🤑🤒🤓🤔🤕🤖🤗🤘🤙🤚🤛🤜🤝🤞🤟🤠🤡🤢🤣🤤🤥🤦🤧🤨🤩🤪🤫🤬🤭🤮🤯🥰🥱🥲🥳🥴🥵🥶🥷🥸🥹🥺🧐💩👻💀👽👾'],
  ['👍', 'Жесты', '👍👎👊✊️🤛🤜👏🙌👐🤝🙏✌️🤞🤟🤘👌🤏👈👉👆👇☝️✋️🤚🖖👋🤙💪🦾🖕✍️🤳💅👁👀🧠👄👅👦👧👨👩🧑🧒🧓🧔👶👴👵👮👷🎅🤶🦸🦹🧙🧚🧛🧞'],
  ['🐱', 'Животные', '🐀🐁🐂🐃🐄🐅🐆🐇🐈🐉🐊🐋🐌🐍🐎🐏🐐🐑🐒🐓🐔🐕🐖🐗🐘🐙🐚🐛🐜🐝🐞🐟🐠🐡🐢🐣🐤🐥🐦🐧🐨🐩🐪🐫🐬🐭🐮🐯🐰🐱🐲🐳🐴🐵🐶🐷🐸🐹🐺🐻🐼🐽🐾🦀🦁🦂🦃🦄🦅🦆🦇🦈🦉🦊🦋🦌🦍🦎🦏🦐🦑🦒🦓🦔🦕🦖🦗🦘🦙🦚🦛🦜🦝🦞🦟🦠🦡🦢🦣🦤🦥🦦🦧🦨🦩🦪🦫🦬🦭🦮🌱🌲🌳🌴🌵🌶🌷🌸🌹🌺🌻🌼🌽🌾🌿🍀🍁🍂🍃🍄💐☀️🌤⛅️☁️🌧⛈️❄️⛄️🌈🌊🌙⭐️🌟✨️⚡️🔥'],
  ['🍕', 'Еда', '🍅🍆🍇🍈🍉🍊🍋🍌🍍🍎🍏🍐🍑🍒🍓🍔🍕🍖🍗🍘🍙🍚🍛🍜🍝🍞🍟🍠🍡🍢🍣🍤🍥🍦🍧🍨🍩🍪🍫🍬🍭🍮🍯🍰🍱🍲🍳🍴🍵🍶🍷🍸🍹🍺🍻🍼🍽🍾🍿🥐🥑🥒🥓🥔🥕🥖🥗🥘🥙🥚🥛🥜🥝🥞🥟🥠🥡🥢🥣🥤🥥🥦🥧🥨🥩🥪🥫🥬🥭🥮🥯☕️'],
  ['⚽', 'Активности', '⚽️⚾️🏀🏈🏉🎾🎳🏒🏓🥊🥋🎯🎮🎲🎰🎨🎭🎬🎤🎧🎵🎶🎸🎹🎺🎻🥁🏆🥇🥈🥉🏅🚀🚁🚂🚃🚄🚅🚆🚇🚈🚉🚊🚋🚌🚍🚎🚏🚐🚑🚒🚓🚔🚕🚖🚗🚘🚙🚚🚛🚜🚝🚞🚟🚠🚡🚢🚣🚤🚲✈️🏠🏢🏰🗼🗽🌍'],
  ['💡', 'Предметы', '📱💻🖥⌨️📷📹📺📻💡🔋🔌💰💳📦📧📩📝📖📚📌📎✂️🔒🔓🔑🔨🔧🛠🛡🔮💎🎁🎈🎉🎊🎀⌚️⏰️⏳️📢🔔🔕🔍🔎🚬💣'],
  ['❤️', 'Символы', '❤️🧡💛💚💙💜🖤🤍🤎💔❣️💕💞💓💗💖💘💝💯💢💥💫💦💨💤✅️❌️✔️✖️❗️❓️‼️⚠️🚫⭕️🔞♻️💬💭🗨🔴🟠🟡🟢🔵🟣⚫️⚪️➕️➖️➡️⬅️⬆️⬇️🔁🔄🔝🆗🆕🆙🆒'],
];

// One button per code point: the table's own variation selectors go, and every code point of the
// older planes gets one back so it draws as a colour emoji.
export function emojiItems(text) {
  return Array.from(String(text).replaceAll('\uFE0F', ''), (cp) => (cp.codePointAt(0) < 0x1f000 ? `${cp}\uFE0F` : cp));
}

export function parseRecent(text) {
  try {
    const list = JSON.parse(text);
    return Array.isArray(list) ? list.filter((e) => typeof e === 'string' && e !== '').slice(0, RECENT_MAX) : [];
  } catch {
    return [];
  }
}

export const pushRecent = (list, emoji) => [emoji, ...list.filter((e) => e !== emoji)].slice(0, RECENT_MAX);

// The first format the recorder can make; '' leaves the choice to the recorder.
export const VOICE_TYPES = ['audio/webm;codecs=opus', 'audio/mp4;codecs=opus', 'audio/mp4'];
export const VNOTE_TYPES = ['video/webm;codecs=vp9,opus', 'video/webm;codecs=vp8,opus', 'video/webm', 'video/mp4'];

export function pickType(list, supported) {
  for (const type of list) {
    try {
      if (supported(type)) return type;
    } catch {
      // a probe that throws counts as no
    }
  }
  return '';
}

const bare = (type) => String(type ?? '').split(';')[0].trim().toLowerCase();

// Named and typed by what the recorder really made, whatever was asked of it.
export function voiceFile(type) {
  const t = bare(type);
  if (t.includes('ogg')) return { name: `${R.CM_VOICE_NAME}.ogg`, type: t };
  if (t.includes('mp4') || t.includes('m4a') || t.includes('aac')) return { name: `${R.CM_VOICE_NAME}.m4a`, type: 'audio/mp4' };
  return { name: `${R.CM_VOICE_NAME}.webm`, type: t.startsWith('audio/') ? t : 'audio/webm' };
}

export function vnoteFile(type) {
  if (bare(type).includes('mp4')) return { name: `${R.CM_CAPSULE}.mp4`, type: 'video/mp4' };
  return { name: `${R.CM_CAPSULE}.webm`, type: 'video/webm' };
}

// The name an own sticker is sent under, from the type it was stored with.
export function stickerName(kind, mime) {
  if (kind === 'gif') return 'animation.gif';
  const sub = bare(mime).split('/')[1]?.split('+')[0];
  return `sticker.${sub || 'webp'}`;
}

export const isPicture = (f) => bare(f?.type).startsWith('image/') && !bare(f?.type).includes('svg');
export const isVideo = (f) => bare(f?.type).startsWith('video/');
export const isMedia = (f) => isPicture(f) || isVideo(f);

export function confirmTitle(files, asFiles) {
  const n = files.length;
  if (!asFiles && n > 0 && files.every(isPicture)) return R.cmPhotos(n);
  if (!asFiles && n > 0 && files.every(isVideo)) return R.cmVideos(n);
  return R.cmFiles(n);
}

// What the dialog sends: pictures and videos re-typed as plain files when asked, the trimmed
// caption with the last file only.
export function sendPlan(files, asFiles, caption) {
  const text = String(caption ?? '').trim().slice(0, CAPTION_MAX);
  return files.map((file, i) => ({
    file: asFiles && isMedia(file) ? new File([file], file.name, { type: 'application/octet-stream', lastModified: file.lastModified }) : file,
    caption: i === files.length - 1 ? text : '',
  }));
}

export const bigFile = (size) => size > SMALL_MAX;
export const tooBig = (size) => size > FILE_MAX;

// The card's line for a progress fraction.
export function upPercent(p) {
  const pct = Math.min(100, Math.max(0, Math.floor(Number(p) * 100) || 0));
  return { pct, text: pct >= 100 ? R.CM_ALMOST : `${pct}%` };
}

const KEY_CHANGED = /^У «(.+?)» изменился ключ/;
export const keyChangedName = (text) => KEY_CHANGED.exec(String(text ?? ''))?.[1] ?? null;

// The own message Up arrow edits: the newest with text that is no system line, not deleted, not
// forwarded and has no file.
export function lastEditable(hist, me) {
  for (let i = hist.length - 1; i >= 0; i--) {
    const m = hist[i];
    if (m?.from === me && !m.sys && !m.del && !m.f && !m.fw && typeof m.text === 'string' && m.text !== '') return m;
  }
  return null;
}

// Seek point of a video preview, and the frame's size.
export const seekPoint = (duration) => (Number.isFinite(duration) && duration > 0 ? Math.min(0.5, duration / 3) : 0.5);
export function frameSize(vw, vh) {
  const h = vw > 0 && vh > 0 ? Math.max(1, Math.round((320 * vh) / vw)) : 180;
  return { w: 320, h };
}

// A picture scaled so its longer side is at most `side`, never enlarged.
export function fitSide(w, h, side = STK_SIDE) {
  const k = Math.min(1, side / Math.max(w, h, 1));
  return { w: Math.max(1, Math.round(w * k)), h: Math.max(1, Math.round(h * k)) };
}

// Enter sends unless Shift is held; with the Enter preference off only Ctrl (or Cmd) + Enter does.
export function sendsOnEnter(e, enter) {
  if (e.key !== 'Enter' || e.isComposing) return false;
  return enter ? !e.shiftKey : Boolean(e.ctrlKey || e.metaKey);
}
