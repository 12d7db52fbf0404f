// The video player.
export function openVideo(_url, _name, _messageId) {}
