// The photo viewer.
export function openViewer(_url, _list) {}
