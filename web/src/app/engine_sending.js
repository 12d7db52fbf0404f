// Getting a payload to other accounts: key lookup with the contact's signing key pinned on first
// use, sealing per recipient, the outbox, and the chat operations built on it.
import { unixNow } from '../core/bytes.js';
import { sealEnvelope } from '../core/envelope.js';
import { KeyChanged, ServerError } from '../core/errors.js';
import { dict, randomId } from '../core/history.js';
import { SignatureError, verifySpk } from '../core/identity.js';
import { oneLine } from '../core/log_text.js';
import { lookup, opk, send, typing as typingNotice } from '../core/protocol.js';

export const OUTBOX_LIMIT = 2000;
export const RECEIPT_IDS = 200;
export const TYPING_RECIPIENTS = 30;
export const EDIT_OWN_ONLY = 'можно править только свои сообщения';
export { UNKNOWN_GROUP } from './engine_groups.js';
export const UNKNOWN_CHAT = 'чат не найден';

export const Route = Object.freeze({ SERVER: 'server', QUEUE: 'queue' });

// Only these let a payload wait in the outbox; every other failure is the recipient's answer.
const isNetworkFailure = (e) => e instanceof ServerError && (e.code === 'disconnected' || e.code === 'timeout');

// A fallback server may not know a contact of the main server: the payload waits for the main one.
const waitsForMain = (engine, e) => engine.onFallback && e instanceof ServerError && e.code === 'unknown_user';

const isGroupChat = (chat) => chat.startsWith('#');

function directPartner(chat) {
  if (!chat.startsWith('@') || chat.length < 2) throw new Error(UNKNOWN_CHAT);
  return chat.slice(1);
}

function replyType(reply) {
  return oneLine(reply !== null && typeof reply === 'object' ? String(reply.t) : typeof reply);
}

// The record goes, and with it every quote of it in the chat's other messages.
function removeWithQuotes(list, rec) {
  removeRecord(list, rec);
  for (const r of list) {
    if (r.re?.id === rec.id) delete r.re;
  }
}

function removeRecord(list, rec) {
  const i = list.indexOf(rec);
  if (i >= 0) list.splice(i, 1);
}

// Reactions are keyed by account name: a null-prototype copy, dropped when it is left empty.
function setOwnReaction(rec, name, emoji) {
  const rx = dict(rec.rx);
  if (emoji) rx[name] = emoji;
  else delete rx[name];
  if (Object.keys(rx).length > 0) rec.rx = rx;
  else delete rec.rx;
}

// Sealed at the moment it leaves, with a fresh lookup and one-time prekey: nothing sealed is kept.
async function sealAndSend(engine, to, payload) {
  const keys = await engine.keysOf(to);
  const reply = await engine.request(opk(to));
  const env = sealEnvelope(engine.identity, engine.name, to, keys.spk, reply?.opk ?? null, payload);
  await engine.request(send(to, env));
}

// A message is "sent" once the last of its items (one per group member) has left the outbox.
function markDelivered(engine, item) {
  const p = item.p;
  if ((p?.k !== 'm' && p?.k !== 'gm') || !p.id) return;
  if (engine.outbox.some((other) => other.p?.id === p.id)) return;
  const chat = p.g ? `#${p.g.id}` : `@${item.to}`;
  const rec = engine.find(chat, p.id);
  if (rec && rec.from === engine.name && rec.st === 'wait') rec.st = 'sent';
}

