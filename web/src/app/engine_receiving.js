// Pushed messages: the incoming worker, the checks and opening of each envelope, the payload
// rules, typing and support notices, held messages and the replay memory.
import { unixNow } from '../core/bytes.js';
import { openEnvelope } from '../core/envelope.js';
import { KeyChanged, OpenError, ServerError } from '../core/errors.js';
import { cleanLook } from '../core/group_look.js';
import { dict, isRecord, mergeMeta, randomId } from '../core/history.js';
import { oneLine } from '../core/log_text.js';
import { ack, CLIENT_ERROR_CODES, SUPPORT_ACCOUNT } from '../core/protocol.js';
import { GROUP_MEMBERS_MAX, GROUP_NAME_KEPT } from './engine_groups.js';
import { RECEIPT_IDS } from './engine_sending.js';

export const SEEN_KEPT = 3000;
export const HELD_PER_SENDER = 100;
export const TEXT_KEPT = 8000;
export const REACTION_POINTS = 8;
export const MESSAGE_ID_KEPT = 20;
export const FORWARD_KEPT = 40;
export { GROUP_MEMBERS_MAX, GROUP_NAME_KEPT };
export const LOOKUP_RETRIES = 3;
export const LOOKUP_RETRY_MS = 3000;

const THUMB_MAX = 24000;
const THUMB = /^data:image\/jpeg;base64,[A-Za-z0-9+/]+={0,2}$/;
const SIDE_MAX = 20000;

export const keyChangedText = (sender) =>
  `У ${sender} изменился ключ. Сообщения придут, когда нажмёшь «Доверять».`;
export const staleKeyText = (sender) =>
  `Не удалось открыть сообщение от ${sender}: оно зашифровано старым ключом (так бывает после сброса пароля или входа на другом устройстве). Попроси отправить ещё раз.`;
export const rejectedText = (from) => `Отклонено повреждённое или поддельное сообщение от ${from}`;
export const notGroupMemberText = (sender) => `Отклонено сообщение в группу от ${sender}: он не участник.`;
export const refusedGroupText = (sender) => `Отклонено сообщение от ${sender}: он не участник группы.`;
export const foreignEditText = (sender) => `${sender} попытался изменить чужое сообщение — отклонено.`;

// What became of one pushed message.
const Outcome = Object.freeze({
  ACK: 'ack',         // nothing changed: acknowledge at once
  SAVE: 'save',       // acknowledge once the change is on disk
  NETWORK: 'network', // leave it unacknowledged: the server delivers it again
});

// "As text": missing is empty, a nested value is not text at all.
function asText(v) {
  if (v === undefined || v === null) return '';
  if (typeof v === 'object') return '';
  return String(v);
}

const cut = (v, n) => asText(v).slice(0, n);
const has = (o, key) => isRecord(o) && Object.hasOwn(o, key);
const errorText = (e) => oneLine(e instanceof Error ? e.message : String(e));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function rebuildReply(re) {
  if (!isRecord(re)) return undefined;
  return { id: cut(re.id, 20), from: cut(re.from, 40), text: cut(re.text, 200) };
}

