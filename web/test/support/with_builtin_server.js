// Defines a built-in default server as a page build would, for modules imported after this one.
import './build_defines.js';

export const BUILTIN = { host: 'chat.example', port: 7443, fp: 'ab'.repeat(32) };
globalThis.__TOLVA_BUILTIN_SERVER__ = JSON.stringify(BUILTIN);
