// A Platform whose data folder is a Map, with writes that take a turn of the event loop (so
// overlapping writes would show) and can be told to fail.
export function memoryPlatform(files = new Map()) {
  const platform = {
    files,
    writes: [],
    failNext: 0,
    active: 0,
    maxActive: 0,
    storage: {
      read: async (rel) => (files.has(rel) ? files.get(rel) : null),
      write: async (rel, text) => {
        platform.active++;
        platform.maxActive = Math.max(platform.maxActive, platform.active);
        try {
          await new Promise((r) => setTimeout(r, 2));
          if (platform.failNext > 0) {
            platform.failNext--;
            throw new Error('No space left on device (os error 28)');
          }
          files.set(rel, text);
          platform.writes.push({ rel, text });
        } finally {
          platform.active--;
        }
      },
    },
    join: (...parts) => parts.filter((p) => p !== '' && p != null).join('/'),
  };
  return platform;
}
