// One account of this device, opened with its password: its whole state in memory, written whole
// to its vault after every change through a chain of saves that never overlap.
import { unixNow } from '../core/bytes.js';
import { AsyncQueue } from '../core/async_queue.js';
import { Identity, safetyNumber } from '../core/identity.js';
import {
  appendCapped, buildRecord, dict, isMuted, mergeMeta, migrateEntries, pruneOlderThan, randomId, toggleSorted,
} from '../core/history.js';
import { Vault } from '../core/vault.js';
import { connectionMethods } from './engine_connection.js';
import { fileMethods } from './engine_files.js';
import { groupMethods } from './engine_groups.js';
import { linkMethods } from './engine_link.js';
import { profileMethods } from './profiles.js';
import { receivingMethods } from './engine_receiving.js';
import { sendingMethods } from './engine_sending.js';
import { supportMethods } from './engine_support.js';
import { updateMethods } from './engine_updates.js';

export { randomId };

export const OLD_PASSWORD_WRONG = 'Старый пароль неверен.';
export const NEW_PASSWORD_SHORT = 'Новый пароль: минимум 8 символов.';
export const MIN_PASSWORD = 8;


export class AccountEngine {
  constructor(platform, name, dir, password, hooks = {}) {
    this.platform = platform;
    this.name = name;
    this.dir = dir;
    this.vault = new Vault(platform.storage, platform.join(dir, 'vault.json'), password);
    this.hooks = hooks;
    this.device = hooks.device ?? null;

    this.identity = null;
    this.pins = dict();
    this.groups = dict();
    this.leftGroups = dict();
    this.serverPins = dict();
    this.history = dict();
    this.meta = dict();
    this.settings = {};
    this.outbox = [];

    this.seen = new Set();
    this.held = new Map();
    this.offline = false;
    // Set while connected to a fallback server, which may not know every contact.
    this.onFallback = false;
    // Whether the server counts this account as a tester of new versions.
    this.tester = false;
    // Set once a login attempt gave this engine up: it writes nothing more.
    this.retired = false;
    // Counts login attempts, so that a late one knows a newer one began.
    this.logins = 0;
    this.conn = null;
    this.incoming = new AsyncQueue();
    this.running = false;
    this.lockP = Promise.resolve();
    this.pending = 0;
    this.lastRx = 0;
    this.saveP = Promise.resolve();
    this.writesAhead = 0;
    this.nextSave = null;
  }

  static async open(platform, name, dir, password, hooks = {}) {
    const engine = new AccountEngine(platform, name, dir, password, hooks);
    const content = await engine.vault.load();
    if (content) {
      engine.takeContent(content);
    } else {
      engine.identity = Identity.generate();
      await engine.save();
    }
    engine.migrateHistory();
    return engine;
  }

  warn(text) {
    this.hooks.onWarning?.(text);
  }

  emit(event) {
    this.hooks.onEvent?.(event);
  }

  log(line) {
    this.hooks.log?.(line);
  }

  takeContent(c) {
    this.identity = Identity.fromDict(c.identity);
    this.pins = dict(c.pins);
    this.groups = dict(c.groups);
    this.serverPins = dict(c.server_pins);
    this.history = dict(c.history);
    this.meta = dict(c.meta);
    this.settings = c.settings ?? {};
    this.outbox = c.outbox ?? [];
    this.takeHeldContent(c.held);
    this.takeLeftContent(c.left_groups);
  }

  content() {
    return {
      identity: this.identity.toDict(),
      pins: this.pins,
      groups: this.groups,
      server_pins: this.serverPins,
      history: this.history,
      meta: this.meta,
      settings: this.settings,
      outbox: this.outbox,
      // Written only while messages wait for a trust decision.
      ...(this.held.size ? { held: this.heldContent() } : {}),
      // Written once a group has been left: its id and the time of leaving.
      ...this.leftContent(),
    };
  }

  // Runs a write after the previous one has settled, however it ended. The caller's promise fails
  // only with its own write; a write nobody waits for is logged when it fails.
  enqueueWrite(write) {
    this.writesAhead++;
    const step = this.saveP.then(write);
    this.saveP = step
      .catch((e) => this.log(`сохранение хранилища не удалось: ${e.message}`))
      .then(() => {
        this.writesAhead--;
      });
    return step;
  }

