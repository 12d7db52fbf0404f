// Public profiles, presence, privacy choices, usernames, user search and the partner card: plain
// requests of the logged-in connection, nothing end-to-end. What the server sends back is passed
// on in null-prototype objects, since its keys are names from outside.
import { ServerError } from '../core/errors.js';
import { dict, isRecord } from '../core/history.js';
import { oneLine } from '../core/log_text.js';
import * as protocol from '../core/protocol.js';

export const PROFILE_FAILED_LOG = 'профиль не получен: ';

const textOr = (v, empty) => (v === undefined || v === null ? empty : String(v));

// A server too old to know the request answers "bad_request": there is nothing to check or offer.
async function unlessUnknown(pending) {
  try {
    return await pending;
  } catch (e) {
    if (e instanceof ServerError && e.code === 'bad_request') return null;
    throw e;
  }
}

const failureName = (e) => (e instanceof ServerError ? e.code : e?.message ?? e);

export const profileMethods = {
  async presence(users) {
    const reply = await this.request(protocol.presence(users));
    return dict(isRecord(reply?.users) ? reply.users : null);
  },

  async setProfile(display, about, avatar, extra = {}) {
    await this.request(protocol.setProfile(display, about, avatar, isRecord(extra) ? extra : {}));
  },

  async getPrivacy() {
    return (await this.request(protocol.getPrivacy())).priv;
  },

  async setPrivacy(priv) {
    return (await this.request(protocol.setPrivacy(priv))).priv;
  },

  async unameCheck(uname) {
    const reply = await unlessUnknown(this.request(protocol.unameCheck(uname)));
    if (reply === null) return null;
    return { ok: Boolean(reply.ok), why: textOr(reply.why, '') };
  },

  async partner() {
    const reply = await unlessUnknown(this.request(protocol.partner()));
    return reply?.p ?? null;
  },

  async findUsers(q) {
    const reply = await this.request(protocol.findUsers(q));
    return Array.isArray(reply?.users) ? reply.users : [];
  },

  // One request per name, in order. A reply counts only for the name it was asked about, so no
  // answer can overwrite another name's; a name whose request fails is left out and logged, and
  // only when every name fails does the call fail, with the first failure.
  async profiles(users) {
    const out = dict();
    let first = null;
    let failed = 0;
    for (const name of users) {
      try {
        const reply = await this.request(protocol.profiles(name));
        const entry = isRecord(reply?.users) && Object.hasOwn(reply.users, name) ? reply.users[name] : undefined;
        if (entry !== undefined) out[name] = entry;
      } catch (e) {
        failed += 1;
        first ??= e;
        this.log(`${PROFILE_FAILED_LOG}${oneLine(name)}: ${oneLine(failureName(e))}`);
      }
    }
    if (failed > 0 && failed === users.length) throw first;
    return out;
  },
};
