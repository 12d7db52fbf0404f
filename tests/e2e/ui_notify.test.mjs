// The interface's banners and tones in headless Chromium: the modules as the page loads them,
// served by Vite's development server on a free loopback port.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { freePort } from './webkit/driver.mjs';
import { findChromium } from './chromium.mjs';

const web = path.resolve(import.meta.dirname, '../../web');
const require = createRequire(path.join(web, 'package.json'));
const { chromium } = require('playwright-core');

let server;
let browser;
let base;

before(async () => {
  const { createServer } = await import(require.resolve('vite'));
  const port = await freePort();
  server = await createServer({ root: web, configFile: path.join(web, 'vite.config.js'), logLevel: 'error', server: { host: '127.0.0.1', port, strictPort: true } });
  await server.listen();
  base = `http://127.0.0.1:${port}`;
  browser = await chromium.launch({ executablePath: findChromium(), args: ['--no-sandbox'] });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A fresh page with the modules loaded and the clock under the test's hand.
async function openPage({ pref = {}, clock = true } = {}) {
  const page = await browser.newPage();
  if (clock) await page.clock.install();
  await page.goto(`${base}/notify.html`);
  await page.evaluate(async (p) => {
    localStorage.setItem('pref', JSON.stringify(p));
    // Addresses on the development server, not files of this test.
    const load = (rel) => import(`/src/ui/${rel}`);
    const prefs = await load('prefs/prefs.js');
    prefs.loadPref();
    window.m = {
      prefs,
      banner: await load('components/notify/banner.js'),
      rule: await load('components/notify/notify_rule.js'),
      tones: await load('components/notify/tones.js'),
      emoji: await load('components/anim-emoji/anim_emoji.js'),
      voice: await load('components/voice/voice.js'),
    };
  }, pref);
  return page;
}

const banners = (page) =>
  page.evaluate(() => {
    const host = document.getElementById('bnHost');
    return {
      corner: host?.className ?? null,
      items: [...(host?.querySelectorAll('.bnr') ?? [])].map((b) => [b.querySelector('.bn-t').textContent, b.querySelector('.bn-b').textContent]),
    };
  });

test('banners: at most bnN at once, the newest nearest the corner, gone after bnSec', async () => {
  const cases = [
    [{ bnN: 2 }, 'bn-br', ['b', 'c']],
    [{ bnN: 2, bnPos: 'tl' }, 'bn-tl', ['c', 'b']],
    [{}, 'bn-br', ['a', 'b', 'c']],
    [{ bnPos: 'middle' }, 'bn-br', ['a', 'b', 'c']],
  ];
  for (const [pref, corner, names] of cases) {
    const page = await openPage({ pref });
    await page.evaluate(() => {
      for (const who of ['a', 'b', 'c']) window.m.banner.showBanner(null, { from: who, text: `от ${who}` });
    });
    const got = await banners(page);
    assert.equal(got.corner, corner, JSON.stringify(pref));
    assert.deepEqual(got.items.map(([n]) => n), names, JSON.stringify(pref));
    await page.close();
  }

  const page = await openPage({ pref: { bnSec: 3 } });
  await page.evaluate(() => window.m.banner.showBanner(null, { from: 'a', text: 'x' }));
  await page.clock.runFor(2900);
  assert.equal((await banners(page)).items.length, 1, 'still there before its time');
  await page.clock.runFor(150);
  assert.equal(await page.evaluate(() => document.querySelector('.bnr').classList.contains('out')), true, 'fading');
  await page.clock.runFor(350);
  assert.equal((await banners(page)).items.length, 0);
  await page.close();
});

test('banner texts: hostile names stay text, previews follow the preference, a click opens the chat', async () => {
  const page = await openPage();
  const hostile = '<img src=x onerror="window.__pwned=1">';
  const got = await page.evaluate((name) => {
    const opened = [];
    const open = (k) => opened.push(k);
    window.m.banner.showBanner(null, { from: name, text: name });
    window.m.banner.showBanner({ key: '#g', name: 'Семья', group: true }, { from: 'ann', text: 'ужин' }, { open });
    window.m.banner.showBanner({ key: '@bob', name: 'bob' }, { from: 'bob', text: '', f: { m: 'image/png', n: 'p.png' } }, { names: () => 'Боб' });
    document.querySelectorAll('.bnr')[1].click();
    return { opened, imgs: document.querySelectorAll('#bnHost img').length, left: document.querySelectorAll('.bnr').length, tile: document.querySelector('.bn-av').textContent };
  }, hostile);
  assert.deepEqual(got, { opened: ['#g'], imgs: 0, left: 2, tile: '<' });
  assert.deepEqual((await banners(page)).items, [
    [hostile, hostile],
    ['Боб', '🖼 p.png'],
  ]);
  await page.waitForTimeout(0);
  assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
  await page.evaluate(() => {
    window.m.prefs.PREF.preview = false;
    window.m.banner.showBanner({ key: '#g', name: 'Семья', group: true }, { from: 'ann', text: 'ужин' });
  });
  assert.deepEqual((await banners(page)).items.at(-1), ['Семья', 'Новое сообщение']);
  await page.close();
});

test('the notification rule: the open chat in front stays quiet; another program in front gets all three', async () => {
  const page = await openPage({ pref: { vol: 50 } });
  const got = await page.evaluate(() => {
    const { rule, tones } = window.m;
    const seen = { beeps: 0, os: [] };
    tones.audioHooks.makeContext = () => {
      seen.beeps += 1;
      throw new Error('counted, not played');
    };
    window.Notification = class {
      static permission = 'granted';
      constructor(title, opts) {
        seen.os.push([title, opts.body, opts.tag, opts.silent, opts.renotify, String(opts.icon).slice(0, 22)]);
      }
    };
    Object.assign(rule.notifyHooks, {
      me: () => 'me',
      chats: () => [{ key: '@ann', name: 'ann' }, { key: '@mute', name: 'mute', mute: true }, { key: '#g', name: '#Семья', group: true }],
      open: () => '@ann',
      names: (n) => (n === 'ann' ? 'Анна' : n),
    });
    let front = true;
    document.hasFocus = () => front;
    const results = [];
    const msg = (from, text) => ({ from, text, ts: 1 });
    results.push(rule.notify('@ann', msg('ann', 'a1')));
    results.push(rule.notify('@mute', msg('mute', 'm')));
    window.m.prefs.PREF.nGrp = false;
    results.push(rule.notify('#g', msg('ann', 'g')));
    results.push(rule.notify('@me', msg('me', 'note')));
    const afterFront = { beeps: seen.beeps, os: seen.os.length, banners: document.querySelectorAll('.bnr').length };
    front = false;
    results.push(rule.notify('@ann', msg('ann', 'a2')));
    return { results, afterFront, seen, banners: document.querySelectorAll('.bnr').length };
  });
  assert.deepEqual(got.results, ['open', 'muted', 'off', 'shown', 'shown']);
  assert.deepEqual(got.afterFront, { beeps: 1, os: 0, banners: 1 }, 'the saved-messages chat in front: tone and banner, no system notification');
  assert.equal(got.seen.beeps, 2);
  assert.equal(got.banners, 2);
  assert.deepEqual(got.seen.os, [['Анна', 'a2', '@ann', true, true, 'data:image/png;base64,']]);
  await page.close();
});

// Renders what `beep` schedules into an offline context and measures it.
async function renderTone(page, tone, vol) {
  return page.evaluate(
    async ([t, v]) => {
      const { tones, prefs } = window.m;
      prefs.PREF.vol = v;
      const rate = 48000;
      const ctx = new OfflineAudioContext(1, rate / 2, rate);
      tones.resetAudio();
      tones.audioHooks.makeContext = () => ctx;
      tones.beep(t);
      const data = (await ctx.startRendering()).getChannelData(0);
      // Frequency by zero crossings, and the peak, over a span of seconds.
      const span = (a, b) => {
        let crossings = 0;
        let peak = 0;
        for (let i = Math.floor(a * rate) + 1; i < b * rate; i++) {
          if (data[i - 1] < 0 !== data[i] < 0) crossings += 1;
          peak = Math.max(peak, Math.abs(data[i]));
        }
        return { hz: Math.round(crossings / 2 / (b - a)), peak: Math.round(peak * 1e4) / 1e4 };
      };
      return { first: span(0.03, 0.09), gap: span(0.125, 0.155), second: span(0.19, 0.25), all: span(0, 0.5) };
    },
    [tone, vol],
  );
}

test('tones are synthesised: the notes, the gap between them, the volume and silence at 0', async () => {
  const page = await openPage({ clock: false });
  const pulse = await renderTone(page, 'pulse', 70);
  assert.ok(Math.abs(pulse.first.hz - 660) <= 20, `first note ${pulse.first.hz} Hz`);
  assert.ok(Math.abs(pulse.second.hz - 660) <= 20, `second note ${pulse.second.hz} Hz`);
  assert.ok(pulse.gap.peak < 0.001, `silence between the notes, peak ${pulse.gap.peak}`);
  assert.ok(Math.abs(pulse.all.peak - 0.22 * 0.49) < 0.01, `peak ${pulse.all.peak} for volume 70`);
  const drop = await renderTone(page, 'unknown', 100);
  assert.ok(Math.abs(drop.first.hz - 880) <= 20, `an unknown key plays "drop": ${drop.first.hz} Hz`);
  assert.ok(Math.abs(drop.all.peak - 0.22) < 0.015, `peak ${drop.all.peak} at full volume`);
  const mute = await renderTone(page, 'note', 0);
  assert.equal(mute.all.peak, 0, 'volume 0 plays nothing');
  await page.close();
});

test('the first click anywhere resumes the audio context, once', async () => {
  const page = await openPage({ clock: false });
  await page.evaluate(() => {
    const { tones } = window.m;
    window.__resumes = 0;
    tones.resetAudio();
    // A context as a page gets it before any gesture: suspended until resumed.
    tones.audioHooks.makeContext = () => ({
      state: 'suspended',
      resume() {
        window.__resumes += 1;
        this.state = 'running';
        return Promise.resolve();
      },
    });
    tones.installAudioUnlock();
  });
  assert.equal(await page.evaluate(() => window.__resumes), 0);
  await page.mouse.click(10, 10);
  await page.mouse.click(20, 20);
  assert.equal(await page.evaluate(() => window.__resumes), 1);
  await page.close();
});

test('an animated emoji that fails tries its fallback once, then shows the plain emoji', async () => {
  const page = await openPage({ clock: false });
  const got = await page.evaluate(() => {
    const { emoji } = window.m;
    const box = document.createElement('div');
    box.append(emoji.animEmo('❤️👨‍👩‍👧'));
    document.body.append(box);
    const [heart, family] = box.querySelectorAll('img.aemo');
    const first = heart.getAttribute('src');
    emoji.aemoErr(heart);
    const second = heart.getAttribute('src');
    emoji.aemoErr(heart);
    emoji.aemoErr(family);
    return { first, second, alt: family.alt, text: box.textContent, imgs: box.querySelectorAll('img').length, plain: emoji.animEmo('\ufe0f').textContent };
  });
  assert.deepEqual(got, {
    first: '/s/e/notoemoji/latest/2764_fe0f/512.webp',
    second: '/s/e/notoemoji/latest/2764/512.webp',
    alt: '',
    text: '❤👨‍👩‍👧',
    imgs: 0,
    plain: '\ufe0f',
  });
  await page.close();
});

test('voice bubbles: one plays at a time, a click pauses, the end resets, a failure says so', async () => {
  const page = await openPage({ clock: false });
  const got = await page.evaluate(async () => {
    const { voice } = window.m;
    const toasts = [];
    const audios = [];
    // An audio element stand-in: plays when asked, fails for addresses that say so.
    voice.voiceHooks.makeAudio = (url) => {
      const a = new EventTarget();
      Object.assign(a, { url, paused: true, currentTime: 0, duration: 10 });
      a.play = () => {
        if (url.includes('bad')) return Promise.reject(new Error('no'));
        a.paused = false;
        return Promise.resolve();
      };
      a.pause = () => (a.paused = true);
      audios.push(a);
      return a;
    };
    voice.voiceHooks.toast = (t, bad) => toasts.push([t, bad]);
    voice.installVoicePlayer();
    const one = voice.voiceHtml('blob:one', 10, 2048);
    const two = voice.voiceHtml('blob:two', 4);
    const bad = voice.voiceHtml('blob:bad', 0);
    document.body.append(one, two, bad);
    const state = (b) => ({ playing: b.classList.contains('playing'), lit: b.querySelectorAll('.vo-w i.on').length, time: b.querySelector('.vo-t').textContent });
    const out = { shape: [one.className, one.querySelectorAll('.vo-w i').length, one.querySelector('.vo-s').textContent, two.className, two.querySelector('.vo-t').textContent] };
    one.querySelector('.vo-p').click();
    audios[0].currentTime = 5;
    audios[0].dispatchEvent(new Event('timeupdate'));
    out.half = state(one);
    one.querySelector('.vo-p').click();
    out.paused = audios[0].paused;
    two.querySelector('.vo-p').click();
    out.switched = [state(one).playing, state(two).playing, audios[0].paused];
    audios[1].dispatchEvent(new Event('ended'));
    out.ended = state(two);
    bad.querySelector('.vo-p').click();
    await new Promise((r) => setTimeout(r, 0));
    out.bad = state(bad).playing;
    out.toasts = toasts;
    return out;
  });
  assert.deepEqual(got.shape, ['vo tg', 34, ', 2 КБ', 'vo', '0:04']);
  assert.deepEqual(got.half, { playing: true, lit: 17, time: '0:05' });
  assert.equal(got.paused, true);
  assert.deepEqual(got.switched, [false, true, true]);
  assert.deepEqual(got.ended, { playing: false, lit: 0, time: '0:04' });
  assert.equal(got.bad, false);
  assert.deepEqual(got.toasts, [['Не удалось воспроизвести голосовое', true]]);
  await page.close();
});

test('loaded animated emoji survive a redraw of their row; others are drawn anew', async () => {
  const page = await openPage({ clock: false });
  const got = await page.evaluate(() => {
    const { emoji } = window.m;
    const list = document.createElement('div');
    const draw = () => {
      list.replaceChildren();
      for (const [id, text] of [['m1', '🔥😀'], ['m2', '🔥']]) {
        const row = document.createElement('div');
        row.dataset.id = id;
        row.append(emoji.animEmo(text));
        list.append(row);
      }
    };
    draw();
    const [fire1, smile, fire2] = list.querySelectorAll('img.aemo');
    fire1.classList.add('ok');
    smile.classList.add('ok');
    const saved = emoji.collectAnimEmoji(list);
    draw();
    // m1 now shows another emoji second: only the first picture is the same one.
    list.querySelector('[data-id="m1"] img:nth-child(2)').dataset.e = '😎';
    emoji.restoreAnimEmoji(list, saved);
    const imgs = [...list.querySelectorAll('img.aemo')];
    return { kept: [imgs[0] === fire1, imgs[1] === smile, imgs[2] === fire2], count: imgs.length };
  });
  assert.deepEqual(got, { kept: [true, false, false], count: 3 });
  await page.close();
});
