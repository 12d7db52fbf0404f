// The reply and edit bar above the input.
export function renderBar() {}
export function autosize() {}
export function focusInput() {}
