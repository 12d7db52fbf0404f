// A receiving account in a process of its own, for the kill -9 run: opens the engine on a real
// data folder, signs up or logs in, and writes one line per message it applies ("n <count>").
//   node receiver_child.mjs <data folder> <name> <port> <fingerprint> register|login
import '../../web/test/support/build_defines.js';
import { createNodePlatform } from '../../web/test/support/node_platform.js';
import { AccountEngine } from '../../web/src/app/account_engine.js';

const [dataDir, name, port, fingerprint, mode] = process.argv.slice(2);
let count = 0;
const hooks = {
  onEvent: (e) => {
    if (e.ev === 'msg') process.stdout.write(`n ${(count += 1)}\n`);
  },
  onWarning: (w) => process.stdout.write(`warning ${w.replace(/\s+/g, ' ')}\n`),
};
const engine = await AccountEngine.open(createNodePlatform({ dataDir }), name, name, '', hooks);
if (mode === 'register') await engine.register('127.0.0.1', Number(port), '', fingerprint, {});
await engine.login('127.0.0.1', Number(port), fingerprint);
process.stdout.write('ready\n');
