import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AccountEngine } from '../../src/app/account_engine.js';
import { BAD_ACCOUNT_NAME } from '../../src/app/controller.js';
import {
  ADMIN_MODE, NEED_HOST, NEED_NAME, PROBE_MS, SHORT_PASSWORD, TRY_SERVER_MS, UNKNOWN_MODE, logoutCore, reachable,
} from '../../src/app/login.js';
import { PORT_NOT_NUMBER, PORT_RANGE } from '../../src/app/settings_files.js';
import { ServerError } from '../../src/core/errors.js';
import { manualClock, nodeController, scriptEngines, settle } from '../support/controller_node.js';
import { until } from '../support/wait.js';

const failure = (p) => p.then(() => assert.fail('expected a failure'), (e) => e.message);
const form = (over) => ({ mode: 'login', name: 'ann', pw: 'longpassword', host: '127.0.0.1', port: '7001', ...over });
const dead = () => {
  throw new Error('connect ECONNREFUSED 127.0.0.1:7001');
};

test('the login refusals come in their order and touch no file', async () => {
  const cases = [
    [{ name: ' @@ ', mode: 'first', pw: '1' }, NEED_NAME],
    [{ name: 'a b', mode: 'first', pw: '1' }, BAD_ACCOUNT_NAME],
    [{ mode: 'first', pw: '1234567', port: 'x', host: '' }, SHORT_PASSWORD],
    [{ mode: 'reset', pw: '1234567' }, SHORT_PASSWORD],
    [{ mode: 'admin', pw: '1' }, ADMIN_MODE],
    [{ mode: 'qr', pw: '1' }, UNKNOWN_MODE],
    [{ mode: '' }, UNKNOWN_MODE],
    [{ port: 'abc', host: '' }, PORT_NOT_NUMBER],
    [{ port: '12abc' }, PORT_NOT_NUMBER],
    [{ port: '-1' }, PORT_NOT_NUMBER],
    [{ port: '70000' }, PORT_RANGE],
    [{ port: 0 }, PORT_RANGE],
    [{ host: '  ' }, NEED_HOST],
    // A new account's vault needs a password that can protect its keys, whatever the mode.
    [{ pw: 'short' }, SHORT_PASSWORD],
    [{ pw: '' }, SHORT_PASSWORD],
  ];
  const h = await nodeController();
  try {
    scriptEngines(h.ctl, {});
    for (const [over, text] of cases) {
      assert.equal(await failure(h.ctl.call('login', form(over))), text, JSON.stringify(over));
    }
    assert.deepEqual(await h.names(), []);
  } finally {
    await h.done();
  }
});

test('a new account signs up, logs in online under its normalised name and writes last.json', async () => {
  const h = await nodeController();
  try {
    const engines = scriptEngines(h.ctl, {});
    await h.ctl.call('login', form({ mode: 'first', name: '  @@Ann ', inv: ' code ' }));
    assert.deepEqual(h.ctl.net_, { mode: 'online', addr: '127.0.0.1:7001' });
    assert.deepEqual(engines[0].calls.map((c) => c.slice(0, 4)), [['register', '127.0.0.1', 7001, 'code'], ['login', '127.0.0.1', 7001, true]]);
    assert.ok(await h.file('ann/vault.json'));
    assert.deepEqual(JSON.parse(await h.file('last.json')), { user: 'ann', host: '127.0.0.1', port: 7001 });
    assert.equal(await h.file('session.json'), null);
    assert.ok(h.lines.includes('вход: режим first, сервер 127.0.0.1:7001, версия 10.46'));
  } finally {
    await h.done();
  }
});

async function existingAccount(h, pw) {
  const engine = await AccountEngine.open(h.host.platform, 'ann', 'ann', pw);
  engine.close();
  return h.file('ann/vault.json');
}

