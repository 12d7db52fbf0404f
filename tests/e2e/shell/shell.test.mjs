// The real shell under Xvfb: its window, the served page and its policy, the command bridge,
// single instance, the close hand-over to the page and the ways the process ends.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { Shell, descendants, sandboxEnv, shippedBinary, sleep, waitFor, x } from './harness.mjs';

const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data: blob:; media-src 'self' data: blob:; " +
  "font-src 'self' data:; connect-src 'self' ipc: blob: data:; worker-src 'self' blob:; " +
  "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const shellCall = (expr) => `return await window.__TOLVA_SHELL__.${expr};`;
const rejection = (expr) =>
  `try { await window.__TOLVA_SHELL__.${expr}; return {resolved: true}; } catch (e) { return {type: typeof e, e}; }`;

async function geometry(win) {
  const info = await x('xwininfo', '-id', win);
  const num = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { width: num('Width'), height: num('Height'), mapped: /Map State: IsViewable/.test(info) };
}

async function launchSecond(env) {
  const started = Date.now();
  const p = spawn(shippedBinary, ['--ignored', 'arg'], { env, cwd: '/', stdio: 'ignore' });
  const timer = setTimeout(() => p.kill('SIGKILL'), 10000);
  const code = await new Promise((res) => p.on('exit', (c) => res(c)));
  clearTimeout(timer);
  return { code, ms: Date.now() - started };
}

