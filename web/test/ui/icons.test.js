// Every icon the interface draws is in its build-time table, and the table is in the icon set.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { iconTable } from '../../scripts/icon_table.mjs';

const UI = path.resolve(import.meta.dirname, '../../src/ui');
const LIST = JSON.parse(fs.readFileSync(path.join(UI, 'components/icon/icons.json'), 'utf8'));

function sources(dir, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) sources(full, out);
    else if (e.name.endsWith('.js')) out.push(fs.readFileSync(full, 'utf8'));
  }
  return out;
}

test('the icons named in the interface are all in the table, and the set has them all', () => {
  const used = new Set();
  for (const text of sources(UI)) {
    for (const m of text.matchAll(/\bic\(\s*'([a-z0-9-]+)'|\bicon: '([a-z0-9-]+)'/g)) used.add(m[1] ?? m[2]);
  }
  assert.ok(used.size > 0);
  assert.deepEqual([...used].filter((n) => !LIST.includes(n)), []);
  const table = iconTable(LIST);
  assert.deepEqual(Object.keys(table), LIST);
  for (const nodes of Object.values(table)) assert.ok(nodes.length > 0 && nodes.every(([tag]) => typeof tag === 'string'));
  assert.throws(() => iconTable(['no-such-icon-here']), /has no "no-such-icon-here"/);
});
