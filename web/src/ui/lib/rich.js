// Message text formatting: code blocks, inline code, bold, italic, struck-through text and links.
// `rich` gives the markup of a text; `richNodes` builds the same result as nodes, reading back
// only the few tags `rich` writes, so nothing from the text can become markup.
import { esc } from './text.js';

const LINK_END = /&quot;|&#39;|&lt;|&gt;/;

function linkify(s) {
  return s.replace(/https?:\/\/[^\s<]+/g, (m) => {
    const cut = m.search(LINK_END);
    const url = cut < 0 ? m : m.slice(0, cut);
    const rest = cut < 0 ? '' : m.slice(cut);
    if (!/^https?:\/\/./.test(url)) return m;
    return `<a class="rl" href="${url}" target="_blank" rel="noopener noreferrer">${url}</a>${rest}`;
  });
}

export function rich(text) {
  let s = esc(text);
  s = s.replace(/```\n?([\s\S]*?)```/g, '<pre>$1</pre>');
  s = s.replace(/`([^`\n]+)`/g, '<code>$1</code>');
  s = s.replace(/\*\*([^*\n]+)\*\*/g, '<b>$1</b>');
  s = s.replace(/__([^_\n]+)__/g, '<i>$1</i>');
  s = s.replace(/~~([^~\n]+)~~/g, '<s>$1</s>');
  return linkify(s);
}

const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };
const unescape = (s) => s.replace(/&(?:amp|lt|gt|quot|#39);/g, (e) => ENTITIES[e]);
const TAG = /<(\/?)(pre|code|b|i|s|a)(?: class="rl" href="([^"]*)" target="_blank" rel="noopener noreferrer")?>/g;

export function richNodes(text, doc = document) {
  const root = doc.createDocumentFragment();
  const stack = [root];
  const markup = rich(text);
  let at = 0;
  const put = (s) => {
    if (s) stack.at(-1).append(doc.createTextNode(unescape(s)));
  };
  for (const m of markup.matchAll(TAG)) {
    put(markup.slice(at, m.index));
    at = m.index + m[0].length;
    if (m[1]) {
      if (stack.length > 1) stack.pop();
      continue;
    }
    const el = doc.createElement(m[2]);
    if (m[2] === 'a') {
      el.className = 'rl';
      el.href = unescape(m[3] ?? '');
      el.target = '_blank';
      el.rel = 'noopener noreferrer';
    }
    stack.at(-1).append(el);
    stack.push(el);
  }
  put(markup.slice(at));
  return root;
}
