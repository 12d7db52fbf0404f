// The page's half of the native contract: every command the native dispatcher answers, with its
// argument keys in the dispatcher's order, every event the native side sends, and the one error
// a failed call rejects with. No other page module spells a command or event name; a test holds
// this table against the dispatcher's own, so the two cannot drift apart.

// name → argument keys.
export const COMMANDS = Object.freeze({
  fs_read_text: ['rel'],
  fs_write_text: ['rel', 'text'],
  fs_read_bytes: ['rel'],
  fs_write_bytes: ['rel', 'd'],
  fs_append_bytes: ['rel', 'd'],
  fs_read_range: ['rel', 'offset', 'len'],
  fs_exists: ['rel'],
  fs_remove: ['rel'],
  fs_rename: ['from', 'to'],
  fs_list: ['rel'],
  fs_list_accounts: [],
  protect: ['d'],
  unprotect: ['d'],
  dl_begin: ['name'],
  dl_append: ['path', 'd'],
  dl_exists: ['path'],
  dl_reveal: ['path'],
  upd_write: ['version', 'first', 'd'],
  upd_run: ['version', 'size', 'sha', 'ch', 'sig'],
  upd_discard: ['version'],
  open_url: ['url'],
  app_quit: [],
  app_hide: [],
  app_show: [],
  app_selftest: [],
  app_platform: [],
  app_device: [],
  net_connect: ['host', 'port', 'tls'],
  net_write: ['id', 'd'],
  net_close: ['id'],
});
for (const keys of Object.values(COMMANDS)) Object.freeze(keys);

export const NativeEvent = Object.freeze({
  // {id, d}: bytes received on a connection, base64.
  netData: 'net-data',
  // id: a connection ended, once, after its last "net-data".
  netClose: 'net-close',
  // The user asked to close the main window.
  closeRequested: 'close-requested',
  // {key}: a notification window was clicked; sent by that window to "main".
  notifyClick: 'notify-click',
});

// Every failed native call rejects with this; `message` is the native side's text unchanged.
export class NativeError extends Error {
  constructor(text) {
    super(text);
    this.name = 'NativeError';
  }
}

// What a bridge form was refused with, as the one error type. The shell refuses with the bare
// text; its message channel itself can fail with an engine error.
export function toNativeError(reason) {
  if (reason instanceof NativeError) return reason;
  return new NativeError(reason instanceof Error ? reason.message : String(reason));
}

// One function per command, taking its arguments in the table's order:
// `nativeCommands(bridge).fs_rename(from, to)` calls "fs_rename" with {from, to}. A misspelt
// command is a TypeError at the call, never a request the native side has to refuse. Made once
// per bridge.
const wired = new WeakMap();

export function nativeCommands(bridge) {
  let calls = wired.get(bridge);
  if (calls) return calls;
  calls = Object.create(null);
  for (const [name, keys] of Object.entries(COMMANDS)) {
    calls[name] = (...values) => bridge.call(name, Object.fromEntries(keys.map((k, i) => [k, values[i]])));
  }
  Object.freeze(calls);
  wired.set(bridge, calls);
  return calls;
}