test('connect outcomes: existing or new account, dead servers, refused or accepted reset', async (t) => {
  await t.test('an existing vault opens with a short password', async () => {
    const h = await nodeController();
    try {
      await existingAccount(h, 'abc');
      scriptEngines(h.ctl, {});
      await h.ctl.call('login', form({ pw: 'abc' }));
      assert.equal(h.ctl.net_.mode, 'online');
    } finally {
      await h.done();
    }
  });
  await t.test('a new account whose server is silent leaves no vault', async () => {
    const h = await nodeController();
    try {
      const engines = scriptEngines(h.ctl, { login: dead });
      const text = await failure(h.ctl.call('login', form()));
      assert.equal(text, 'Сервер 127.0.0.1:7001 недоступен (connect ECONNREFUSED 127.0.0.1:7001).');
      assert.equal(await h.file('ann/vault.json'), null);
      assert.equal(engines[0].retired, true);
      assert.equal(h.ctl.c, null);
    } finally {
      await h.done();
    }
  });
  await t.test('an existing account whose servers are silent goes on offline, down since now', async () => {
    const h = await nodeController();
    try {
      await existingAccount(h, 'longpassword');
      h.ctl.clock = manualClock();
      h.ctl.tries = 5;
      scriptEngines(h.ctl, { login: dead });
      await h.ctl.call('login', form());
      assert.deepEqual(h.ctl.net_, { mode: 'down', addr: '' });
      assert.equal(h.ctl.c.offline, true);
      assert.equal(h.ctl.downSince, h.ctl.clock.now());
      assert.equal(h.ctl.tries, 0);
    } finally {
      await h.done();
    }
  });
  await t.test('a refused reset leaves the vault byte for byte as it was', async () => {
    const h = await nodeController();
    try {
      const before = await existingAccount(h, 'longpassword');
      scriptEngines(h.ctl, { register: () => { throw new ServerError('bad_reset'); } });
      await failure(h.ctl.call('login', form({ mode: 'reset', reset: 'R1' })));
      assert.equal(await h.file('ann/vault.json'), before);
      assert.deepEqual(await h.names('ann'), ['vault.json']);
    } finally {
      await h.done();
    }
  });
  await t.test('two accepted resets in one second keep both lost vaults, pinned from the old vault', async () => {
    const h = await nodeController();
    try {
      const pin = 'ab'.repeat(32);
      const engine = await AccountEngine.open(h.host.platform, 'ann', 'ann', 'longpassword');
      engine.serverPins['127.0.0.1:7001'] = pin;
      await engine.save();
      engine.close();
      const first = await h.file('ann/vault.json');
      h.ctl.clock = manualClock();
      const engines = scriptEngines(h.ctl, {});
      await h.ctl.call('login', form({ mode: 'reset', reset: 'R1' }));
      const second = await h.file('ann/vault.json');
      await h.ctl.call('login', form({ mode: 'reset', reset: 'R2' }));
      const names = await h.names('ann');
      assert.equal(names.length, 3);
      const [a, b] = names.filter((n) => n.startsWith('vault.lost-'));
      assert.match(a, /^vault\.lost-\d{8}-\d{6}-2\.json$/);
      assert.match(b, /^vault\.lost-\d{8}-\d{6}\.json$/);
      assert.equal(await h.file(`ann/${b}`), first);
      assert.equal(await h.file(`ann/${a}`), second);
      assert.deepEqual(engines[0].calls[0], ['register', '127.0.0.1', 7001, null, pin, { reset: 'R1' }]);
    } finally {
      await h.done();
    }
  });
  await t.test('a sign-up again after an accepted one whose login failed logs in with the kept vault', async () => {
    const h = await nodeController();
    try {
      const before = await existingAccount(h, 'longpassword');
      const taken = () => { throw new ServerError('name_taken'); };
      scriptEngines(h.ctl, { register: taken });
      await h.ctl.call('login', form({ mode: 'first', email: 'a@b.c', code: '1234' }));
      assert.equal(h.ctl.net_.mode, 'online');
      assert.ok(await h.file('ann/vault.json'));
      // Without a vault of its own the name is someone else's.
      await h.ctl.call('logout');
      await h.host.remove('ann/vault.json');
      scriptEngines(h.ctl, { register: taken });
      assert.equal(await failure(h.ctl.call('login', form({ mode: 'first', email: 'a@b.c', code: '1234' }))), 'Это имя уже занято.');
      assert.equal(await h.file('ann/vault.json'), null);
      assert.ok(before);
    } finally {
      await h.done();
    }
  });
  await t.test('a registration left unanswered keeps its vault; one refused or never sent leaves none', async () => {
    const cases = [
      [() => { throw new ServerError('disconnected'); }, true],
      [() => { throw new ServerError('timeout'); }, true],
      [() => { throw new ServerError('name_taken'); }, false],
      [() => { throw new Error('connect ECONNREFUSED 127.0.0.1:7001'); }, false],
    ];
    for (const [register, kept] of cases) {
      const h = await nodeController();
      try {
        scriptEngines(h.ctl, { register });
        await failure(h.ctl.call('login', form({ mode: 'first', email: 'a@b.c', code: '1234' })));
        assert.equal(Boolean(await h.file('ann/vault.json')), kept, String(register));
      } finally {
        await h.done();
      }
    }
  });
  await t.test('a registration the server accepted keeps its vault when the login then fails', async () => {
    const h = await nodeController();
    try {
      scriptEngines(h.ctl, { login: () => { throw new ServerError('rate_limited'); } });
      await failure(h.ctl.call('login', form({ mode: 'first', inv: 'x' })));
      assert.ok(await h.file('ann/vault.json'));
    } finally {
      await h.done();
    }
  });
});

