// A `Platform` for tests in node: the page-side adapters over a small stand-in of the native
// side built on node's tls, net and fs. Same contract as in the shell: connect answers
// {id, cert} with the leaf certificate's DER in base64, bytes arrive as "net-data" chunks in
// order, the end arrives once as "net-close" after the last chunk, writes to a closed id fail
// with "closed", and data-folder paths follow the same relative-path rule.
import { constants as fsConstants } from 'node:fs';
import fs from 'node:fs/promises';
import net from 'node:net';
import tls from 'node:tls';
import path from 'node:path';
import { Platform, routeNetEvents } from '../../src/bridge/platform.js';
import { Host } from '../../src/bridge/host.js';
import { LogFile } from '../../src/bridge/log.js';
import { b64decode, b64encode, utf8Decode } from '../../src/core/bytes.js';
import { NativeError } from '../../src/bridge/native.js';

const CONNECT_TIMEOUT_MS = 15_000;

function osText(e) {
  return e.errno !== undefined ? `${e.message} (os error ${Math.abs(e.errno)})` : e.message;
}

// The data folder's relative-path rule: no way out of the folder.
export function relPath(root, rel) {
  if (typeof rel !== 'string') throw new Error('bad_path');
  const size = Buffer.byteLength(rel);
  if (size < 1 || size > 400) throw new Error('bad_path');
  if (rel.startsWith('/') || rel.startsWith('\\')) throw new Error('bad_path');
  const parts = rel.split(/[/\\]+/).filter((p, i) => p !== '' && !(i > 0 && p === '.'));
  if (parts.length === 0) throw new Error('bad_path');
  for (const p of parts) {
    if (p === '.' || p === '..' || p.endsWith('.') || p.includes(':')) throw new Error('bad_path');
  }
  return path.join(root, ...parts);
}

function tmpName(target) {
  const dir = path.dirname(target);
  const base = path.basename(target);
  const dot = base.lastIndexOf('.');
  return path.join(dir, dot > 0 ? `${base.slice(0, dot)}.tmp` : `${base}.tmp`);
}

async function writeAtomic(target, bytes) {
  await fs.mkdir(path.dirname(target), { recursive: true });
  const tmp = tmpName(target);
  await fs.writeFile(tmp, bytes);
  await fs.rename(tmp, target);
}

const missing = (e) => e.code === 'ENOENT' || e.code === 'ENOTDIR';

export class NodeBridge {
  constructor({ dataDir }) {
    this.dataDir = dataDir;
    this.listeners = new Map();
    this.conns = new Map();
    this.next = 0;
  }

  on(event, callback) {
    if (!this.listeners.has(event)) this.listeners.set(event, []);
    this.listeners.get(event).push(callback);
    return () => {
      const list = this.listeners.get(event);
      if (list.includes(callback)) list.splice(list.indexOf(callback), 1);
    };
  }

  emit(event, payload) {
    for (const callback of this.listeners.get(event) ?? []) callback(payload);
  }

  async call(command, args = {}) {
    try {
      const handler = this.commands[command];
      if (!handler) throw new Error(`command ${command} not found`);
      return await handler.call(this, args);
    } catch (e) {
      // Both bridge forms refuse with the native text in a NativeError.
      throw new NativeError(typeof e === 'string' ? e : osText(e));
    }
  }

  // Closes every connection still open; for the end of a test.
  async shutdown() {
    for (const socket of this.conns.values()) socket.destroy();
    this.conns.clear();
  }

