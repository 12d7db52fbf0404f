// The account's state file: its whole content sealed under a password-derived key, or in the clear
// for an account without a password.
import { scryptAsync } from '@noble/hashes/scrypt.js';
import { chacha20poly1305 } from '@noble/ciphers/chacha.js';
import { b64decode, b64encode, randomBytes, utf8Decode, utf8Encode } from './bytes.js';
import { isRecord } from './history.js';

const ENC = 'scrypt-chacha20';
const AAD = utf8Encode('vault-v1');
const MAX_MEM = 128 * 1024 * 1024;
// How long one slice of the key derivation may hold the script thread, in ms.
const SLICE_MS = 10;

export const NEED_PASSWORD = 'нужен пароль';
export const WRONG_PASSWORD = 'неверный пароль';
export const UNKNOWN_FORM = 'Файл хранилища в неизвестном формате, он оставлен как есть.';
export const unknownVersion = (v) => `Неизвестная версия файла хранилища (${JSON.stringify(v) ?? 'нет'}), он оставлен как есть.`;

export class VaultPasswordError extends Error {
  constructor(message) {
    super(message);
    this.name = 'VaultPasswordError';
  }
}


export class Vault {
  static N = 32768;
  static R = 8;
  static P = 1;

  constructor(storage, path, password) {
    this.storage = storage;
    this.path = path;
    this.pw = password ?? '';
    this.key = null;
    this.salt = null;
    this.params = null; // {n, r, p} the kept key was derived with
  }

  kdf(salt, n = Vault.N, r = Vault.R, p = Vault.P) {
    return scryptAsync(utf8Encode(this.pw), salt, { N: n, r, p, dkLen: 32, maxmem: MAX_MEM, asyncTick: SLICE_MS });
  }

  get hasPassword() {
    return typeof this.pw === 'string' && this.pw !== '';
  }

  isPassword(text) {
    return (this.pw ?? '') === (text ?? '');
  }

  setPassword(text) {
    this.pw = text ?? '';
    this.key = null;
    this.salt = null;
    this.params = null;
  }

  async exists() {
    return (await this.storage.read(this.path)) !== null;
  }

  async load() {
    const text = await this.storage.read(this.path);
    if (text === null || text === undefined) return null;
    const file = JSON.parse(text);
    // Anything this system did not write is refused rather than mistaken for a new account,
    // which would overwrite it.
    if (!isRecord(file)) throw new Error(UNKNOWN_FORM);
    if (file.v !== 1) throw new Error(unknownVersion(file.v));
    if (file.enc !== ENC) {
      if (!isRecord(file.plain)) throw new Error(UNKNOWN_FORM);
      return file.plain;
    }
    if (!this.hasPassword) throw new VaultPasswordError(NEED_PASSWORD);

    const salt = b64decode(file.salt);
    const params = { n: file.n, r: file.r, p: file.p };
    const key = await this.kdf(salt, params.n, params.r, params.p);
    let plain;
    try {
      plain = chacha20poly1305(key, b64decode(file.nonce), AAD).decrypt(b64decode(file.ct));
    } catch {
      throw new VaultPasswordError(WRONG_PASSWORD);
    }
    this.key = key;
    this.salt = salt;
    this.params = params;
    return JSON.parse(utf8Decode(plain));
  }

  async save(content) {
    let text;
    if (this.hasPassword) {
      if (!this.key) {
        const salt = randomBytes(16);
        const key = await this.kdf(salt);
        this.key = key;
        this.salt = salt;
        this.params = { n: Vault.N, r: Vault.R, p: Vault.P };
      }
      const nonce = randomBytes(12);
      const ct = chacha20poly1305(this.key, nonce, AAD).encrypt(utf8Encode(JSON.stringify(content)));
      // Base64 needs no escaping, so the large member is joined in rather than re-scanned.
      const { n, r, p } = this.params;
      text = `{"v":1,"enc":"${ENC}","n":${n},"r":${r},"p":${p},"salt":"${b64encode(this.salt)}",`
        + `"nonce":"${b64encode(nonce)}","ct":"${b64encode(ct)}"}`;
    } else {
      text = JSON.stringify({ v: 1, plain: content });
    }
    await this.storage.write(this.path, text);
  }

  // What a password change must be able to put back when its write fails.
  snapshot() {
    return { pw: this.pw, key: this.key, salt: this.salt, params: this.params };
  }

  restore(s) {
    Object.assign(this, s);
  }
}
