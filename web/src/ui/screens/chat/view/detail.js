// The profile card of the open chat.
export function renderDetail() {}
