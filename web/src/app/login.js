// Turning a login form into a running account, keeping its connection alive (with a fallback
// server in between) and ending a login.
import { PinMismatch, ServerError } from '../core/errors.js';
import { oneLine } from '../core/log_text.js';
import { Vault, VaultPasswordError } from '../core/vault.js';
import { AccountEngine, MIN_PASSWORD } from './account_engine.js';
import { CLIENT_VERSION, UnreachableError, UserError, failureText, withTimeout } from './error_text.js';
import {
  NEED_HOST, connectedPin, defaultServer, forget, lastLogin, loadFallback, moveAsideName, readPort, remember,
  savedLogin, stamp, usableFallback, writeSetting,
} from './settings_files.js';

export { NEED_HOST };

export const NEED_NAME = 'Впиши имя.';
export const SHORT_PASSWORD = 'Пароль должен быть не короче 8 символов: им шифруются твои ключи.';
export const ADMIN_MODE = 'Свой сервер на этом компьютере запускается в админ-приложении Tolva.';
export const UNKNOWN_MODE = 'Неизвестный режим входа.';
export const BLUETOOTH_LATER = 'Bluetooth появится в Tolva 10 позже.';
export const NO_SAVED_LOGIN = 'Сохранённого входа нет.';
export const ATTEMPT_ABANDONED = 'Вход прерван: начат новый вход или выход из аккаунта.';
export const unreachableText = (host, port, why) => `Сервер ${host}:${port} недоступен (${why}).`;

export const WAIT_HEALTHY_MS = 4_000;
export const WAIT_DOWN_MAX_MS = 15_000;
export const WAIT_DOWN_BASE_MS = 2_000;
export const TRY_SERVER_MS = 20_000;
export const PROBE_MS = 2_500;
export const PRUNE_EVERY = 150;
export const PROBE_EVERY = 5;
export const LOG_EVERY = 15;
const MODES = new Set(['first', 'login', 'reset']);
const REVOKING = new Set(['auth_failed', 'unknown_user', 'banned']);
const UNANSWERED = new Set(['disconnected', 'timeout']);

// `signal` calls a wait off; it then never ends.
const realClock = {
  now: () => Date.now(),
  sleep: (ms, signal) => new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal?.addEventListener('abort', () => clearTimeout(timer), { once: true });
  }),
};

// The loop's clock ({now, sleep}) times its waits, the time allowed for an attempt and the probe.
// Tests hand the controller a clock of their own, and an engine opener.
const clockOf = (ctl) => ctl.clock ?? realClock;
const openEngine = (ctl, ...args) => (ctl.openEngine ?? AccountEngine.open.bind(AccountEngine))(...args);

const text = (value) => (value === null || value === undefined ? '' : String(value));
const errText = (e) => oneLine(failureText(e));

// Every login attempt has a number; one that no longer holds the latest number was abandoned.
const attempts = new WeakMap();
const attemptOf = (ctl) => attempts.get(ctl) ?? 0;
const abandon = (ctl) => {
  attempts.set(ctl, attemptOf(ctl) + 1);
  return attemptOf(ctl);
};

function setMode(ctl, mode, addr = '') {
  ctl.net_ = { mode, addr };
  if (ctl.c) ctl.c.onFallback = mode === 'lan';
}

async function fileExists(ctl, rel) {
  try {
    return typeof (await ctl.host.readText(rel)) === 'string';
  } catch {
    return false;
  }
}

async function deviceInfo(ctl) {
  try {
    const d = await ctl.host.device();
    return { os: text(d?.os), name: text(d?.name) };
  } catch {
    return { os: '', name: '' };
  }
}

// A lost-vault name nobody holds yet: a second reset in the same second gets "-2", and so on.
async function freeLostName(ctl, dir) {
  return moveAsideName(ctl, (n) => `${dir}/vault.lost-${stamp(clockOf(ctl).now())}${n > 1 ? `-${n}` : ''}.json`);
}

