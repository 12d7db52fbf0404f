// Getting a payload to other accounts: key lookup with the contact's signing key pinned on first
// use, sealing per recipient, the outbox, and the chat operations built on it.
export const sendingMethods = {};