test('a second login ends the first; a login finished after logout keeps nothing', async () => {
  const h = await nodeController();
  try {
    await existingAccount(h, 'longpassword');
    let release;
    const gate = new Promise((r) => (release = r));
    let slow = false;
    const engines = scriptEngines(h.ctl, { login: () => (slow ? gate : undefined) });
    await h.ctl.call('login', form());
    slow = true;
    const pending = h.ctl.call('login', form());
    await until(() => engines[1]?.calls.length, 'the second login to reach its server', settle);
    assert.equal(engines[0].retired, true);
    logoutCore(h.ctl);
    release();
    await failure(pending);
    assert.equal(engines[1].retired, true);
    assert.equal(engines[1].conn, null);
    assert.equal(h.ctl.c, null);
    assert.equal(await h.file('ann/vault.json') !== null, true);
  } finally {
    await h.done();
  }
});

test('supervision: back-off waits, "reconnect" and a ban that ends the loop', async () => {
  const h = await nodeController();
  try {
    await existingAccount(h, 'longpassword');
    const clock = manualClock();
    h.ctl.clock = clock;
    let refuse = dead;
    scriptEngines(h.ctl, { login: dead, reconnect: (...a) => refuse(...a), ping: () => false });
    await h.ctl.call('login', form());
    await settle();
    for (let i = 0; i < 5; i++) await clock.step();
    assert.deepEqual(clock.waits, [2000, 4000, 8000, 15000, 15000, 15000]);
    await h.ctl.call('reconnect');
    await settle();
    assert.equal(clock.waits.at(-1), 4000, 'after "reconnect" one failed try gives the 4 s wait');
    refuse = () => {
      throw new ServerError('banned');
    };
    await clock.step();
    assert.deepEqual(h.ctl.queue.at(-1), { t: 'revoked', ev: 'revoked', code: 'banned' });
    const waits = clock.waits.length;
    await clock.step();
    assert.equal(clock.waits.length, waits, 'the loop has ended');
    assert.ok(h.ctl.c, 'the engine stays');
  } finally {
    await h.done();
  }
});

const SPARE_FP = 'bb'.repeat(32);
const spare = (over) => JSON.stringify({ host: 'spare.test', port: 7002, fp: SPARE_FP, invite: '', ...over });

