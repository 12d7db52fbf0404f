// Texts from a server or a peer written into a log line: one line each, so none can forge another.
export function oneLine(text) {
  return String(text).replace(/[\r\n]/g, ' ');
}