// The pin the set-aside vault holds for this server, when the given password opens it.
async function lostVaultPin(ctl, lost, host, port, password) {
  if (!lost || !password) return null;
  try {
    const content = await new Vault(ctl.host.platform.storage, lost, password).load();
    const pin = content?.server_pins?.[`${host}:${port}`];
    return typeof pin === 'string' && pin ? pin : null;
  } catch {
    return null;
  }
}

async function resetPin(ctl, lost, host, port, password) {
  const pin = await lostVaultPin(ctl, lost, host, port, password);
  if (pin) return pin;
  const server = await defaultServer(ctl);
  return server.host === host && server.port === port && server.fp ? server.fp : null;
}

// A reconnect that outlives its time is given up: it keeps no connection and writes nothing, and
// the next check of the loop reconnects.
async function reconnectWithin(ctl, engine, host, port, fingerprint) {
  try {
    await withTimeout(engine.reconnect(host, port, fingerprint), TRY_SERVER_MS, clockOf(ctl));
  } catch (e) {
    engine.abandonLogin();
    throw e;
  }
}

// `registered` hears of a sign-up the server accepted, before the login that follows it.
export async function tryServer(ctl, engine, host, port, fingerprint, invite = null, { fallback = false, registered } = {}) {
  engine.onFallback = fallback;
  try {
    await reconnectWithin(ctl, engine, host, port, fingerprint);
  } catch (e) {
    if (!(e instanceof ServerError && e.code === 'unknown_user') || invite === null) throw e;
    await engine.register(host, port, invite, fingerprint);
    registered?.();
    await reconnectWithin(ctl, engine, host, port, fingerprint);
  }
}

// The probe's time runs on the loop's clock; a connection that opens after it is closed at once.
export async function reachable(ctl, host, port) {
  let late = false;
  const opening = ctl.host.platform.net.connect(host, port, false);
  opening.then((conn) => late && conn.close(), () => {});
  try {
    const conn = await withTimeout(opening, PROBE_MS, clockOf(ctl));
    conn.close();
    return true;
  } catch {
    late = true;
    return false;
  }
}

const fallbackRule = (fb) => fb.fp || true;
const fallbackInvite = (fb) => (fb.invite ? fb.invite : null);

// Primary silent: the fallback, when one is set; true when it answered.
async function onFallback(ctl, engine, registered) {
  const fb = usableFallback(ctl.fallback);
  if (!fb) return false;
  await tryServer(ctl, engine, fb.host, fb.port, fallbackRule(fb), fallbackInvite(fb), { fallback: true, registered });
  return true;
}

async function register(engine, host, port, invite, rule, options) {
  if (options.reset) {
    await engine.register(host, port, null, rule, { reset: options.reset });
    return true;
  }
  if (options.email) {
    await engine.register(host, port, null, rule, { email: options.email, code: options.code ?? '' });
    return true;
  }
  if (invite !== null && invite !== undefined) {
    await engine.register(host, port, invite, rule);
    return true;
  }
  return false;
}

// What a failed attempt leaves: its new vault goes unless the server accepted its registration
// or may have (the request went out and no answer came);
// a refused reset puts the old vault back.
async function undoVault(ctl, vaultRel, { existing, registered, signedUp, unsure, lost }) {
  if (existing || registered || signedUp || unsure) return;
  await logged(ctl, 'удаление нового хранилища', () => ctl.host.remove(vaultRel));
  if (lost) await logged(ctl, 'возврат прежнего хранилища', () => ctl.host.rename(lost, vaultRel));
}