test('the fallback is used only with its fingerprint, and registers only with an invite', async () => {
  const cases = [
    ['no fingerprint', spare({ fp: '' }), [], 'down'],
    ['an empty invite', spare(), [['reconnect', 'spare.test', 7002, SPARE_FP]], 'down'],
    ['an invite', spare({ invite: 'inv' }), [
      ['reconnect', 'spare.test', 7002, SPARE_FP],
      ['register', 'spare.test', 7002, 'inv', SPARE_FP],
      ['reconnect', 'spare.test', 7002, SPARE_FP],
    ], 'lan'],
  ];
  for (const [label, file, calls, mode] of cases) {
    const h = await nodeController();
    try {
      await existingAccount(h, 'longpassword');
      await h.put('fallback.json', file);
      let known = false;
      const engines = scriptEngines(h.ctl, {
        login: dead,
        register: () => {
          known = true;
        },
        reconnect: () => {
          if (!known) throw new ServerError('unknown_user');
        },
      });
      await h.ctl.call('login', form());
      assert.deepEqual(engines[0].calls.slice(1), calls, label);
      assert.equal(h.ctl.net_.mode, mode, label);
      assert.equal((await h.ctl.call('net')).fallback, label !== 'no fingerprint', label);
    } finally {
      await h.done();
    }
  }
});

test('a reset pins with the typed fingerprint, else the default server\'s for its address', async () => {
  const typed = 'cd'.repeat(32);
  const stored = 'ef'.repeat(32);
  const cases = [
    ['typed', typed, { host: '127.0.0.1', port: 7001, fp: stored }, typed],
    ['default server', '', { host: '127.0.0.1', port: 7001, fp: stored }, stored],
    ['default server elsewhere', '', { host: 'other.test', port: 7001, fp: stored }, true],
    ['default server on another port', '', { host: '127.0.0.1', port: 7009, fp: stored }, true],
  ];
  for (const [label, fp, server, rule] of cases) {
    const h = await nodeController();
    try {
      // The set-aside vault does not open with the new password, so it gives no pin.
      await existingAccount(h, 'the-old-password');
      await h.put('server.json', JSON.stringify(server));
      const engines = scriptEngines(h.ctl, {});
      await h.ctl.call('login', form({ mode: 'reset', reset: 'R1', fp }));
      assert.deepEqual(engines[0].calls[0], ['register', '127.0.0.1', 7001, null, rule, { reset: 'R1' }], label);
      assert.deepEqual(engines[0].calls[1], ['login', '127.0.0.1', 7001, rule], label);
    } finally {
      await h.done();
    }
  }
});

test('once the engine is set, a failed file write is logged and the login still succeeds', async () => {
  const cases = [
    ['last.json', 'запись last.json не удалось: '],
    ['session.json', 'удаление session.json не удалось: '],
  ];
  for (const [name, line] of cases) {
    const h = await nodeController();
    try {
      await existingAccount(h, 'longpassword');
      // A folder under the file's name: neither writing nor removing the file can succeed.
      await h.put(`${name}/keep`, 'x');
      scriptEngines(h.ctl, {});
      assert.deepEqual(await h.ctl.call('login', form()), {});
      assert.equal(h.ctl.net_.mode, 'online', name);
      assert.ok(h.lines.some((l) => l.startsWith(line)), name);
    } finally {
      await h.done();
    }
  }
});

