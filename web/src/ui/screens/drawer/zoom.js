// Page zoom.
export function zoomBy(_step) {}