function finiteNumber(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

export function rebuildFile(f) {
  if (!isRecord(f) || f.b === undefined || f.b === null || f.k === undefined || f.k === null) return undefined;
  const size = finiteNumber(f.s ?? 0);
  if (size === null) return undefined;
  const out = {
    s: Math.trunc(size),
    b: cut(f.b, 40),
    k: cut(f.k, 60),
    n: f.n === undefined || f.n === null ? 'файл' : cut(f.n, 120),
    m: cut(f.m, 80),
  };
  if (f.d !== undefined && f.d !== null && finiteNumber(f.d) !== null) out.d = Number(f.d);
  for (const flag of ['vm', 'stk', 'gif']) if (f[flag]) out[flag] = 1;
  if (Number(f.v) === 2) out.v = 2;
  if (typeof f.th === 'string' && f.th.length <= THUMB_MAX && THUMB.test(f.th)) out.th = f.th;
  for (const side of ['w', 'h']) {
    const n = finiteNumber(f[side]);
    if (n !== null && n > 0 && n < SIDE_MAX) out[side] = Math.round(n);
  }
  return out;
}

// A server code other than "unknown_user" says nothing about the message: try again later.
function lookupMayPass(e) {
  return e instanceof ServerError && e.code !== 'unknown_user' && !CLIENT_ERROR_CODES.includes(e.code);
}

function isNetwork(e) {
  return e instanceof ServerError && (e.code === 'disconnected' || e.code === 'timeout');
}

const sortedMinus = (a, b) => a.filter((x) => !b.includes(x)).sort();

export const receivingMethods = {
  // The worker serves the queue it was started on until that queue is replaced or stopped; what
  // is left in a replaced queue is never acknowledged, so the server delivers it again.
  startWorker() {
    if (this.running && this.workerQueue === this.incoming) return;
    this.running = true;
    this.workerQueue = this.incoming;
    this.workerDone = this.work(this.incoming);
  },

  async work(queue) {
    while (this.running && queue === this.incoming) {
      const item = await queue.get();
      if (item?.t === '__stop' || queue !== this.incoming) break;
      // The acknowledgement waits for the save; the next message need not.
      await this.takeIn(item);
    }
  },

  // The receive steps of one pushed message, to its acknowledgement. Never fails.
  async receive(frame) {
    const { acked } = await this.takeIn(frame);
    await acked;
  },

  // Applies one pushed message; `acked` settles once it is acknowledged (or left unacknowledged);
  // `outcome` says which.
  async takeIn(frame) {
    let outcome;
    try {
      outcome = await this.receiveSteps(frame);
    } catch (e) {
      this.log(`не удалось обработать сообщение от ${oneLine(asText(frame?.from))}: ${errorText(e)}`);
      outcome = Outcome.SAVE;
    }
    return { outcome, acked: this.acknowledge(frame, outcome) };
  },

  async acknowledge(frame, outcome) {
    if (outcome === Outcome.NETWORK) return;
    if (outcome === Outcome.SAVE) {
      try {
        await this.save();
      } catch {
        // The save chain logs the failure; unacknowledged, the message comes again.
        return;
      }
    }
    try {
      await this.conn?.send(ack(frame?.id));
    } catch {
      // A lost acknowledgement only means the message comes again, and the replay memory drops it.
    }
  },

  async receiveSteps(frame) {
    const env = isRecord(frame?.env) ? frame.env : {};
    const nonce = asText(env.nonce);
    if (this.seenBefore(nonce)) return Outcome.ACK;
    const sender = asText(frame?.from);
    if (this.blocked().has(sender)) return Outcome.ACK;
    const direct = `@${sender}`;
    const stranger = !(direct in this.history) && sender !== this.name;

    let keys;
    try {
      keys = await this.lookupForReceipt(sender);
    } catch (e) {
      if (e instanceof KeyChanged) return this.hold(sender, frame);
      if (isNetwork(e) || lookupMayPass(e)) return Outcome.NETWORK;
      return this.reject(sender, e);
    }

    let opened;
    try {
      opened = openEnvelope(this.identity, this.name, env, (name) => (name === sender ? keys.sign_pub : null));
    } catch (e) {
      if (e instanceof OpenError && e.staleKey) {
        this.warn(staleKeyText(sender));
        return Outcome.ACK;
      }
      return this.reject(sender, e);
    }

    this.markSeen(nonce);
    try {
      await this.handle(sender, opened.payload, opened.ts);
    } catch (e) {
      this.log(`не удалось обработать сообщение от ${oneLine(sender)}: ${errorText(e)}`);
      return Outcome.SAVE;
    }
    if (stranger && this.settings.strangers === true && direct in this.history) {
      mergeMeta((this.meta[direct] ??= dict()), { mute: true });
    }
    return Outcome.SAVE;
  },

  async lookupForReceipt(sender) {
    for (let attempt = 0; ; attempt++) {
      try {
        return await this.keysOf(sender);
      } catch (e) {
        if (!lookupMayPass(e) || attempt >= LOOKUP_RETRIES) throw e;
        this.log(`поиск ключей ${oneLine(sender)} не удался (${oneLine(e.code)}), повтор через ${LOOKUP_RETRY_MS} мс`);
        await sleep(LOOKUP_RETRY_MS);
      }
    }
  },

  reject(from, e) {
    this.log(`отклонено сообщение от ${oneLine(from)}: ${errorText(e)}`);
    this.warn(rejectedText(from));
    return Outcome.ACK;
  },

  // Held messages wait in the vault for the user's trust; the 101st and later are dropped.
  hold(sender, frame) {
    const list = this.held.get(sender) ?? [];
    if (list.some((h) => h.id === frame.id)) return Outcome.SAVE;
    if (list.length >= HELD_PER_SENDER) return Outcome.ACK;
    list.push({ t: 'msg', id: frame.id, from: frame.from, env: frame.env });
    this.held.set(sender, list);
    if (list.length === 1) {
      this.warn(keyChangedText(sender));
      this.emit({ ev: 'keychanged', user: sender });
    }
    return Outcome.SAVE;
  },

  // The trust action: the held messages of `user` go through the receive steps again, oldest
  // first. Each leaves the held store in the same save that keeps what it brought, so a crash
  // midway loses none (their acknowledgements went out long ago); one whose lookup fails on the
  // network goes back, and it and the rest wait for the next trust.
  async replayHeld(user) {
    for (const frame of [...(this.held.get(user) ?? [])]) {
      this.releaseHeld(user, frame);
      const { outcome, acked } = await this.takeIn(frame);
      if (outcome === Outcome.NETWORK) {
        this.held.set(user, [frame, ...(this.held.get(user) ?? [])]);
        return;
      }
      await acked;
    }
    await this.save();
  },

  releaseHeld(user, frame) {
    const rest = (this.held.get(user) ?? []).filter((h) => h !== frame);
    if (rest.length) this.held.set(user, rest);
    else this.held.delete(user);
  },

  heldContent() {
    const out = dict();
    for (const [user, list] of this.held) out[user] = list;
    return out;
  },

  takeHeldContent(stored) {
    this.held = new Map();
    for (const [user, list] of Object.entries(dict(stored))) {
      if (Array.isArray(list) && list.length) this.held.set(user, list.slice(0, HELD_PER_SENDER));
    }
  },

  seenBefore(nonce) {
    return this.seen.has(nonce) || (this.settings.seen_n ?? []).includes(nonce);
  },

  markSeen(nonce) {
    this.seen.add(nonce);
    const kept = [...(this.settings.seen_n ?? []), nonce];
    this.settings.seen_n = kept.slice(-SEEN_KEPT);
  },

  // Applies one opened payload; a payload only ever changes what its sender owns. The caller
  // saves.
  async handle(sender, p, ts) {
    if (!isRecord(p)) return;
    switch (p.k) {
      case 'chatdel':
        return this.peerDeletedChat(sender);
      case 'text':
        return this.storeIncoming(`@${sender}`, sender, cut(p.t, TEXT_KEPT), ts, {});
      case 'gleave':
        return this.memberLeft(sender, p.g, ts);
      case 'gtext':
      case 'ginfo':
        return this.groupChange(sender, p, ts);
      default:
        return this.chatPayload(sender, p, ts);
    }
  },

  peerDeletedChat(sender) {
    if (sender === this.name) return;
    const chat = `@${sender}`;
    delete this.history[chat];
    this.meta[chat] = { gone: true };
    this.emit({ ev: 'gone', chat });
  },

  storeIncoming(chat, sender, text, ts, extra) {
    const msg = this.addHistory(chat, sender, text, ts, extra, false);
    this.emit({ ev: 'msg', chat, msg });
    return msg;
  },

  systemLine(chat, text, ts) {
    const msg = this.addHistory(chat, '', text, ts, { sys: true }, false);
    msg.rd = true;
    this.emit({ ev: 'msg', chat, msg });
  },

  memberLeft(sender, g, ts) {
    const id = asText(isRecord(g) ? g.id : undefined);
    const group = this.groups[id];
    if (!group || !group.members.includes(sender) || group.owner === sender) return;
    group.members = group.members.filter((m) => m !== sender);
    this.systemLine(`#${id}`, `${sender} вышел из группы`, ts);
  },

  groupChange(sender, p, ts) {
    const id = asText(isRecord(p.g) ? p.g.id : undefined);
    const before = this.groups[id] ? { ...this.groups[id], members: [...this.groups[id].members] } : null;
    const name = this.acceptGroup(sender, p.g, false, { ts, announcement: p.k === 'ginfo' });
    if (name === undefined) {
      if (p.k === 'gtext') this.warn(notGroupMemberText(sender));
      else this.emit({ ev: 'chats' });
      return;
    }
    const chat = `#${id}`;
    if (p.k === 'gtext') {
      this.storeIncoming(chat, sender, cut(p.t, TEXT_KEPT), ts, {});
      return;
    }
    const after = this.groups[id];
    if (!before) {
      this.systemLine(chat, `${sender} создал(а) группу «${after.name}»`, ts);
    } else {
      for (const m of sortedMinus(after.members, before.members)) this.systemLine(chat, `${m} добавлен(а) в группу`, ts);
      for (const m of sortedMinus(before.members, after.members)) this.systemLine(chat, `${m} удалён(а) из группы`, ts);
      if (after.name !== before.name) this.systemLine(chat, `Группа переименована: «${after.name}»`, ts);
    }
    this.emit({ ev: 'chats' });
  },

  chatPayload(sender, p, ts) {
    let chat = `@${sender}`;
    if (has(p, 'g')) {
      if (this.acceptGroup(sender, p.g, false, { ts }) === undefined) {
        this.warn(refusedGroupText(sender));
        return;
      }
      chat = `#${asText(p.g.id)}`;
    }
    switch (p.k) {
      case 'm':
      case 'gm':
        return this.newMessage(chat, sender, p, ts);
      case 'edit':
      case 'del':
      case 'react':
        return this.changeMessage(chat, sender, p);
      case 'rcpt':
        return has(p, 'g') ? undefined : this.receipt(chat, p.ids);
      default:
        return undefined;
    }
  },

  newMessage(chat, sender, p, ts) {
    const id = (asText(p.id) || randomId(6)).slice(0, MESSAGE_ID_KEPT);
    if (this.find(chat, id)) return;
    const extra = { id, re: rebuildReply(p.re), f: rebuildFile(p.f) };
    if (p.fw !== undefined && p.fw !== null && p.fw !== '') extra.fw = cut(p.fw, FORWARD_KEPT);
    this.storeIncoming(chat, sender, cut(p.t, TEXT_KEPT), ts, extra);
  },

  changeMessage(chat, sender, p) {
    const id = asText(p.id);
    const msg = this.find(chat, id);
    if (!msg) return;
    if (p.k === 'react') {
      const rx = dict(msg.rx);
      const emoji = [...asText(p.e)].slice(0, REACTION_POINTS).join('');
      if (emoji) rx[sender] = emoji;
      else delete rx[sender];
      if (Object.keys(rx).length) msg.rx = rx;
      else delete msg.rx;
    } else if (msg.from !== sender) {
      this.warn(foreignEditText(sender));
      return;
    } else if (p.k === 'edit') {
      msg.text = cut(p.t, TEXT_KEPT);
      msg.ed = true;
    } else {
      this.removeMessage(chat, msg);
    }
    this.emit({ ev: 'update', chat, id });
  },

  removeMessage(chat, msg) {
    const list = this.history[chat].filter((r) => r !== msg);
    for (const r of list) if (r.re?.id === msg.id) delete r.re;
    this.history[chat] = list;
  },

  receipt(chat, ids) {
    const wanted = new Set((Array.isArray(ids) ? ids : []).slice(0, RECEIPT_IDS).map(asText));
    let changed = false;
    for (const msg of this.history[chat] ?? []) {
      if (msg.from === this.name && wanted.has(msg.id) && msg.st !== 'read') {
        msg.st = 'read';
        changed = true;
      }
    }
    if (changed) this.emit({ ev: 'receipt', chat });
  },

  // Checks a group's information against what this device knows and takes the owner's changes.
  // Gives the stored name, or nothing when the information is refused. `ts` is the sealed time of
  // the payload carrying it; `announcement` marks a "ginfo".
  acceptGroup(sender, g, save = true, { ts = unixNow(), announcement = false } = {}) {
    if (!isRecord(g) || !Array.isArray(g.members)) return undefined;
    const id = asText(g.id);
    const members = g.members.map(asText);
    const known = this.groups[id];
    if (!members.includes(this.name) && sender !== this.name) {
      if (known && known.owner === sender) this.forgetGroup(id, ts);
      return undefined;
    }
    const owner = asText(g.owner);
    if (!members.includes(sender) || members.length > GROUP_MEMBERS_MAX || !members.includes(owner)) return undefined;
    if (!known) {
      // Only the owner brings a group into being here, and a left one only by a later announcement.
      if (sender !== owner || !this.mayRejoin(id, sender, announcement, ts)) return undefined;
      this.rejoined(id);
      const group = { name: cut(g.name, GROUP_NAME_KEPT), owner, members: [...members].sort() };
      if (has(g, 'look') && sender === owner) group.look = cleanLook(g.look);
      this.groups[id] = group;
    } else if (known.owner === sender) {
      known.members = [...members].sort();
      known.name = cut(g.name, GROUP_NAME_KEPT);
      if (has(g, 'look')) known.look = cleanLook(g.look);
      else delete known.look;
    } else if (!known.members.includes(sender)) {
      return undefined;
    }
    if (save) this.save().catch(() => {});
    return this.groups[id].name;
  },

  // Typing and support notices arrive ahead of queued messages and are never acknowledged.
  onEph(frame) {
    const from = asText(frame?.from);
    const d = frame?.d;
    if (!isRecord(d) || this.blocked().has(from)) return;
    if (d.k === 'support') {
      if (from === SUPPORT_ACCOUNT) this.emit({ ev: 'support' });
      return;
    }
    if (d.k !== 'typing') return;
    const chat = asText(d.chat);
    if (chat.startsWith('#')) {
      const group = this.groups[chat.slice(1)];
      if (group && group.members.includes(from)) this.emit({ ev: 'typing', chat, user: from });
      return;
    }
    this.emit({ ev: 'typing', chat: `@${from}`, user: from });
  },
};