export async function connect(ctl, name, dir, host, port, invite, fingerprint, password, options = {}) {
  const token = abandon(ctl);
  const check = () => {
    if (attemptOf(ctl) !== token) throw new UserError(ATTEMPT_ABANDONED);
  };
  const vaultRel = `${dir}/vault.json`;
  const hadVault = await fileExists(ctl, vaultRel);
  // A vault is only ever created under a password that can protect the keys.
  if ((options.reset || !hadVault) && text(password).length < MIN_PASSWORD) throw new UserError(SHORT_PASSWORD);
  check();
  let lost = null;
  if (options.reset && hadVault) {
    lost = await freeLostName(ctl, dir);
    await ctl.host.rename(vaultRel, lost);
  }
  const state = { existing: !options.reset && hadVault, registered: false, signedUp: false, unsure: false, lost };
  let engine = null;
  try {
    const device = await deviceInfo(ctl);
    engine = await openEngine(ctl, ctl.host.platform, name, dir, password || null, {
      onEvent: (e) => ctl.onEvent(e),
      onWarning: (w) => ctl.onWarning(w),
      log: (line) => ctl.host.log(line),
      device,
    });
    check();
    let rule = fingerprint || true;
    if (options.reset) rule = fingerprint || (await resetPin(ctl, lost, host, port, password)) || true;
    try {
      state.registered = await register(engine, host, port, invite, rule, options);
    } catch (e) {
      // A sign-up the server accepted, whose first login then failed, kept this vault: its keys
      // hold the name, and the login proof tells whether they are ours.
      if (!(state.existing && e instanceof ServerError && e.code === 'name_taken')) {
        // Sent but unanswered: the server may hold the sign-up, and these keys are then the only
        // ones that can log in under the name.
        state.unsure = !options.reset && e instanceof ServerError && UNANSWERED.has(e.code);
        throw e;
      }
    }
    check();
    const mode = await firstLogin(ctl, engine, host, port, rule, state, check);
    check();
    ctl.c = engine;
    ctl.primary = [host, port, rule];
    setMode(ctl, mode.mode, mode.addr);
    if (mode.mode === 'down') {
      ctl.downSince = clockOf(ctl).now();
      ctl.tries = 0;
    }
    supervise(ctl).catch((e) => ctl.host.log(`проверка связи: ${errText(e)}`));
  } catch (e) {
    if (engine) engine.retire();
    if (ctl.c === engine && engine) ctl.c = null;
    // An abandoned attempt leaves the files to the attempt that replaced it.
    if (attemptOf(ctl) === token) await undoVault(ctl, vaultRel, state);
    throw e;
  }
}

async function firstLogin(ctl, engine, host, port, rule, state, check) {
  let failure;
  try {
    await engine.login(host, port, rule);
    return { mode: 'online', addr: `${host}:${port}` };
  } catch (e) {
    if (e instanceof ServerError || e instanceof PinMismatch) throw e;
    failure = e;
  }
  check();
  ctl.host.log(`сервер ${host}:${port} не ответил при входе: ${errText(failure)}`);
  try {
    // A sign-up the fallback accepted keeps the vault that holds its keys, as one at the main
    // server does.
    if (await onFallback(ctl, engine, () => { state.signedUp = true; })) {
      const fb = usableFallback(ctl.fallback);
      return { mode: 'lan', addr: `${fb.host}:${fb.port}` };
    }
  } catch {
    // Silent too: on to the offline rule.
  }
  if (!state.existing || state.registered) {
    throw new UnreachableError(unreachableText(host, port, failureText(failure)));
  }
  engine.offline = true;
  return { mode: 'down', addr: '' };
}

export function logoutCore(ctl) {
  ctl.watchId++;
  abandon(ctl);
  ctl.net_ = { mode: 'off', addr: '' };
  const engine = ctl.c;
  ctl.c = null;
  ctl.loginEnded?.();
  try {
    engine?.retire();
  } catch {
    // Nothing of a closing engine matters any more.
  }
  ctl.queue.splice(0);
  ctl.downSince = 0;
  ctl.tries = 0;
}

// The wait before a cycle; "reconnect" ends it early.
function pause(ctl, ms) {
  return new Promise((resolve) => {
    ctl.netWake = resolve;
    clockOf(ctl).sleep(ms).then(resolve, resolve);
  });
}

