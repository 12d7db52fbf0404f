// Debian's chromium, for the page tests that drive it through playwright-core.
import fs from 'node:fs';
import path from 'node:path';

export function findChromium() {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  throw new Error('chromium not found on PATH');
}
