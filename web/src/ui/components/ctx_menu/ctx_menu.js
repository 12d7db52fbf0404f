// The small context menu every menu of the interface uses.
export function ctxMenu(_x, _y, _items) {}
