// The account's conversation with the server's support team, over its own connection.
import { supGet, supSend } from '../core/protocol.js';

export const supportMethods = {
  async supSend(text) {
    return (await this.request(supSend(text)))?.id;
  },

  async supGet(after) {
    return (await this.request(supGet(after)))?.items;
  },
};
