// The updater: which release the server offers, the installer fetched piece by piece into the
// temporary folder, and the hand-over to it. Only a release signed by the publisher whose key
// the build carries is offered, downloaded or installed, and only from the primary server.
import { sha256 } from '@noble/hashes/sha2.js';
import { b64decode, toHex, utf8Encode } from '../core/bytes.js';
import { ServerError } from '../core/errors.js';
import { verifySignature } from '../core/identity.js';
import { CLIENT_VERSION, UserError, errorText, newerVersion, withTimeout } from './error_text.js';

export const NO_NEW_VERSION = 'Новой версии нет.';
export const DOWNLOAD_FIRST = 'Сначала скачай обновление.';
export const DOWNLOAD_CORRUPT = 'файл повреждён при скачивании';
export const CHECK_MS = 15_000;

const SHA = /^[0-9a-f]{64}$/;

// The publisher's Ed25519 public key, base64 of 32 bytes; anything else counts as none.
export function parseUpdateKey(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9+/]{43}=$/.test(text)) return null;
  return b64decode(text);
}

/* global __TOLVA_UPDATE_KEY__ */
export const packagedUpdateKey = parseUpdateKey(typeof __TOLVA_UPDATE_KEY__ === 'string' ? __TOLVA_UPDATE_KEY__ : '');

// What the publisher signs: the installer's version, size, digest and channel.
export const updateSignedText = (info) => `vusk-update|${info.version}|${info.size}|${info.sha}|${info.ch}`;

const keyOf = (ctl) => (ctl.updateKey === undefined ? packagedUpdateKey : ctl.updateKey);

// The release when it is newer than this client, well formed and signed by the publisher;
// else null. `ch` absent reads as no channel.
export function offeredRelease(info, key) {
  if (!key || info === null || typeof info !== 'object') return null;
  const { version, nchunks, size, sha, sig } = info;
  const ch = info.ch ?? '';
  if (typeof version !== 'string' || !newerVersion(version, CLIENT_VERSION)) return null;
  if (!Number.isSafeInteger(nchunks) || nchunks < 1 || !Number.isSafeInteger(size) || size < 1) return null;
  if (typeof sha !== 'string' || !SHA.test(sha) || typeof ch !== 'string' || typeof sig !== 'string') return null;
  let signature;
  try {
    signature = b64decode(sig);
  } catch {
    return null;
  }
  if (signature.length !== 64) return null;
  if (!verifySignature(signature, utf8Encode(updateSignedText({ version, size, sha, ch })), key)) return null;
  return { ...info, ch };
}

// Updates come from the primary server only, never through a fallback.
const online = (ctl, engine) => ctl.net_.mode === 'online' && !engine.onFallback;

// The release each state was made for, with what upd_run needs to check the file again.
const releases = new WeakMap();

const installerName = (version) => `Ombrel_Setup_${version}.exe`;

function view(state) {
  if (!state) return null;
  const out = { phase: state.phase, version: state.version, done: state.done, total: state.total, path: state.path };
  if (state.phase === 'error') out.error = state.error;
  return out;
}

async function fetchRelease(ctl, engine) {
  if (!online(ctl, engine)) return null;
  return offeredRelease(await engine.updInfo(), keyOf(ctl));
}

async function updCheck(ctl) {
  const engine = ctl.need();
  const info = online(ctl, engine) ? offeredRelease(await withTimeout(engine.updInfo(), CHECK_MS), keyOf(ctl)) : null;
  return { current: CLIENT_VERSION, info, state: view(ctl.updState), tester: engine.tester === true };
}

// A failed or refused download leaves nothing behind that could be installed later.
async function discard(ctl, version) {
  try {
    await ctl.host.updDiscard(version);
  } catch (e) {
    ctl.host.log(`не удалось удалить файл обновления: ${errorText(e)}`);
  }
}

// Fetches, hashes and writes one piece at a time. A task whose state was replaced stops before
// its next write, so two tasks never write the same file.
async function download(ctl, engine, state, release) {
  const current = () => ctl.updState === state;
  const hash = sha256.create();
  let received = 0;
  try {
    for (let i = 0; i < release.nchunks; i++) {
      if (!online(ctl, engine)) throw new ServerError('offline');
      const piece = await engine.updPart(i);
      received += piece.length;
      if (received > release.size) throw new Error(DOWNLOAD_CORRUPT);
      hash.update(piece);
      if (!current()) return;
      await ctl.host.updWrite(release.version, i === 0, piece);
      state.done = i + 1;
    }
    if (received !== release.size || toHex(hash.digest()) !== release.sha) throw new Error(DOWNLOAD_CORRUPT);
    if (!current()) return;
    state.phase = 'ready';
    state.path = installerName(release.version);
    ctl.host.log(`обновление скачано: ${release.version}`);
  } catch (e) {
    if (!current()) return;
    const text = errorText(e);
    ctl.host.log(`обновление не скачалось: ${text}`);
    // The file goes before the failure shows: whoever sees "error" finds nothing to install,
    // and no new download of this version can start while the old file is being removed.
    await discard(ctl, release.version);
    state.phase = 'error';
    state.error = text;
  }
}

async function updDownload(ctl) {
  const engine = ctl.need();
  const release = await fetchRelease(ctl, engine);
  if (!release) throw new UserError(NO_NEW_VERSION);
  const now = ctl.updState;
  if (now && (now.phase === 'download' || now.phase === 'ready') && now.version === release.version) return view(now);
  const state = { phase: 'download', version: release.version, done: 0, total: release.nchunks, path: '' };
  ctl.updState = state;
  releases.set(state, release);
  download(ctl, engine, state, release).catch((e) => ctl.host.log(`обновление не скачалось: ${errorText(e)}`));
  return view(state);
}

async function updStatus(ctl) {
  return view(ctl.updState) ?? { phase: 'idle' };
}

// The native side checks the signature and the file's digest once more right before it runs
// the installer: a file changed since the download is removed and refused.
async function updInstall(ctl) {
  ctl.need();
  const state = ctl.updState;
  if (!state || state.phase !== 'ready') throw new UserError(DOWNLOAD_FIRST);
  const { version, size, sha, ch, sig } = releases.get(state);
  ctl.host.log(`запуск установки обновления ${version}`);
  try {
    const launched = await ctl.host.updRun({ version, size, sha, ch, sig });
    return { launched, path: state.path };
  } catch (e) {
    if (ctl.updState === state) {
      state.phase = 'error';
      state.error = errorText(e);
    }
    throw e;
  }
}

export const UPDATER_ACTIONS = [
  ['upd_check', updCheck],
  ['upd_download', updDownload],
  ['upd_status', updStatus],
  ['upd_install', updInstall],
];