  get commands() {
    const p = (rel) => relPath(this.dataDir, rel);
    return {
      async fs_read_text({ rel }) {
        let bytes;
        try {
          bytes = await fs.readFile(p(rel));
        } catch (e) {
          if (missing(e)) return null;
          throw e;
        }
        try {
          return utf8Decode(bytes);
        } catch {
          throw new Error('stream did not contain valid UTF-8');
        }
      },
      async fs_write_text({ rel, text }) {
        await writeAtomic(p(rel), Buffer.from(String(text), 'utf8'));
        return null;
      },
      async fs_read_bytes({ rel }) {
        try {
          return b64encode(new Uint8Array(await fs.readFile(p(rel))));
        } catch (e) {
          if (missing(e)) return null;
          throw e;
        }
      },
      async fs_write_bytes({ rel, d }) {
        const bytes = b64decode(d);
        await writeAtomic(p(rel), bytes);
        return null;
      },
      async fs_append_bytes({ rel, d }) {
        const bytes = b64decode(d);
        const target = p(rel);
        await fs.mkdir(path.dirname(target), { recursive: true });
        // O_NOFOLLOW, as the shell opens it.
        const file = await fs.open(target, fsConstants.O_WRONLY | fsConstants.O_CREAT | fsConstants.O_APPEND
          | fsConstants.O_NOFOLLOW, 0o600);
        try {
          await file.write(bytes);
        } finally {
          await file.close();
        }
        return null;
      },
      async fs_read_range({ rel, offset, len }) {
        let file;
        try {
          file = await fs.open(p(rel), 'r');
        } catch (e) {
          if (missing(e)) return null;
          throw e;
        }
        try {
          const { size } = await file.stat();
          const want = offset >= size ? 0 : Math.min(len, size - offset);
          const bytes = new Uint8Array(want);
          let got = 0;
          while (got < want) {
            const { bytesRead } = await file.read(bytes, got, want - got, offset + got);
            if (bytesRead === 0) break;
            got += bytesRead;
          }
          return b64encode(bytes.subarray(0, got));
        } finally {
          await file.close();
        }
      },
      async fs_exists({ rel }) {
        try {
          await fs.stat(p(rel));
          return true;
        } catch {
          return false;
        }
      },
      async fs_remove({ rel }) {
        try {
          await fs.unlink(p(rel));
        } catch (e) {
          if (!missing(e)) throw e;
        }
        return null;
      },
      async fs_rename({ from, to }) {
        const a = p(from);
        const b = p(to);
        await fs.mkdir(path.dirname(b), { recursive: true });
        await fs.rename(a, b);
        return null;
      },
      async fs_list({ rel }) {
        let entries;
        try {
          entries = await fs.readdir(p(rel), { withFileTypes: true });
        } catch (e) {
          if (e.message === 'bad_path') throw e;
          return [];
        }
        const out = [];
        for (const entry of entries) {
          try {
            const st = await fs.lstat(path.join(entry.parentPath ?? entry.path, entry.name));
            out.push({ name: entry.name, size: st.isDirectory() ? 0 : st.size, dir: st.isDirectory() });
          } catch {
            // An entry that cannot be read is left out.
          }
        }
        return out;
      },
      async fs_list_accounts() {
        let entries;
        try {
          entries = await fs.readdir(this.dataDir);
        } catch {
          return [];
        }
        const out = [];
        for (const name of entries) {
          try {
            await fs.stat(path.join(this.dataDir, name, 'vault.json'));
            out.push(name);
          } catch {
            // not an account folder
          }
        }
        return out.sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
      },
      async app_device() {
        return { os: 'Linux', name: process.env.HOSTNAME || 'node' };
      },
      async app_platform() {
        return 'linux';
      },
      net_connect({ host, port, tls: useTls }) {
        return this.connect(host, port, useTls);
      },
      net_write({ id, d }) {
        const bytes = b64decode(d);
        const socket = this.conns.get(id);
        if (!socket) throw 'closed';
        return new Promise((resolve, reject) => {
          socket.write(bytes, (err) => (err ? reject(err.message) : resolve(null)));
        });
      },
      net_close({ id }) {
        const socket = this.conns.get(id);
        this.conns.delete(id);
        if (socket) socket.end();
        return null;
      },
    };
  }

  connect(host, port, useTls) {
    const size = Buffer.byteLength(String(host));
    if (size < 1 || size > 253 || /[/ \\]/.test(host)) return Promise.reject('bad_host');
    return new Promise((resolve, reject) => {
      const options = { host, port, rejectUnauthorized: false, minVersion: 'TLSv1.2' };
      // Trust is the page's business (by fingerprint); a server name only for DNS names.
      if (useTls && net.isIP(host) === 0) options.servername = host;
      const socket = useTls ? tls.connect(options) : net.connect({ host, port });
      socket.setNoDelay(true);
      let id = 0;
      const timer = setTimeout(() => {
        socket.destroy();
        reject('timeout');
      }, CONNECT_TIMEOUT_MS);
      socket.once('error', (e) => {
        if (id) return;
        clearTimeout(timer);
        reject(useTls && socket.connecting === false ? `tls handshake ${e.message}` : e.message);
      });
      socket.once(useTls ? 'secureConnect' : 'connect', () => {
        clearTimeout(timer);
        id = ++this.next;
        this.conns.set(id, socket);
        let cert = null;
        if (useTls) {
          const raw = socket.getPeerCertificate()?.raw;
          if (raw && raw.length) cert = raw.toString('base64');
        }
        socket.on('data', (chunk) => this.emit('net-data', { id, d: chunk.toString('base64') }));
        socket.on('error', () => {});
        socket.once('close', () => {
          this.conns.delete(id);
          this.emit('net-close', id);
        });
        resolve({ id, cert });
      });
    });
  }
}

// The engine's adapter, on node.
export function createNodePlatform({ dataDir }) {
  const bridge = new NodeBridge({ dataDir });
  const platform = new Platform(bridge, routeNetEvents(bridge));
  platform.bridge = bridge;
  return platform;
}

// The controller's adapter on node, for tests that need Host as well.
export function createNodeHost({ dataDir }) {
  const bridge = new NodeBridge({ dataDir });
  const platform = new Platform(bridge, routeNetEvents(bridge));
  platform.bridge = bridge;
  const log = new LogFile({
    readText: (rel) => bridge.call('fs_read_text', { rel }),
    writeText: (rel, text) => bridge.call('fs_write_text', { rel, text }),
    rename: (from, to) => bridge.call('fs_rename', { from, to }),
  });
  return new Host(bridge, platform, log);
}