  // The state is taken when the step's turn comes, so changes made while it waited are included.
  // Saves asked for while another write is ahead share the one write that follows it: a burst of
  // changes costs a few whole-vault writes, and each caller still learns when its change is on disk.
  save() {
    if (this.retired) return Promise.resolve();
    if (this.nextSave) return this.nextSave;
    const behind = this.writesAhead > 0;
    const step = this.enqueueWrite(() => {
      if (this.nextSave === step) this.nextSave = null;
      return this.vault.save(this.content());
    });
    if (behind) this.nextSave = step;
    return step;
  }

  close() {
    this.running = false;
    this.incoming.put({ t: '__stop' });
    const conn = this.conn;
    this.conn = null;
    conn?.close();
  }

  // A login still on its way gives up once its handshake ends: it takes no connection and does
  // no key upkeep, so it writes nothing and leaves nothing at the server. A newer login is not
  // disturbed.
  abandonLogin() {
    this.logins++;
  }

  // For an engine whose login attempt was abandoned: its late steps neither keep a connection
  // nor write the vault.
  retire() {
    this.retired = true;
    this.abandonLogin();
    this.close();
  }

  // History

  addHistory(chat, from, text, ts, extra = {}, save = true) {
    const list = (this.history[chat] ??= []);
    if (this.meta[chat]?.gone) delete this.meta[chat];
    const m = this.meta[chat];
    if (m?.arch && from !== '' && from !== this.name && !isMuted(m, unixNow())) delete m.arch;
    const rec = appendCapped(list, buildRecord(this.name, from, text, ts, extra));
    if (save) this.save();
    return rec;
  }

  find(chat, id) {
    return (this.history[chat] ?? []).find((r) => r.id === id);
  }

  unread(chat) {
    return (this.history[chat] ?? []).filter((r) => !r.rd && !r.sys).length;
  }

  migrateHistory() {
    migrateEntries(this.history, this.name);
  }

  async pruneHistory(now = unixNow()) {
    const days = Number(this.settings.autodel ?? 0);
    if (!(days > 0)) return 0;
    const removed = pruneOlderThan(this.history, days, now);
    if (removed > 0) {
      await this.save();
      this.emit({ ev: 'chats' });
    }
    return removed;
  }

  // Chat flags and local settings

  async setMeta(chat, values) {
    const record = mergeMeta((this.meta[chat] ??= {}), values);
    await this.save();
    return record;
  }

  blocked() {
    return new Set(this.settings.blocked ?? []);
  }

  async block(name, on = true) {
    this.settings.blocked = toggleSorted(this.settings.blocked, name, on);
    await this.save();
  }

  contacts() {
    return [...(this.settings.contacts ?? [])];
  }

  async setContact(name, on = true) {
    this.settings.contacts = toggleSorted(this.settings.contacts, name, on);
    await this.save();
  }

  async setLocal(values) {
    if (values && 'autodel' in values) this.settings.autodel = values.autodel;
    if (values && 'strangers' in values) this.settings.strangers = values.strangers;
    await this.save();
    return this.pruneHistory();
  }

  // Password and safety numbers

  get hasPassword() {
    return this.vault.hasPassword;
  }

  // The switch happens in the save chain, so earlier saves still write under the old password; a
  // failed write puts the old password, key and salt back, so no later save uses the new one.
  async changePassword(oldPassword, newPassword) {
    if (!this.vault.isPassword(oldPassword ?? '')) throw new Error(OLD_PASSWORD_WRONG);
    if (typeof newPassword !== 'string' || newPassword.length < MIN_PASSWORD) throw new Error(NEW_PASSWORD_SHORT);
    return this.enqueueWrite(async () => {
      const before = this.vault.snapshot();
      this.vault.setPassword(newPassword);
      try {
        await this.vault.save(this.content());
      } catch (e) {
        this.vault.restore(before);
        throw e;
      }
    });
  }

  get mySafetyNumber() {
    return safetyNumber(this.identity.signPubB64());
  }

  safetyNumberOf(user) {
    const pub = this.pins[user]?.sign_pub;
    return pub ? safetyNumber(pub) : null;
  }
}

// The connection, sending, receiving, file, group and profile sides live in modules of their own, one
// concern each.
Object.assign(
  AccountEngine.prototype,
  connectionMethods,
  sendingMethods,
  receivingMethods,
  fileMethods,
  groupMethods,
  profileMethods,
  linkMethods,
  supportMethods,
  updateMethods,
);
