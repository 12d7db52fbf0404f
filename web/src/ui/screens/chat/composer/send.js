// Sending texts and files from the composer.
export async function send(_text) {}
export async function sendFile(_file, _extra, _caption) {}
export function afterSend(_chat, _result) {}
