// Which chat or message a shortcut picks: pure rules over the list and the history.
// The chat `step` rows away from the open one, held at the ends; the first from no chat.
export function neighbour(keys, cur, step) {
  if (!keys.length) return null;
  const at = keys.indexOf(cur);
  if (at < 0) return keys[0];
  return keys[Math.max(0, Math.min(keys.length - 1, at + step))];
}

// The first chat with unread messages in the list's own order (pinned, then newest), not the open one.
export const nextUnread = (chats, cur) => chats.find((c) => c.key !== cur && Number(c.unread) > 0)?.key ?? null;

// The newest message someone else wrote that can still be answered.
export function lastIncoming(hist, me) {
  for (let i = hist.length - 1; i >= 0; i--) {
    const m = hist[i];
    if (m && !m.sys && !m.del && m.from !== me) return m;
  }
  return null;
}
