// The adapter the app controller talks to: one member per native command it uses, and the log.
import { b64decode, b64encode } from '../core/bytes.js';

const decodeOrNull = (d) => (d == null ? null : b64decode(d));

export class Host {
  constructor(bridge, platform, log) {
    this.bridge = bridge;
    this.platform = platform;
    this.logFile = log;
  }

  readText(rel) {
    return this.bridge.call('fs_read_text', { rel });
  }

  writeText(rel, text) {
    return this.bridge.call('fs_write_text', { rel, text });
  }

  async readBytes(rel) {
    return decodeOrNull(await this.bridge.call('fs_read_bytes', { rel }));
  }

  writeBytes(rel, bytes) {
    return this.bridge.call('fs_write_bytes', { rel, d: b64encode(bytes) });
  }

  remove(rel) {
    return this.bridge.call('fs_remove', { rel });
  }

  rename(from, to) {
    return this.bridge.call('fs_rename', { from, to });
  }

  list(rel) {
    return this.bridge.call('fs_list', { rel });
  }

  listAccounts() {
    return this.bridge.call('fs_list_accounts', {});
  }

  async protect(bytes) {
    return b64decode(await this.bridge.call('protect', { d: b64encode(bytes) }));
  }

  async unprotect(bytes) {
    return b64decode(await this.bridge.call('unprotect', { d: b64encode(bytes) }));
  }

  updWrite(version, first, bytes) {
    return this.bridge.call('upd_write', { version, first, d: b64encode(bytes) });
  }

  updRun(version) {
    return this.bridge.call('upd_run', { version });
  }

  device() {
    return this.bridge.call('app_device', {});
  }

  openUrl(url) {
    return this.bridge.call('open_url', { url });
  }

  log(line) {
    this.logFile.log(line);
  }
}