test('a fallback proof later than its time abandons the attempt; the late login keeps no connection and saves nothing', async () => {
  const h = await nodeController();
  try {
    await h.put('fallback.json', spare());
    let release;
    const late = new Promise((r) => (release = r));
    let slow = true;
    const engines = scriptEngines(h.ctl, {
      login: () => (slow ? dead() : undefined),
      // A late login stores what it learned, as a first contact with the server would.
      reconnect: async (engine) => {
        await late;
        engine.serverPins['spare.test:7002'] = SPARE_FP;
        engine.lateSave = engine.save();
        await engine.lateSave;
      },
    });
    const pending = failure(h.ctl.call('login', form()));
    await until(() => engines[0]?.calls.some(([op]) => op === 'reconnect'), 'the reconnect to the fallback', settle);
    assert.deepEqual(h.ctl.clock.waits, [TRY_SERVER_MS], 'the attempt\'s time runs on the loop\'s clock');
    await h.ctl.clock.step();
    assert.match(await pending, /^Сервер 127\.0\.0\.1:7001 недоступен/);
    assert.equal(await h.file('ann/vault.json'), null);

    release();
    await until(() => engines[0].lateSave, 'the late login\'s save', settle);
    await engines[0].lateSave;
    await settle();
    assert.equal(engines[0].alive(), false, 'the late connection is closed');
    assert.deepEqual(await h.names('ann'), [], 'the late login wrote no vault');

    slow = false;
    await h.ctl.call('login', form());
    assert.deepEqual(engines.map((e) => e.alive()), [false, true], 'one connection in all');
    assert.ok(await h.file('ann/vault.json'));
  } finally {
    await h.done();
  }
});

test('supervision prunes every 150th cycle and probes the main server every 5th while off it', async () => {
  const cases = [
    ['on the fallback', 'lan', () => {}],
    // Down with a live link: the engine still answers, but not from the main server.
    ['down', 'down', (h, engine) => {
      engine.conn = { closed: false, close() { this.closed = true; } };
    }],
  ];
  for (const [label, mode, prepare] of cases) {
    const h = await nodeController();
    try {
      await existingAccount(h, 'longpassword');
      if (mode === 'lan') await h.put('fallback.json', spare());
      const engines = scriptEngines(h.ctl, { login: dead });
      await h.ctl.call('login', form());
      await settle();
      const engine = engines[0];
      prepare(h, engine);
      assert.equal(h.ctl.net_.mode, mode, label);
      let cycle = 0;
      const prunes = [];
      const probes = [];
      let back = false;
      engine.pruneHistory = async () => prunes.push(cycle);
      h.host.platform.net.connect = async (host, port, tls) => {
        probes.push([cycle, host, port, tls]);
        if (!back) throw new Error('connect ECONNREFUSED');
        return { close() {} };
      };
      const run = async (n) => {
        for (let i = 0; i < n; i++) {
          cycle++;
          await h.ctl.clock.step();
        }
      };
      await run(300);
      assert.deepEqual(prunes, [150, 300], label);
      assert.deepEqual(probes.map(([c]) => c), Array.from({ length: 60 }, (_, i) => 5 * (i + 1)), label);
      assert.deepEqual(probes[0].slice(1), ['127.0.0.1', 7001, false], label);
      assert.equal(h.ctl.net_.mode, mode, label);
      back = true;
      await run(4);
      assert.equal(probes.length, 60, `${label}: no probe between the fifth cycles`);
      await run(1);
      assert.deepEqual(h.ctl.net_, { mode: 'online', addr: '127.0.0.1:7001' }, label);
      assert.deepEqual(engine.calls.at(-1), ['reconnect', '127.0.0.1', 7001, true], label);
      await run(20);
      assert.equal(probes.length, 61, `${label}: no probe while online`);
    } finally {
      await h.done();
    }
  }
});

test('the probe of the main server is plain TCP timed by the loop\'s clock; a late connection is closed', async () => {
  // [label, the connection opens before the time runs out, it opens at all, answer]
  const cases = [
    ['opens in time', true, true, true],
    ['opens after its time', false, true, false],
    ['refused in time', true, false, false],
  ];
  for (const [label, inTime, opens, answer] of cases) {
    const h = await nodeController();
    try {
      let open;
      const conn = { closed: false, close() { this.closed = true; } };
      const asked = [];
      h.host.platform.net.connect = (...a) => {
        asked.push(a);
        return new Promise((resolve, reject) => {
          open = () => (opens ? resolve(conn) : reject(new Error('connect ECONNREFUSED')));
        });
      };
      const probe = reachable(h.ctl, '127.0.0.1', 7001);
      assert.deepEqual(asked, [['127.0.0.1', 7001, false]], label);
      assert.deepEqual(h.ctl.clock.waits, [PROBE_MS], label);
      if (!inTime) await h.ctl.clock.step();
      open();
      assert.equal(await probe, answer, label);
      await settle();
      assert.equal(conn.closed, opens, `${label}: a connection that opened is closed`);
    } finally {
      await h.done();
    }
  }
});

