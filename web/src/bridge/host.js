// The adapter the app controller talks to: one member per native command it uses, and the log.
import { b64decode, b64encode } from '../core/bytes.js';
import { nativeCommands } from './native.js';

const decodeOrNull = (d) => (d == null ? null : b64decode(d));

export class Host {
  constructor(bridge, platform, log) {
    this.bridge = bridge;
    this.native = nativeCommands(bridge);
    this.platform = platform;
    this.logFile = log;
  }

  readText(rel) {
    return this.native.fs_read_text(rel);
  }

  writeText(rel, text) {
    return this.native.fs_write_text(rel, text);
  }

  async readBytes(rel) {
    return decodeOrNull(await this.native.fs_read_bytes(rel));
  }

  writeBytes(rel, bytes) {
    return this.native.fs_write_bytes(rel, b64encode(bytes));
  }

  appendBytes(rel, bytes) {
    return this.native.fs_append_bytes(rel, b64encode(bytes));
  }

  async readRange(rel, offset, len) {
    return decodeOrNull(await this.native.fs_read_range(rel, offset, len));
  }

  remove(rel) {
    return this.native.fs_remove(rel);
  }

  rename(from, to) {
    return this.native.fs_rename(from, to);
  }

  list(rel) {
    return this.native.fs_list(rel);
  }

  listAccounts() {
    return this.native.fs_list_accounts();
  }

  async protect(bytes) {
    return b64decode(await this.native.protect(b64encode(bytes)));
  }

  async unprotect(bytes) {
    return b64decode(await this.native.unprotect(b64encode(bytes)));
  }

  updWrite(version, first, bytes) {
    return this.native.upd_write(version, first, b64encode(bytes));
  }

  // `update` is {version, size, sha, ch, sig} as the publisher signed it.
  updRun({ version, size, sha, ch, sig }) {
    return this.native.upd_run(version, size, sha, ch, sig);
  }

  updDiscard(version) {
    return this.native.upd_discard(version);
  }

  dlBegin(name) {
    return this.native.dl_begin(name);
  }

  dlAppend(path, bytes) {
    return this.native.dl_append(path, b64encode(bytes));
  }

  dlExists(path) {
    return this.native.dl_exists(path);
  }

  dlReveal(path) {
    return this.native.dl_reveal(path);
  }

  device() {
    return this.native.app_device();
  }

  openUrl(url) {
    return this.native.open_url(url);
  }

  log(line) {
    this.logFile.log(line);
  }
}
