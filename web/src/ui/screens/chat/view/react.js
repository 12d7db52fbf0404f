// Reactions on messages of the open chat.
export async function doReact(_id, _emoji) {}
