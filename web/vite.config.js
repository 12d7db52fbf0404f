import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { classicScripts } from './scripts/classic_scripts.mjs';
import { programVersion } from './scripts/program_version.mjs';

// Development and test builds may speak to the development endpoint; a packaged build never does.
const devBridge = process.env.TOLVA_DEV_BRIDGE === '1';

// The bundle's classic scripts, loaded by index.html under these names.
const CLASSIC_SCRIPTS = {
  'qr.js': 'src/qr/main.js',
  'ui.js': 'src/ui/main.js',
};

// __TOLVA_VERSION__: the program version, written once in the top-level CMakeLists.txt.
const define = {
  __TOLVA_VERSION__: JSON.stringify(programVersion()),
  __TOLVA_DEV_BRIDGE__: JSON.stringify(devBridge),
  // Optional address of the development endpoint, its token included; a packaged build has none.
  __TOLVA_DEV_BRIDGE_URL__: JSON.stringify(devBridge ? process.env.TOLVA_DEV_BRIDGE_URL ?? '' : ''),
  // The built-in default server, a setting of the build: {"host", "port", "fp"} as JSON text.
  __TOLVA_BUILTIN_SERVER__: JSON.stringify(process.env.TOLVA_BUILTIN_SERVER ?? ''),
  // The update publisher's Ed25519 public key in base64, a setting of the build; none: no update.
  __TOLVA_UPDATE_KEY__: JSON.stringify(process.env.TOLVA_UPDATE_KEY ?? ''),
  // The https origin of the animated emoji pictures; empty (the default) keeps them off.
  __TOLVA_EMOJI_IMAGE_ORIGIN__: JSON.stringify(process.env.TOLVA_EMOJI_IMAGE_ORIGIN ?? ''),
};

export default defineConfig({
  base: '/',
  define,
  plugins: [classicScripts(CLASSIC_SCRIPTS, define)],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, 'index.html'),
        notify: resolve(import.meta.dirname, 'notify.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
});
