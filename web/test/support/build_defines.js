// What the page build defines, for modules run in node without it. Import before them.
import { programVersion } from '../../scripts/program_version.mjs';

globalThis.__TOLVA_VERSION__ = programVersion();
// The update key as the page build takes it, from the same setting.
globalThis.__TOLVA_UPDATE_KEY__ = process.env.TOLVA_UPDATE_KEY ?? '';
