// A Platform whose data folder is a Map, with writes that take a turn of the event loop (so
// overlapping writes would show) and can be told to fail. Byte files (`blobs`) live in the same
// Map as Uint8Arrays; `blobFaults` maps an operation name ("append", "rename", "remove",
// "readRange") to a test of the path that makes it fail.
export function memoryPlatform(files = new Map()) {
  const fault = (op, rel) => {
    if (platform.blobFaults[op]?.(rel)) throw new Error('No space left on device (os error 28)');
  };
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
    blobFaults: {},
    blobs: {
      read: async (rel) => (files.has(rel) ? files.get(rel).slice() : null),
      write: async (rel, bytes) => {
        fault('write', rel);
        files.set(rel, Uint8Array.from(bytes));
      },
      append: async (rel, bytes) => {
        fault('append', rel);
        const old = files.get(rel) ?? new Uint8Array(0);
        const both = new Uint8Array(old.length + bytes.length);
        both.set(old);
        both.set(bytes, old.length);
        files.set(rel, both);
      },
      readRange: async (rel, offset, len) => {
        fault('readRange', rel);
        return files.has(rel) ? files.get(rel).slice(offset, offset + len) : null;
      },
      rename: async (from, to) => {
        fault('rename', from);
        if (!files.has(from)) throw new Error('No such file or directory (os error 2)');
        files.set(to, files.get(from));
        files.delete(from);
      },
      remove: async (rel) => {
        fault('remove', rel);
        files.delete(rel);
      },
    },
    join: (...parts) => parts.filter((p) => p !== '' && p != null).join('/'),
  };
  return platform;
}