export const downWait = (tries) => Math.min(WAIT_DOWN_MAX_MS, WAIT_DOWN_BASE_MS * 2 ** Math.min(tries, 3));

export async function supervise(ctl) {
  const generation = ++ctl.watchId;
  const live = () => generation === ctl.watchId;
  let cycle = 0;
  while (ctl.c && live()) {
    await pause(ctl, ctl.net_.mode === 'down' ? downWait(ctl.tries) : WAIT_HEALTHY_MS);
    ctl.netWake = null;
    if (!live()) return;
    cycle++;
    const engine = ctl.c;
    if (!engine || !ctl.primary) continue;
    const loud = cycle % LOG_EVERY === 1;
    try {
      if ((await superviseCycle(ctl, engine, cycle, loud, live)) === 'end') return;
    } catch (e) {
      if (loud) ctl.host.log(`проверка связи: ${errText(e)}`);
    }
  }
}

async function superviseCycle(ctl, engine, cycle, loud, live) {
  const [host, port, rule] = ctl.primary;
  if (cycle % PRUNE_EVERY === 0) engine.pruneHistory().catch(() => {});
  if (engine.alive() && (await engine.ping())) {
    engine.offline = false;
    const mode = ctl.net_.mode;
    if (mode === 'online' || mode === 'off' || cycle % PROBE_EVERY !== 0) return 'next';
    if (!(await reachable(ctl, host, port))) return 'next';
    try {
      await tryServer(ctl, engine, host, port, rule);
      if (live()) setMode(ctl, 'online', `${host}:${port}`);
    } catch {
      await backToFallback(ctl, engine, live);
    }
    return 'next';
  }
  engine.offline = true;
  if (ctl.net_.mode !== 'down') {
    ctl.host.log('связь с сервером пропала — переподключаемся');
    ctl.downSince = clockOf(ctl).now();
    ctl.tries = 0;
  }
  setMode(ctl, 'down');
  ctl.tries++;
  try {
    await tryServer(ctl, engine, host, port, rule);
  } catch (e) {
    if (!live()) return 'end';
    if (loud) ctl.host.log(`переподключение не удалось: ${errText(e)}`);
    if (e instanceof ServerError && REVOKING.has(e.code)) {
      ctl.push({ t: 'revoked', ev: 'revoked', code: e.code });
      setMode(ctl, 'down');
      return 'end';
    }
    await backToFallback(ctl, engine, live);
    return 'next';
  }
  if (!live()) return 'end';
  const seconds = Math.round((clockOf(ctl).now() - ctl.downSince) / 1000);
  ctl.host.log(`связь восстановлена (через ${seconds} с, попыток: ${ctl.tries})`);
  setMode(ctl, 'online', `${host}:${port}`);
  ctl.tries = 0;
  return 'next';
}

async function backToFallback(ctl, engine, live) {
  const fb = usableFallback(ctl.fallback);
  if (!fb) return;
  await onFallback(ctl, engine);
  if (live()) setMode(ctl, 'lan', `${fb.host}:${fb.port}`);
}

// The form's checks, in their order; gives what `connect` needs.
export function readLoginForm(ctl, body) {
  const mode = text(body.mode);
  const name = text(body.name).trim().toLowerCase().replace(/^@+/, '');
  if (!name) throw new UserError(NEED_NAME);
  const dir = ctl.userDir(name);
  const pw = text(body.pw);
  if ((mode === 'first' || mode === 'reset') && pw.length < MIN_PASSWORD) throw new UserError(SHORT_PASSWORD);
  if (mode === 'admin') throw new UserError(ADMIN_MODE);
  if (!MODES.has(mode)) throw new UserError(UNKNOWN_MODE);
  const host = text(body.host).trim();
  const port = readPort(body.port);
  if (!host) throw new UserError(NEED_HOST);
  const invite = mode === 'login' || mode === 'reset' ? null : text(body.inv).trim();
  const email = mode === 'first' ? text(body.email).trim() : '';
  const options = { code: text(body.code).trim() };
  if (email) options.email = email;
  if (mode === 'reset' && text(body.reset).trim()) options.reset = text(body.reset).trim();
  return { mode, name, dir, pw, host, port, invite, fp: text(body.fp).trim() || null, options };
}

