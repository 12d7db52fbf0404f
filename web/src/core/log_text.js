// Text from outside on its way into a log line: a line break in it would start a line that
// looks like the program's own.
export function oneLine(text) {
  return String(text ?? '').replace(/[\r\n]/g, ' ');
}