export const sendingMethods = {
  // No cache: every payload to every recipient asks the server afresh, so a changed key shows at
  // once.
  async keysOf(user) {
    const reply = await this.request(lookup(user));
    if (reply?.t !== 'keys' || reply.user !== user || typeof reply.sign_pub !== 'string') {
      // A reply out of turn means requests and replies no longer pair up: start over.
      this.log(`неожиданный ответ на lookup ${oneLine(user)}: ${replyType(reply)}`);
      this.conn?.close();
      throw new ServerError('disconnected');
    }
    const pinned = this.pins[user];
    if (pinned && pinned.sign_pub !== reply.sign_pub) throw new KeyChanged(user);
    try {
      verifySpk(reply.sign_pub, reply.spk);
    } catch (e) {
      if (e instanceof SignatureError) throw new ServerError('bad_spk_signature');
      throw e;
    }
    if (!pinned || JSON.stringify(pinned.spk) !== JSON.stringify(reply.spk)) {
      this.pins[user] = { sign_pub: reply.sign_pub, spk: reply.spk };
      await this.save();
    }
    return { sign_pub: reply.sign_pub, spk: reply.spk };
  },

  // A failed lookup leaves the pin forgotten and the messages held, so the next successful lookup
  // pins whatever the server then gives.
  async acceptNewKey(user) {
    delete this.pins[user];
    const keys = await this.keysOf(user);
    await this.replayHeld(user);
    return keys;
  },

  async sendPayload(to, payload, queueing = true) {
    if (this.alive() && !this.offline) {
      try {
        await sealAndSend(this, to, payload);
        return Route.SERVER;
      } catch (e) {
        if (!isNetworkFailure(e) && !waitsForMain(this, e)) throw e;
      }
    }
    if (!queueing) throw new ServerError('offline');
    this.outbox.push({ to, p: payload, ts: unixNow() });
    if (this.outbox.length > OUTBOX_LIMIT) this.outbox.splice(0, this.outbox.length - OUTBOX_LIMIT);
    await this.save();
    return Route.QUEUE;
  },

  // Each item is sealed afresh; sends made meanwhile may append, so only the sent items go.
  async flushOutbox() {
    if (this.outbox.length === 0) return 0;
    const sent = new Set();
    for (const item of [...this.outbox]) {
      try {
        await this.sendPayload(item.to, item.p, false);
        sent.add(item);
      } catch {
        // Stays for the next login.
      }
    }
    if (sent.size === 0) return 0;
    this.outbox = this.outbox.filter((item) => !sent.has(item));
    for (const item of sent) markDelivered(this, item);
    await this.save();
    this.emit({ ev: 'chats' });
    return sent.size;
  },

  async deliver(chat, payload) {
    const errors = dict();
    if (chat === `@${this.name}`) return errors;
    if (!isGroupChat(chat)) {
      await this.sendPayload(directPartner(chat), payload);
      return errors;
    }
    const gid = chat.slice(1);
    return this.fanout(gid, { ...payload, g: this.ginfo(gid) });
  },

  async sendMessage(chat, text = '', { re, fw, file } = {}) {
    const id = randomId(6);
    const ts = unixNow();
    const payload = { k: isGroupChat(chat) ? 'gm' : 'm', id, t: text };
    if (re) payload.re = re;
    if (fw) payload.fw = fw;
    if (file) payload.f = file;
    const errors = await this.deliver(chat, payload);
    // The save that storing queues runs later, so it also writes the "wait" set here.
    const rec = this.addHistory(chat, this.name, text, ts, { id, re, fw, f: file });
    if (this.outbox.some((item) => item.p?.id === id)) rec.st = 'wait';
    return [rec, errors];
  },

  async editMessage(chat, id, text) {
    const rec = this.find(chat, id);
    if (!rec || rec.from !== this.name) throw new Error(EDIT_OWN_ONLY);
    const errors = await this.deliver(chat, { k: 'edit', id, t: text });
    rec.text = text;
    rec.ed = true;
    await this.save();
    return errors;
  },

  async deleteMessage(chat, id, everyone = true) {
    const rec = this.find(chat, id);
    if (!rec) return dict();
    let errors = dict();
    if (everyone && rec.from === this.name) {
      errors = await this.deliver(chat, { k: 'del', id });
      removeWithQuotes(this.history[chat] ?? [], rec);
    } else {
      removeRecord(this.history[chat], rec);
    }
    await this.save();
    return errors;
  },

  async deleteChat(chat, everyone = true) {
    let errors = dict();
    if (everyone && !isGroupChat(chat) && chat !== `@${this.name}`) {
      errors = await this.deliver(chat, { k: 'chatdel' });
    }
    delete this.history[chat];
    this.meta[chat] = { gone: true };
    await this.save();
    return errors;
  },

  // The reaction is stored before it is sent and stays even when the send fails.
  async react(chat, id, emoji) {
    const rec = this.find(chat, id);
    if (!rec) return dict();
    const current = rec.rx?.[this.name];
    const e = emoji && emoji !== current ? emoji : '';
    setOwnReaction(rec, this.name, e);
    await this.save();
    return this.deliver(chat, { k: 'react', id, e });
  },

  async markRead(chat) {
    const list = this.history[chat] ?? [];
    const ids = list.filter((r) => !r.rd).map((r) => r.id);
    if (ids.length === 0) return;
    for (const r of list) r.rd = true;
    await this.save();
    if (isGroupChat(chat) || chat === `@${this.name}`) return;
    try {
      await this.sendPayload(directPartner(chat), { k: 'rcpt', ids: ids.slice(-RECEIPT_IDS) });
    } catch {
      // A receipt that cannot be queued is not worth a word.
    }
  },

  // Written straight to the connection: a notice must not wait behind queued requests.
  async typing(chat) {
    const conn = this.conn;
    if (!conn) return;
    try {
      const group = isGroupChat(chat);
      const recipients = group
        ? this.ginfo(chat.slice(1)).members.filter((m) => m !== this.name)
        : [directPartner(chat)];
      const key = group ? chat : `@${this.name}`;
      for (const to of recipients.slice(0, TYPING_RECIPIENTS)) await conn.send(typingNotice(to, key));
    } catch {
      // A notice is best effort: the first failure ends it.
    }
  },
};
