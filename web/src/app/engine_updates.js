// The engine's side of the updater: the update information and the installer's pieces, asked
// over the account's connection one exchange at a time like every other request.
import { b64decode } from '../core/bytes.js';
import { ServerError } from '../core/errors.js';
import * as protocol from '../core/protocol.js';
import { isRecord } from '../core/history.js';


export const updateMethods = {
  // The offered release as the server sent it, or null; the tester flag is kept.
  async updInfo() {
    const reply = await this.request(protocol.updInfo());
    this.tester = reply?.tester === true;
    return isRecord(reply?.info) ? reply.info : null;
  },

  async updPart(i) {
    const reply = await this.request(protocol.updGet(i));
    if (typeof reply?.d !== 'string') throw new ServerError('update_corrupt');
    return b64decode(reply.d);
  },
};
