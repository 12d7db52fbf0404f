// Texts from outside (names, server codes, error texts) become one line before they reach a log,
// so nobody can forge or split its lines.
export function oneLine(text) {
  return String(text).replace(/[\r\n]/g, ' ');
}
