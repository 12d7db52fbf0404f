// The bundle's classic scripts ("/ui.js", "/qr.js"): index.html loads them as plain scripts by
// fixed names, so each module tree is built on its own as one IIFE, unhashed, at the top of the
// output folder.
import { resolve } from 'node:path';
import { build } from 'vite';

export function buildClassicScript({ root, outDir, entry, fileName, define, logLevel = 'warn' }) {
  return build({
    configFile: false,
    root,
    logLevel,
    define,
    publicDir: false,
    build: {
      outDir,
      emptyOutDir: false,
      copyPublicDir: false,
      modulePreload: false,
      rollupOptions: {
        input: resolve(root, entry),
        output: { format: 'iife', entryFileNames: fileName },
      },
    },
  });
}

// Runs after the page's own build, into the same output folder (also when --outDir moves it).
// scripts: output file name → entry module, relative to the project root.
export function classicScripts(scripts, define) {
  let root;
  let outDir;
  let logLevel;
  return {
    name: 'tolva-classic-scripts',
    apply: 'build',
    configResolved(config) {
      root = config.root;
      outDir = resolve(config.root, config.build.outDir);
      logLevel = config.logLevel;
    },
    async closeBundle() {
      for (const [fileName, entry] of Object.entries(scripts)) {
        await buildClassicScript({ root, outDir, entry, fileName, define, logLevel });
      }
    },
  };
}
