// Pushed messages: the incoming worker, the checks and opening of each envelope, the payload
// rules, typing and support notices, held messages and the replay memory.
export const receivingMethods = {};
