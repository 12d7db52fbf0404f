// Local storage in one call: LS(key) reads (null when missing), LS(key, null) removes, LS(key,
// text) stores. Storage failures read as nothing; `store` reports a failed write.
export function LS(key, ...value) {
  try {
    if (value.length === 0) return localStorage.getItem(key);
    if (value[0] === null) localStorage.removeItem(key);
    else localStorage.setItem(key, String(value[0]));
  } catch {
    return null;
  }
  return null;
}

// true when the text was stored.
export function store(key, text) {
  try {
    localStorage.setItem(key, String(text));
    return true;
  } catch {
    return false;
  }
}