describe('the main window', () => {
  const shell = new Shell(sandboxEnv({ HOSTNAME: 'e2e-box' }));
  let win;
  before(async () => {
    await shell.loaded();
    win = await shell.window();
  });
  after(() => shell.stop());

  test('appears frameless, titled "Tolva", at 1280x800', async () => {
    assert.match(await x('xprop', '-id', win, '_NET_WM_NAME'), /= "Tolva"$/);
    // Motif hints: flags with the decorations bit set, and no decorations.
    const motif = await x('xprop', '-id', win, '_MOTIF_WM_HINTS');
    const [flags, , decorations] = motif.split('=')[1].split(',').map((v) => Number(v.trim()));
    assert.ok(flags & 2, motif);
    assert.equal(decorations, 0, motif);
    const g = await geometry(win);
    assert.deepEqual([g.width, g.height, g.mapped], [1280, 800, true]);
  });

  test('refuses to shrink below 900x560', async () => {
    assert.match(await x('xprop', '-id', win, 'WM_NORMAL_HINTS'), /minimum size: 900 by 560/);
    await x('xdotool', 'windowsize', win, '600', '400');
    await sleep(300);
    const g = await geometry(win);
    assert.ok(g.width >= 900 && g.height >= 560, `shrank to ${g.width}x${g.height}`);
    await x('xdotool', 'windowsize', win, '1280', '800');
  });

  test('serves the page from the bundle with the policy header', async () => {
    const page = await shell.js(`
      const r = await fetch('/index.html');
      const notify = await fetch('/notify.html');
      const js = await fetch('/ui.js');
      return { href: location.href, secure: isSecureContext, csp: r.headers.get('content-security-policy'),
               notifyCsp: notify.headers.get('content-security-policy'), jsType: js.headers.get('content-type'),
               missing: (await fetch('/nope.html')).status, title: document.title,
               module: typeof (await import('/ui.js')) };`);
    assert.equal(page.href, 'tolva://localhost/index.html');
    assert.equal(page.secure, true);
    assert.equal(page.csp, CSP);
    assert.equal(page.notifyCsp, CSP);
    assert.equal(page.jsType, 'text/javascript');
    assert.equal(page.missing, 404);
    assert.equal(page.title, 'Tolva');
    assert.equal(page.module, 'object');
  });

  test('blocks an inline script and applies inline styles', async () => {
    const r = await shell.js(`
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.head.append(s);
      const d = document.createElement('div');
      d.setAttribute('style', 'width: 123px');
      document.body.append(d);
      const st = document.createElement('style');
      st.textContent = '#probe { height: 45px; display: block }';
      document.head.append(st);
      const p = document.createElement('span');
      p.id = 'probe';
      document.body.append(p);
      await new Promise((r) => setTimeout(r, 100));
      return { ran: window.__inlineRan === true, width: getComputedStyle(d).width,
               height: getComputedStyle(p).height, violations };`);
    assert.equal(r.ran, false);
    assert.equal(r.width, '123px');
    assert.equal(r.height, '45px');
    assert.ok(r.violations.some((v) => v.startsWith('script-src')), JSON.stringify(r.violations));
  });

  test('keeps local storage across loads of its origin', async () => {
    await shell.js(`localStorage.setItem('k', 'v'); return null;`);
    await shell.js(`location.reload(); return null;`);
    await sleep(500);
    await waitFor('reloaded page', () => shell.js(`return document.readyState === 'complete' && !!window.__TOLVA_SHELL__;`));
    assert.equal(await shell.js(`return localStorage.getItem('k');`), 'v');
  });

  test('answers commands with their JSON result or their error text', async () => {
    assert.equal(await shell.js(shellCall(`invoke('app_platform', {})`)), 'linux');
    assert.deepEqual(await shell.js(shellCall(`invoke('app_device', {})`)), { os: 'Linux', name: 'e2e-box' });
    assert.equal(await shell.js(shellCall(`invoke('app_selftest', {})`)), null);
    assert.deepEqual(await shell.js(rejection(`invoke('APP_PLATFORM', {})`)), {
      type: 'string',
      e: 'command APP_PLATFORM not found',
    });
    assert.deepEqual(await shell.js(rejection(`invoke('no_such_command')`)), {
      type: 'string',
      e: 'command no_such_command not found',
    });
  });

  test('delivers events in the order they were emitted', async () => {
    const got = await shell.js(`
      const seen = [];
      const stop = await window.__TOLVA_SHELL__.listen('tick', (e) => seen.push(e.payload));
      await Promise.all(Array.from({ length: 50 }, (_, i) => window.__TOLVA_SHELL__.emit('tick', i)));
      await new Promise((r) => setTimeout(r, 200));
      stop();
      await window.__TOLVA_SHELL__.emit('tick', 99);
      await new Promise((r) => setTimeout(r, 100));
      return seen;`);
    assert.deepEqual(got, Array.from({ length: 50 }, (_, i) => i));
  });

  test('gives the object frozen, and window operations with monitors', async () => {
    const r = await shell.js(`
      const s = window.__TOLVA_SHELL__;
      return { frozen: Object.isFrozen(s), label: s.label, size: await s.window.innerSize(),
               scale: await s.window.scaleFactor(), visible: await s.window.isVisible(),
               monitors: await s.availableMonitors(), current: await s.currentMonitor() };`);
    assert.equal(r.frozen, true);
    assert.equal(r.label, 'main');
    assert.deepEqual(r.size, { width: 1280, height: 800 });
    assert.equal(r.scale, 1);
    assert.equal(r.visible, true);
    assert.equal(r.monitors.length, 1);
    assert.deepEqual(r.monitors[0].size, { width: 1920, height: 1080 });
    assert.deepEqual(Object.keys(r.monitors[0].workArea).sort(), ['position', 'size']);
    assert.deepEqual(r.current.size, r.monitors[0].size);
  });

  test('a close request leaves the window alive and tells the page', async () => {
    await shell.js(`
      window.__closes = 0;
      // The page's own close handling would hide the window to the tray; stand in for its dialog.
      window.ombrelClose = () => {};
      await window.__TOLVA_SHELL__.listen('close-requested', (e) => { window.__closes++; window.__closePayload = e.payload; });
      return null;`);
    await shell.js(shellCall(`window.close()`));
    await waitFor('the first close request', () => shell.js(`return window.__closes === 1;`));
    // The window manager's close (what a task bar or a close shortcut does) sends the same request.
    await x('wmctrl', '-i', '-c', win);
    await waitFor('two close requests', () => shell.js(`return window.__closes >= 2;`));
    await sleep(300);
    assert.equal(await shell.js(`return window.__closePayload;`), null);
    assert.equal((await geometry(win)).mapped, true);
    assert.equal(await shell.js(shellCall(`window.isVisible()`)), true);
  });
  test('opens notification windows that close normally; others get no window rights', async () => {
    await shell.js(`
      window.__destroyed = [];
      await window.__TOLVA_SHELL__.onWindowDestroyed('notify-1', (e) => window.__destroyed.push(e.label));
      await window.__TOLVA_SHELL__.createWindow('notify-1', { url: 'notify.html', width: 320, height: 90,
        decorations: false, alwaysOnTop: true, skipTaskbar: true, focus: false });
      await window.__TOLVA_SHELL__.createWindow('other', { url: '/notify.html', width: 200, height: 80 });
      return null;`);
    await shell.loaded('notify-1');
    await shell.loaded('other');
    assert.deepEqual(await shell.js(rejection(`window.isVisible()`), 'other'), { type: 'string', e: 'not allowed' });
    assert.deepEqual(await shell.js(rejection(`createWindow('notify-9', {})`), 'other'), { type: 'string', e: 'not allowed' });
    assert.equal(await shell.js(shellCall(`invoke('app_platform', {})`), 'other'), 'linux');
    assert.deepEqual(await shell.js(rejection(`createWindow('x', { url: 'https://example.com/' })`)), {
      type: 'string',
      e: 'not allowed',
    });

    // emitTo reaches only the named window.
    await shell.js(`window.__got = []; await window.__TOLVA_SHELL__.listen('ping', (e) => window.__got.push(e.payload)); return null;`, 'notify-1');
    await shell.js(`window.__got = []; await window.__TOLVA_SHELL__.listen('ping', (e) => window.__got.push(e.payload)); return null;`);
    await shell.js(`await window.__TOLVA_SHELL__.emitTo('notify-1', 'ping', {key: 'a'}); return null;`);
    await sleep(200);
    assert.deepEqual(await shell.js(`return window.__got;`, 'notify-1'), [{ key: 'a' }]);
    assert.deepEqual(await shell.js(`return window.__got;`), []);

    await shell.js(shellCall(`window.close()`), 'notify-1');
    await waitFor('destroyed event', () => shell.js(`return window.__destroyed.length > 0;`));
    assert.deepEqual(await shell.js(`return window.__destroyed;`), ['notify-1']);
  });

  test('opens no window for window.open or a link with a target, and stays on its page', async () => {
    const visible = async () => (await x('xdotool', 'search', '--onlyvisible', '--pid', String(shell.pid)).catch(() => '')).split('\n').filter(Boolean).length;
    const before = await visible();
    const r = await shell.js(`
      const opened = [window.open('https://example.com/'), window.open('/index.html', '_blank'), window.open('about:blank')];
      for (const href of ['https://example.com/', '/notify.html']) {
        const a = document.createElement('a');
        a.href = href;
        a.target = '_blank';
        document.body.append(a);
        a.click();
        a.remove();
      }
      await new Promise((r) => setTimeout(r, 700));
      return { opened: opened.map((w) => w === null), href: location.href };`);
    assert.deepEqual(r, { opened: [true, true, true], href: 'tolva://localhost/index.html' });
    assert.equal(await visible(), before);
  });

  test('lets the main window alone ask for the camera', async () => {
    // Past the page's own dialog; a machine without a camera then answers "not found", never
    // "not allowed".
    const ask = `localStorage.setItem('ombrel.media.cam', '1');
      if (!navigator.mediaDevices) return 'no media devices';
      return navigator.mediaDevices.getUserMedia({ video: true }).then((s) => { s.getTracks().forEach((t) => t.stop()); return 'granted'; }, (e) => e.name);`;
    assert.notEqual(await shell.js(ask), 'NotAllowedError');
    assert.notEqual(await shell.js(ask), 'no media devices');
    await shell.js(`await window.__TOLVA_SHELL__.createWindow('notify-7', { url: 'notify.html', width: 200, height: 80, focus: false }); return null;`);
    await shell.loaded('notify-7');
    assert.match(await shell.js(ask, 'notify-7'), /^(NotAllowedError|no media devices)$/);
    await shell.js(shellCall(`window.close()`), 'notify-7');
  });

});

