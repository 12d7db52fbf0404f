// What the page build defines, for modules run in node without it. Import before them.
import { programVersion } from '../../scripts/program_version.mjs';

globalThis.__TOLVA_VERSION__ = programVersion();
