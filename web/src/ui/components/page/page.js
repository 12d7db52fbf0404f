// The page frame of the settings-style pages.
export function page(_title, _body, _back) {}
export function pick(_title, _options, _current, _onPick, _back) {}
export function cardify(_root) {}
export function sw(_id, _label, _on, _icon) { return document.createElement('label'); }