describe('single instance', () => {
  const shell = new Shell();
  before(() => shell.loaded());
  after(() => shell.stop());

  test('a second launch exits 0 at once and brings a hidden window back', async () => {
    await shell.js(shellCall(`invoke('app_hide', {})`));
    await waitFor('hidden', async () => !(await shell.js(shellCall(`window.isVisible()`))));
    const second = await launchSecond(shell.sandbox.env);
    assert.equal(second.code, 0);
    assert.ok(second.ms < 1000, `second launch took ${second.ms} ms`);
    await waitFor('shown again', () => shell.js(shellCall(`window.isVisible()`)));
  });

  test('a second launch brings a minimised window back', async () => {
    await shell.js(shellCall(`window.minimize()`));
    await waitFor('minimised', () => shell.js(shellCall(`window.isMinimized()`)));
    const second = await launchSecond(shell.sandbox.env);
    assert.equal(second.code, 0);
    assert.ok(second.ms < 1000, `second launch took ${second.ms} ms`);
    await waitFor('restored', async () => !(await shell.js(shellCall(`window.isMinimized()`))));
  });

  test("a second launch's startup id reaches the window it brings back; a malformed one does not", async () => {
    const win = await shell.window();
    const startupId = () => x('xprop', '-id', win, '_NET_STARTUP_ID');
    assert.doesNotMatch(await startupId(), /e2e-launcher/);
    for (const [id, expect] of [
      ['e2e-launcher-7-box-tolva-0', (p) => assert.match(p, /= "e2e-launcher-7-box-tolva-0"$/)],
      ['e2e-launcher-\x01-bad', (p) => assert.doesNotMatch(p, /bad/)],
    ]) {
      await shell.js(shellCall(`invoke('app_hide', {})`));
      await waitFor('hidden', async () => !(await shell.js(shellCall(`window.isVisible()`))));
      const second = await launchSecond({ ...shell.sandbox.env, DESKTOP_STARTUP_ID: id });
      assert.equal(second.code, 0);
      await waitFor('shown again', () => shell.js(shellCall(`window.isVisible()`)));
      expect(await startupId());
    }
  });

  test('a second launch without a running instance ends with 0 after its tries', async () => {
    const { env, dir } = sandboxEnv();
    // A lock held without a socket: the second launch looks 40 times, then gives up.
    await x('mkdir', '-p', '-m', '700', `${env.XDG_RUNTIME_DIR}/app.ombrel.desktop`);
    const holder = spawn('flock', ['-x', `${env.XDG_RUNTIME_DIR}/app.ombrel.desktop/instance.lock`, 'sleep', '30'], {
      stdio: 'ignore',
    });
    try {
      await sleep(300);
      const second = await launchSecond(env);
      assert.equal(second.code, 0);
      assert.ok(second.ms >= 900 && second.ms < 5000, `took ${second.ms} ms`);
    } finally {
      holder.kill();
      await x('rm', '-rf', dir);
    }
  });
});

