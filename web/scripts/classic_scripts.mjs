// The bundle's classic scripts ("/ui.js", "/qr.js"): index.html loads them as plain scripts by
// fixed names, so each module tree is built on its own as one IIFE, unhashed, at the top of the
// output folder. The development server builds them on request, so the page in a plain browser
// loads the same scripts.
import { resolve } from 'node:path';
import { build } from 'vite';
import { iconTablePlugin } from './icon_table.mjs';

function classicConfig({ root, entry, fileName, define, logLevel }) {
  return {
    configFile: false,
    root,
    logLevel,
    define,
    publicDir: false,
    plugins: [iconTablePlugin(root)],
    build: {
      emptyOutDir: false,
      copyPublicDir: false,
      modulePreload: false,
      rollupOptions: {
        input: resolve(root, entry),
        output: { format: 'iife', entryFileNames: fileName },
      },
    },
  };
}

export function buildClassicScript({ root, outDir, entry, fileName, define, logLevel = 'warn' }) {
  const config = classicConfig({ root, entry, fileName, define, logLevel });
  config.build.outDir = outDir;
  return build(config);
}

// The script's text, built in memory.
export async function classicScriptText({ root, entry, fileName, define }) {
  const config = classicConfig({ root, entry, fileName, define, logLevel: 'silent' });
  config.build.write = false;
  const [out] = [await build(config)].flat();
  const chunk = out.output.find((o) => o.type === 'chunk' && o.fileName === fileName);
  return chunk.code;
}

// Built after the page's own build, into the same output folder (also when --outDir moves it),
// and served by the development server. scripts: output file name → entry module, relative to
// the project root.
export function classicScripts(scripts, define) {
  let root;
  let outDir;
  let logLevel;
  const built = {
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
  const served = {
    name: 'tolva-classic-scripts-served',
    apply: 'serve',
    configureServer(server) {
      server.middlewares.use(async (req, res, next) => {
        const name = new URL(req.url ?? '/', 'http://x').pathname.slice(1);
        if (!Object.hasOwn(scripts, name)) return next();
        try {
          const code = await classicScriptText({ root: server.config.root, entry: scripts[name], fileName: name, define });
          res.setHeader('content-type', 'text/javascript');
          res.setHeader('cache-control', 'no-store');
          res.end(code);
        } catch (e) {
          next(e);
        }
      });
    },
  };
  return [built, served];
}
