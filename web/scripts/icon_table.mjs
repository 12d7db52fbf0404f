// The interface's icons come from the Lucide set at build time: the virtual module
// "virtual:icon-table" holds the element lists of the icons named in
// src/ui/components/icon/icons.json, and nothing else of the set reaches the bundle.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const ID = 'virtual:icon-table';
const RESOLVED = `\0${ID}`;
const require = createRequire(import.meta.url);

// name → [[tag, attributes], …]; a name the set lacks fails the build.
export function iconTable(names) {
  const nodes = JSON.parse(readFileSync(require.resolve('lucide-static/icon-nodes.json'), 'utf8'));
  const out = {};
  for (const name of names) {
    if (!Object.hasOwn(nodes, name)) throw new Error(`the icon set has no "${name}"`);
    out[name] = nodes[name];
  }
  return out;
}

export function iconTablePlugin(root) {
  const listFile = join(root, 'src/ui/components/icon/icons.json');
  return {
    name: 'tolva-icon-table',
    resolveId: (id) => (id === ID ? RESOLVED : null),
    load(id) {
      if (id !== RESOLVED) return null;
      this.addWatchFile?.(listFile);
      const names = JSON.parse(readFileSync(listFile, 'utf8'));
      return `export default ${JSON.stringify(iconTable(names))};`;
    },
  };
}