test('the shipped program carries no test hook', async () => {
  const { readFile } = await import('node:fs/promises');
  const shipped = await readFile(shippedBinary, 'latin1');
  for (const mark of ['TOLVA_TEST_SELFTEST_PLAN', 'call_async_javascript_function']) {
    assert.equal(shipped.includes(mark), false, mark);
  }
});

test('without bubblewrap the shell says its web process runs unsandboxed', async () => {
  const shell = new Shell(sandboxEnv({ PATH: '/nonexistent' }));
  try {
    await shell.loaded();
    assert.match(shell.stderr, /^the web process runs unsandboxed: bwrap not found in PATH$/m);
  } finally {
    await shell.stop();
  }
});

test('start-up without a display fails with 101 and says why', async () => {
  const { env, dir } = sandboxEnv({ DISPLAY: '', WAYLAND_DISPLAY: '' });
  try {
    const p = spawn(shippedBinary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => (err += d));
    const code = await new Promise((res) => p.on('exit', res));
    assert.equal(code, 101);
    assert.match(err, /^не удалось запустить Ombrel: /m);
  } finally {
    await x('rm', '-rf', dir);
  }
});

describe('ending the process', () => {
  test('app_quit ends the process with 0', async () => {
    const shell = new Shell();
    try {
      await shell.loaded();
      shell.js(shellCall(`invoke('app_quit', {})`)).catch(() => {});
      const { code } = await shell.exited;
      assert.equal(code, 0);
    } finally {
      await shell.stop();
    }
  });

  test('SIGTERM ends it cleanly, web processes included', async () => {
    const shell = new Shell();
    try {
      await shell.loaded();
      const children = await descendants(shell.pid);
      assert.ok(children.length > 0, 'web processes are children of the shell');
      shell.proc.kill('SIGTERM');
      const { code, signal } = await shell.exited;
      assert.deepEqual({ code, signal }, { code: 0, signal: null });
      await waitFor('web processes gone', async () => {
        const alive = await Promise.all(children.map((p) => x('kill', '-0', String(p)).then(() => true, () => false)));
        return alive.every((a) => !a);
      });
    } finally {
      await shell.stop();
    }
  });
});