// After the engine is set a failed write only costs a log line.
async function logged(ctl, what, write) {
  try {
    await write();
  } catch (e) {
    ctl.host.log(`${what} не удалось: ${errText(e)}`);
  }
}

async function rLogin(ctl, body) {
  const form = readLoginForm(ctl, body);
  logoutCore(ctl);
  ctl.fallback = await loadFallback(ctl);
  ctl.host.log(`вход: режим ${form.mode}, сервер ${form.host}:${form.port}, версия ${CLIENT_VERSION}`);
  await connect(ctl, form.name, form.dir, form.host, form.port, form.invite, form.fp, form.pw, form.options);
  const token = attemptOf(ctl);
  ctl.addr = `${form.host}:${form.port}`;
  if (body.remember === true) {
    await remember(ctl, form.name, form.host, form.port, form.pw);
  } else {
    await logged(ctl, 'удаление session.json', () => forget(ctl));
  }
  if (attemptOf(ctl) !== token) return {};
  await logged(ctl, 'запись last.json', () =>
    writeSetting(ctl, 'last.json', { user: form.name, host: form.host, port: form.port }),
  );
  return {};
}

async function rLogout(ctl) {
  await forget(ctl);
  logoutCore(ctl);
  return {};
}

async function accountsList(ctl) {
  try {
    const list = await ctl.host.listAccounts();
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

async function rState(ctl) {
  const out = { version: CLIENT_VERSION, logged: Boolean(ctl.c), last: await lastLogin(ctl), server: await defaultServer(ctl) };
  const c = ctl.c;
  if (c) {
    const pin = connectedPin(ctl);
    return {
      ...out, name: c.name, addr: ctl.addr, mine: c.mySafetyNumber, tls: pin ? pin.slice(0, 16) : null,
      vault: c.hasPassword, opks: c.identity.opks.size,
    };
  }
  const saved = await savedLogin(ctl);
  return {
    ...out,
    saved: saved ? { user: saved.record.user, host: saved.record.host, port: saved.record.port } : null,
    accounts: await accountsList(ctl),
  };
}

function rNet(ctl) {
  const { mode, addr } = ctl.net_;
  return {
    mode, addr, fallback: Boolean(usableFallback(ctl.fallback)), near: {}, outbox: ctl.c ? ctl.c.outbox.length : 0,
    since: mode === 'down' ? ctl.downSince : 0, tries: ctl.tries,
  };
}

function rReconnect(ctl) {
  ctl.tries = 0;
  const wake = ctl.netWake;
  if (wake) wake();
  return {};
}

function links(ctl) {
  const c = ctl.need();
  return { lan: false, bt: false, bt_supported: false, lan_supported: false, near: {}, outbox: c.outbox.length, kinds: [] };
}

function rOpenSettings() {
  throw new UserError(BLUETOOTH_LATER);
}

async function rAutologin(ctl) {
  const saved = await savedLogin(ctl);
  if (!saved) throw new UserError(NO_SAVED_LOGIN);
  const { record, password } = saved;
  const host = text(record.host);
  const port = readPort(record.port);
  logoutCore(ctl);
  ctl.fallback = await loadFallback(ctl);
  try {
    await connect(ctl, record.user, ctl.userDir(record.user), host, port, null, null, password, {});
  } catch (e) {
    if (e instanceof VaultPasswordError) await forget(ctl);
    throw e;
  }
  ctl.addr = `${host}:${port}`;
  return {};
}

export const LOGIN_ACTIONS = [
  ['state', rState],
  ['login', rLogin],
  ['logout', rLogout],
  ['net', rNet],
  ['reconnect', rReconnect],
  ['links_get', links],
  ['links_set', links],
  ['open_settings', rOpenSettings],
  ['autologin', rAutologin],
];
