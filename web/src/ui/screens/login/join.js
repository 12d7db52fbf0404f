// Join data {host, port, inv, fp} from a join link or from the lines an administrator hands out.
const LABELS = new Map([
  ['адрес', 'host'],
  ['порт', 'port'],
  ['код', 'inv'],
  ['отпечаток', 'fp'],
]);

const empty = () => ({ host: '', port: '', inv: '', fp: '' });

function fromLink(text) {
  let url;
  try {
    url = new URL(text.replace(/^[a-z]+:\/\//i, 'http://'));
  } catch {
    return null;
  }
  const q = url.searchParams;
  return { host: q.get('h') ?? '', port: q.get('p') ?? '', inv: q.get('c') ?? '', fp: q.get('f') ?? '' };
}

function fromLines(text) {
  const out = empty();
  for (const line of text.split(/\r?\n/)) {
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const field = LABELS.get(line.slice(0, colon).trim().toLowerCase());
    if (field) out[field] = line.slice(colon + 1).trim();
  }
  return out.host || out.inv ? out : null;
}

export function parseJoin(text) {
  const t = String(text ?? '').trim();
  if (/^(ombrel|vuzezado):\/\/join/i.test(t)) return fromLink(t);
  return fromLines(t);
}
