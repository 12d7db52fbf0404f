// The rendered window of messages.
export function renderMsgs(_jump, _quiet) {}
export function jumpTo(_id) {}