test('a new account the fallback signed up keeps its vault when the login there then fails', async () => {
  const cases = [
    ['signed up at the fallback', 'inv', true],
    ['nothing signed up', '', false],
  ];
  for (const [label, invite, kept] of cases) {
    const h = await nodeController();
    try {
      await h.put('fallback.json', spare({ invite }));
      let known = false;
      scriptEngines(h.ctl, {
        login: dead,
        register: () => {
          known = true;
        },
        reconnect: () => {
          throw new ServerError(known ? 'rate_limited' : 'unknown_user');
        },
      });
      assert.match(await failure(h.ctl.call('login', form())), /^Сервер 127\.0\.0\.1:7001 недоступен/, label);
      assert.equal(await h.file('ann/vault.json') !== null, kept, label);
      assert.equal(h.ctl.c, null, label);
    } finally {
      await h.done();
    }
  }
});

test('"net" right after logout reports off, no address, outbox 0, and the next login starts its count afresh', async () => {
  const h = await nodeController();
  try {
    await existingAccount(h, 'longpassword');
    scriptEngines(h.ctl, { login: dead, reconnect: dead, ping: () => false });
    await h.ctl.call('login', form());
    await settle();
    await h.ctl.clock.step();
    await h.ctl.clock.step();
    h.ctl.c.outbox.push({ to: 'bob' });
    const down = await h.ctl.call('net');
    assert.deepEqual([down.mode, down.outbox, down.tries, down.since > 0], ['down', 1, 2, true]);
    await h.ctl.call('logout');
    assert.deepEqual(await h.ctl.call('net'), { mode: 'off', addr: '', fallback: false, near: {}, outbox: 0, since: 0, tries: 0 });
    assert.equal(h.ctl.downSince, 0);
    const waits = h.ctl.clock.waits.length;
    await h.ctl.clock.step();
    assert.equal(h.ctl.clock.waits.length, waits, 'the loop has ended');
  } finally {
    await h.done();
  }
});

test('a link lost while online: logged once, waits of 4, 8 and then 15 s, a failure line every 15th cycle, the return logged', async () => {
  const h = await nodeController();
  try {
    await existingAccount(h, 'longpassword');
    let back = false;
    const engines = scriptEngines(h.ctl, { reconnect: () => (back ? undefined : dead()) });
    await h.ctl.call('login', form());
    await settle();
    engines[0].conn.closed = true;
    for (let cycle = 1; cycle <= 16; cycle++) await h.ctl.clock.step();
    assert.deepEqual(h.ctl.clock.waits, [4000, 4000, 8000, ...Array(14).fill(15000)]);
    const lost = 'связь с сервером пропала — переподключаемся';
    const failed = 'переподключение не удалось: connect ECONNREFUSED 127.0.0.1:7001';
    assert.deepEqual(h.lines.filter((l) => l === lost || l === failed), [lost, failed, failed], 'cycles 1 and 16');
    assert.deepEqual([h.ctl.net_.mode, h.ctl.tries], ['down', 16]);
    back = true;
    await h.ctl.clock.step();
    // Down since the first cycle: the 16 waits after it, 4 + 8 + 14 × 15 s.
    assert.equal(h.lines.at(-1), 'связь восстановлена (через 222 с, попыток: 17)');
    assert.deepEqual([h.ctl.net_, h.ctl.tries], [{ mode: 'online', addr: '127.0.0.1:7001' }, 0]);
  } finally {
    await h.done();
  }
});
