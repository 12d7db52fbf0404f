// App controllers that log in through their own actions and are kept connected by their own
// supervision loop, against development servers of the test's own (a main one and a fallback).
import { after } from 'node:test';
import { nodeController } from '../../web/test/support/controller_node.js';
import { DevServer, HOST, sleep, waitFor } from './support.js';

// The loop's waits, shortened by this factor: the back-off still applies, in tenths.
export const CLOCK_SCALE = 10;
export const PASSWORD = 'correct horse battery';

export const scaledClock = (scale = CLOCK_SCALE) => ({
  now: () => Date.now(),
  sleep: (ms) => sleep(ms / scale),
});

// A controller on a data folder of its own (kept between controllers when `dataDir` is given).
export async function openController({ dataDir, key, clock = scaledClock() } = {}) {
  const node = await nodeController({ dataDir, key });
  node.ctl.clock = clock;
  node.stop = async () => {
    node.ctl.watchId++;
    node.ctl.c?.retire();
    node.ctl.c = null;
    await node.bridge.shutdown();
  };
  if (!dataDir) after(() => node.done());
  else after(() => node.stop());
  return node;
}

export const loginBody = (name, server, extra = {}) => ({
  mode: 'first', name, pw: PASSWORD, host: HOST, port: String(server.port), fp: server.fingerprint, inv: '', ...extra,
});

// Starts a server of the test's own; `down()` kills it (nothing flushed) and `up()` brings it
// back on the same ports, data folder and database file.
export async function ownServer() {
  const s = await DevServer.start();
  s.down = () => s.stop('SIGKILL');
  s.up = () => s.relaunch();
  return s;
}

export const netOf = (ctl) => ctl.call('net');

export async function waitMode(ctl, mode, addr, what, ms) {
  await waitFor(async () => {
    const n = await netOf(ctl);
    return n.mode === mode && (addr === undefined || n.addr === addr);
  }, what, ms);
}

export const addrOf = (server) => `${HOST}:${server.port}`;
