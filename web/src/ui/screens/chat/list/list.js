// The chat list: rows, folders, the archive row and the support row.
export async function loadChats() {}
export function renderList() {}
export function fmtTime(_ts) { return ''; }
export function groupAv(_row, _size) { return document.createElement('span'); }
export function avDot(_row) { return document.createElement('span'); }
