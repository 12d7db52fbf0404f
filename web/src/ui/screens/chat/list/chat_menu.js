// The chat context menu and its dialogs.
export function chatMenu(_row, _x, _y) {}
export async function setMeta(_key, _fields) {}
export async function blockUser(_row, _on) {}
export function muteMenu(_row, _x, _y) {}
