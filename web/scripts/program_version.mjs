// The program version, written once in the top-level CMakeLists.txt `project(tolva VERSION …)`.
// The page build hands it to the page as a define; node tests read it the same way.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export function programVersion(root = join(import.meta.dirname, '../..')) {
  const cmake = readFileSync(join(root, 'CMakeLists.txt'), 'utf8');
  const m = /^\s*project\(\s*tolva\s+VERSION\s+(\d+\.\d+\.\d+)\b/m.exec(cmake);
  if (!m) throw new Error('CMakeLists.txt names no project(tolva VERSION x.y.z)');
  return m[1];
}
