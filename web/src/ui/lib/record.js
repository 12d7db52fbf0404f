// A reply's value that can be read as a record: an object, not null and not an array.
export const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
