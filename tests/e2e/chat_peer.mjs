// The other side of a chat in the page flows: account B run by the real engine on node's own
// crypto, on a data folder of its own. It sends texts, files, reactions, edits, deletions and
// forwards into its chat with the page's account, marks it read, and tells what it received.
// Stands alone (no test hooks), so the benchmark drives it too; `close()` ends it.
import '../../web/test/support/build_defines.js';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createNodePlatform } from '../../web/test/support/node_platform.js';
import { AccountEngine } from '../../web/src/app/account_engine.js';

const HOST = '127.0.0.1';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class ChatPeer {
  // Signs up `name` on `server` ({port, fingerprint}) and stays logged in, reconnecting by itself
  // whenever the connection ends (a restarted server, a dropped connection).
  static async signUp(server, name) {
    const p = new ChatPeer(server, name);
    p.dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-peer.'));
    p.platform = createNodePlatform({ dataDir: p.dataDir });
    // What the engine raised, to tell what went wrong when a wait runs out.
    p.events = [];
    p.warnings = [];
    p.engine = await AccountEngine.open(p.platform, name, name, '', {
      onEvent: (e) => p.events.push(e),
      onWarning: (w) => p.warnings.push(w),
      log: () => {},
    });
    await p.engine.register(HOST, server.port, '', server.fingerprint, {});
    await p.engine.login(HOST, server.port, server.fingerprint);
    p.loop = p.keepConnected();
    return p;
  }

  constructor(server, name) {
    this.server = server;
    this.name = name;
    this.running = true;
  }

  async keepConnected() {
    while (this.running) {
      if (!this.engine.alive()) {
        try {
          await this.engine.reconnect(HOST, this.server.port, this.server.fingerprint);
        } catch {
          // The server is down for now: the next round tries again.
        }
      }
      await sleep(100);
    }
  }

  history(chat) {
    return this.engine.history[chat] ?? [];
  }

  find(chat, id) {
    return this.history(chat).find((m) => m.id === id);
  }

  // What the other side wrote into `chat`, oldest first.
  received(chat) {
    return this.history(chat).filter((m) => m.from !== this.name && !m.sys);
  }

  // Everything queued has left for the server.
  settled() {
    return this.engine.outbox.length === 0;
  }

  // Waits until `cond()` holds; fails after `ms` saying `what`.
  async waitFor(cond, what, ms = 30_000) {
    const end = Date.now() + ms;
    for (;;) {
      const v = await cond();
      if (v) return v;
      if (Date.now() > end) throw new Error(`${this.name}: timed out waiting for ${what}${this.warnings.length ? ` (warned: ${this.warnings.slice(-3).join('; ')})` : ''}`);
      await sleep(20);
    }
  }

  // The message of the other side in `chat` whose text satisfies `match` (a string: equal).
  waitMessage(chat, match, what = String(match)) {
    const ok = typeof match === 'function' ? match : (m) => m.text === match;
    return this.waitFor(() => this.received(chat).find(ok), `the message ${what}`);
  }

  async sendText(chat, text, { re } = {}) {
    const [rec, errors] = await this.engine.sendMessage(chat, text, { re });
    throwErrors(errors);
    return rec;
  }

  async sendFile(chat, bytes, name, mime, extra) {
    const [rec, errors] = await this.engine.sendFile(chat, bytes, name, mime, { extra });
    throwErrors(errors);
    return rec;
  }

  // Forwards message `id` of chat `from` into `chat`, as the forward dialog does.
  async forward(chat, from, id) {
    const src = this.find(from, id);
    if (!src) throw new Error(`${this.name}: no message ${id} in ${from}`);
    const [rec, errors] = await this.engine.sendMessage(chat, src.text, { fw: src.fw || src.from, file: src.f });
    throwErrors(errors);
    return rec;
  }

  async edit(chat, id, text) {
    throwErrors(await this.engine.editMessage(chat, id, text));
  }

  async remove(chat, id) {
    throwErrors(await this.engine.deleteMessage(chat, id, true));
  }

  async react(chat, id, emoji) {
    throwErrors(await this.engine.react(chat, id, emoji));
  }

  read(chat) {
    return this.engine.markRead(chat);
  }

  // The file of message `id`, decrypted.
  async download(chat, id) {
    const m = this.find(chat, id);
    if (!m?.f) throw new Error(`${this.name}: message ${id} has no file`);
    return Buffer.from(await this.engine.download(m.f, () => {}));
  }

  async close() {
    this.running = false;
    await this.loop;
    this.engine.close();
    await this.engine.saveP;
    await this.platform.bridge.shutdown();
    fs.rmSync(this.dataDir, { recursive: true, force: true });
  }
}

function throwErrors(errors) {
  const list = Object.entries(errors ?? {});
  if (list.length) throw new Error(`not delivered: ${list.map(([u, t]) => `${u} — ${t}`).join('; ')}`);
}
