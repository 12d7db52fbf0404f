// Media lists of the open chat.
export function openMediaList(_kind) {}
export function chatPhotos() { return []; }
