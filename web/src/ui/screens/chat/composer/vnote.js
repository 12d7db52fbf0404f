// The video-note bubble.
export function vnoteHtml(_url, _duration) { return document.createElement('div'); }
