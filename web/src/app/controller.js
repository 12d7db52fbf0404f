// The one object through which the interface reaches the account engine, the data folder and the
// native commands: actions called by name from a table, every failure turned into the user's
// sentence, and the engine's events queued for the interface's long poll.
import { KeyChanged, ServerError } from '../core/errors.js';
import { oneLine } from '../core/log_text.js';
import { NativeError } from '../bridge/native.js';
import { UserError, errorText, failureText, textOf, validAccountName } from './error_text.js';
import { CHAT_ACTIONS } from './chat_actions.js';
import { LINK_ACTIONS } from './device_link.js';
import { LOGIN_ACTIONS } from './login.js';
import { PEOPLE_ACTIONS } from './people_actions.js';
import { SETTINGS_ACTIONS } from './settings_files.js';
import { SUPPORT_ACTIONS } from './support.js';
import { UPDATER_ACTIONS } from './updater.js';
import { FILE_ACTIONS, FILE_METHODS, publishFilePageApi } from './file_actions.js';
import { STICKER_ACTIONS, STICKER_METHODS } from './own_stickers.js';

export const NO_SUCH_ACTION = 'Нет такого действия.';
export const NEED_LOGIN = 'Сначала войди в аккаунт.';
export const BAD_ACCOUNT_NAME = 'Имя: от 2 до 32 символов — латинские буквы, цифры, точка, дефис или _.';
export const BAD_URL = 'Неверная ссылка.';

// How long an "events" call waits for something to happen before it answers with nothing.
export const EVENTS_WAIT_MS = 500;

// Called over and over by the interface: a failure of theirs is not worth a log line each time.
export const UNLOGGED_ACTIONS = new Set(['events', 'typing', 'presence', 'net']);

// The log's name for a failure's kind: the two the log reader tells apart, and plain "Error" for
// every other, the controller's own included.
function kindName(failure) {
  if (failure instanceof ServerError) return 'ServerError';
  if (failure instanceof KeyChanged) return 'KeyChanged';
  return 'Error';
}

// A native command fails with its bare text, which is logged as it is. Texts from outside may
// hold line breaks; each failure stays one line.
export function failureLogLine(action, failure) {
  let detail;
  if (failure instanceof NativeError) detail = failureText(failure);
  else if (failure instanceof Error) detail = `${kindName(failure)}: ${failureText(failure)}`;
  else detail = textOf(failure);
  return `[${action}] ${oneLine(detail)}`;
}

// The long poll: what is queued at once, else whatever the next push brings, else nothing after
// the wait. Only the latest waiting call can be woken; one that ends leaves a later one's
// resolver in place.
async function events(ctl) {
  if (ctl.queue.length === 0) {
    let own;
    await new Promise((resolve) => {
      own = resolve;
      ctl.wake = resolve;
      // Left to run out after an early wake; it has no effect then.
      setTimeout(resolve, EVENTS_WAIT_MS);
    });
    if (ctl.wake === own) ctl.wake = null;
  }
  return ctl.queue.splice(0);
}

const URL_RULE = /^https:\/\/[^\s"'<>]+$/;
const URL_MAX = 300;

async function openUrl(ctl, { url }) {
  const text = url === null || url === undefined ? '' : textOf(url);
  if (text.length > URL_MAX || !URL_RULE.test(text)) throw new UserError(BAD_URL);
  await ctl.host.openUrl(text);
  return {};
}

// Action name → handler(controller, body). A name not in the table is unknown.
export const ACTIONS = new Map([
  ['events', events],
  ['open_url', openUrl],
  ...CHAT_ACTIONS,
  ...LOGIN_ACTIONS,
  ...PEOPLE_ACTIONS,
  ...SETTINGS_ACTIONS,
  ...LINK_ACTIONS,
  ...SUPPORT_ACTIONS,
  ...UPDATER_ACTIONS,
  ...FILE_ACTIONS,
  ...STICKER_ACTIONS,
]);

export class AppController {
  // `actions` replaces the table, for tests of the dispatch itself.
  constructor(host, { actions = ACTIONS } = {}) {
    this.actions = actions;
    this.host = host;
    this.c = null;
    this.addr = null;
    this.primary = null;
    this.fallback = null;
    this.net_ = { mode: 'off', addr: '' };
    this.queue = [];
    this.wake = null;
    this.watchId = 0;
    this.netWake = null;
    this.downSince = 0;
    this.tries = 0;
    this.qr = null;
    this.typed = 0;
    this.updState = null;
  }

  async call(action, body) {
    const run = typeof action === 'string' ? this.actions.get(action) : undefined;
    if (!run) throw new UserError(NO_SUCH_ACTION);
    try {
      return await run(this, body ?? {});
    } catch (failure) {
      if (!UNLOGGED_ACTIONS.has(action)) this.host.log(failureLogLine(action, failure));
      throw new UserError(errorText(failure));
    }
  }

  // Appends before waking, so the woken call finds the new item.
  push(event) {
    this.queue.push(event);
    const wake = this.wake;
    if (wake) wake();
  }

  onEvent(event) {
    this.push({ ...event, t: event.ev });
  }

  onWarning(text) {
    this.push({ t: 'warn', text });
  }

  need() {
    if (!this.c) throw new UserError(NEED_LOGIN);
    return this.c;
  }

  // Missing, unreadable and damaged files all read as nothing.
  async readJson(rel) {
    try {
      const text = await this.host.readText(rel);
      return typeof text === 'string' ? JSON.parse(text) : null;
    } catch {
      return null;
    }
  }

  writeJson(rel, value) {
    return this.host.writeText(rel, JSON.stringify(value));
  }

  // What must not outlive a login, such as page URLs of its decrypted files, registers here and
  // is dropped at every end of one.
  onLoginEnd(hook) {
    (this.loginEndHooks ??= []).push(hook);
  }

  loginEnded() {
    for (const hook of this.loginEndHooks ?? []) {
      try {
        hook();
      } catch (e) {
        this.host.log(`конец входа: ${oneLine(failureText(e))}`);
      }
    }
  }

  // The account's folder in the data folder is its name.
  userDir(name) {
    if (!validAccountName(name)) throw new UserError(BAD_ACCOUNT_NAME);
    return name;
  }
}

Object.assign(AppController.prototype, FILE_METHODS, STICKER_METHODS);

// The page API hands every interface action to the controller; what fails arrives as a plain
// error carrying the user's text. With the page's window it also offers the file entries.
export function publishPageApi(pageApi, controller, win) {
  pageApi.api = (action, body) =>
    controller.call(action, body).catch((failure) => {
      throw new Error(errorText(failure));
    });
  if (win) publishFilePageApi(pageApi, controller, win);
}
