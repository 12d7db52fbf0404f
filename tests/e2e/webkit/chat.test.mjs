// The chat screen in the engine users run: account A signs up in the shell's test build driven
// through WebKitWebDriver, account B is a node account on the real engine; they write, edit,
// react, reply, forward, delete, send files and voice notes, and each side sees what the other
// did. Voice notes recorded in WebKitGTK play in Chromium and Chromium's play here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { DevServer, WebKitSession, webkitPage } from './driver.mjs';
import { removeSandbox, sandboxEnv } from '../shell/harness.mjs';
import { ChatPeer } from '../chat_peer.mjs';
import * as chat from '../chat_flow.mjs';
import * as flow from '../login_flow.mjs';
import { launchChromium } from '../page_support.mjs';

const { SCREENSHOTS } = process.env;
const { waitIn } = flow;
// A 1×1 picture both engines decode.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

// Stopped, its folder removed, when the file ends.
const server = await DevServer.start();
const suffix = Math.random().toString(16).slice(2, 6);
const me = `wka${suffix}`;
let env;
let s;
let page;
let peer;
// The chat as each side keys it: B's chat with A, and A's (the page's) with B.
let withA;
let withB;

const shoot = (name) => flow.shoot(page, SCREENSHOTS, 'webkit', name);
// A real click of the element (a user gesture: media may then play).
const realClick = async (sel) => s.click(await s.find(sel));
const own = (rs, text) => rs.find((r) => r.st !== null && r.text.includes(text));

before(async () => {
  env = sandboxEnv();
  chat.freshDataDir(env.dir, server);
  s = await WebKitSession.start({ env });
  page = webkitPage(s);
  await flow.toStep3(page, `${me}@example.test`, (op, args) => server.control(op, args));
  await flow.fillStep3(page, me);
  await page.press('Enter');
  await flow.onChatScreen(page);
  peer = await ChatPeer.signUp(server, `wkb${suffix}`);
  withA = `@${me}`;
  withB = `@${peer.name}`;
  // The chat comes into the list live with the peer's first message.
  await peer.sendText(withA, 'привет из node');
  await chat.openChatRow(page, withB);
  await chat.rowWith(page, 'привет из node');
});

after(async () => {
  await peer?.close();
  await s?.stop();
  if (env) await removeSandbox(env.dir);
});

test('texts both ways, live, and the ticks of an own message go wait → sent → read', async () => {
  const live = await peer.sendText(withA, 'пока чат открыт');
  const row = await chat.rowWith(page, 'пока чат открыт');
  assert.equal(row.id, live.id);
  assert.equal(row.st, null, 'an incoming row carries no ticks');

  // The server drops the connection at the send: the message waits, then leaves on reconnect.
  await server.control('drop', { t: 'send', user: me, nth: 1 });
  await chat.sendText(page, 'первое от WebKit');
  await chat.waitRows(page, 'the clock on the own row', (rs) => own(rs, 'первое от WebKit')?.st === 'wait');
  await shoot('chat-wait');
  const got = await peer.waitMessage(withA, 'первое от WebKit');
  await chat.waitRows(page, 'the single check', (rs) => own(rs, 'первое от WebKit')?.st === 'sent');
  assert.equal((await chat.rows(page)).filter((r) => r.text.includes('первое от WebKit')).length, 1);
  assert.equal(own(await chat.rows(page), 'первое от WebKit').id, got.id);
  await peer.read(withA);
  await chat.waitRows(page, 'the double check', (rs) => own(rs, 'первое от WebKit')?.st === 'read');
  assert.equal(await page.run(() => document.getElementById('inp').value), '', 'the input is emptied');
  await shoot('chat');
});

test('edits both ways, a reaction both ways, a reply, a forward and deletions both ways', async () => {
  await chat.sendText(page, 'с очепяткой');
  const mine = await peer.waitMessage(withA, 'с очепяткой');
  await chat.tool(page, mine.id, 'Изменить');
  assert.equal(await page.run(() => document.getElementById('inp').value), 'с очепяткой');
  await chat.sendText(page, 'без опечатки');
  await peer.waitFor(() => peer.find(withA, mine.id)?.text === 'без опечатки', 'the edit at B');
  assert.equal(peer.find(withA, mine.id).ed, true);
  await chat.waitRows(page, 'the edited row', (rs) => rs.find((r) => r.id === mine.id)?.text.includes('без опечатки'));

  const theirs = await peer.sendText(withA, 'исходный текст B');
  await chat.rowWith(page, 'исходный текст B');
  await peer.edit(withA, theirs.id, 'поправленный текст B');
  await chat.waitRows(page, "the peer's edit", (rs) => rs.find((r) => r.id === theirs.id)?.text.includes('поправленный текст B'));

  // A reacts from the tool bar's menu; B's reaction shows as a chip.
  await chat.tool(page, theirs.id, 'Реакция');
  await waitIn(page, 'the reaction menu', (e) => {
    // The emoji may be drawn as a picture whose alternative text is the emoji.
    const hit = [...document.querySelectorAll('body *')].find((x) => !x.closest('#msgs') && x.offsetParent !== null
      && (x.alt === e || (x.children.length === 0 && x.textContent.trim() === e)));
    (hit?.closest('button, [role="menuitem"]') ?? hit)?.click();
    return Boolean(hit);
  }, '🔥');
  await peer.waitFor(() => peer.find(withA, theirs.id)?.rx?.[me] === '🔥', 'the reaction at B');
  await peer.react(withA, mine.id, '🎉');
  await chat.waitRows(page, "the peer's reaction", (rs) => rs.find((r) => r.id === mine.id)?.text.includes('🎉'));

  await chat.tool(page, theirs.id, 'Ответить');
  await waitIn(page, 'the reply bar', () => !document.getElementById('replybar').classList.contains('hide'));
  await chat.sendText(page, 'это ответ');
  const reply = await peer.waitMessage(withA, 'это ответ');
  assert.equal(reply.re?.id, theirs.id);
  await waitIn(page, 'the reply bar gone', () => document.getElementById('replybar').classList.contains('hide'));

  await chat.tool(page, theirs.id, 'Переслать');
  await chat.clickWait(page, 'the forward dialog', `#modal [data-chat="${withB}"]`);
  const fwd = await peer.waitMessage(withA, (m) => m.fw && m.text === 'поправленный текст B', 'the forward');
  assert.equal(fwd.fw, peer.name);
  await waitIn(page, 'the toast', () => [...document.querySelectorAll('.toast')].some((t) => t.textContent === '✓ Переслано'));

  await chat.tool(page, mine.id, 'Удалить');
  await chat.dialogButton(page, 'Удалить у всех');
  await peer.waitFor(() => !peer.find(withA, mine.id), 'the deletion at B');
  await chat.waitRows(page, 'the own row gone', (rs) => !rs.some((r) => r.id === mine.id));
  await peer.remove(withA, theirs.id);
  await chat.waitRows(page, "the peer's row gone", (rs) => !rs.some((r) => r.id === theirs.id));
});

test('a file attached and sent, a received file downloaded into the downloads folder, a picture in the viewer', async () => {
  const bytes = Buffer.from(`строка файла ${suffix}\n`.repeat(200));
  const file = path.join(env.dir, 'заметки.txt');
  fs.writeFileSync(file, bytes);
  // The chooser's own input, filled as the user's choice fills it.
  await s.cmd('POST', `/element/${await s.find('#fileIn')}/value`, { text: file });
  await chat.dialogButton(page, 'Отправить');
  const sent = await peer.waitMessage(withA, (m) => m.f?.n === 'заметки.txt', 'the file');
  assert.deepEqual(await peer.download(withA, sent.id), bytes);
  await chat.waitRows(page, 'the own file row', (rs) => rs.find((r) => r.id === sent.id)?.kind === 'fileonly');

  const doc = Buffer.from(`отчёт ${suffix}`);
  const got = await peer.sendFile(withA, doc, 'отчёт.pdf', 'application/pdf');
  await chat.waitRows(page, 'the file card', (rs) => rs.find((r) => r.id === got.id)?.kind === 'fileonly');
  await chat.clickWait(page, 'the file card', '[data-dl]', got.id);
  await waitIn(page, 'the download question', () => document.getElementById('modal').textContent.includes('Скачать файл?'));
  await shoot('download');
  await chat.dialogButton(page, 'Скачать');
  await waitIn(page, 'the saved toast', () => [...document.querySelectorAll('.toast')].some((t) => t.textContent === '✓ Сохранено в «Загрузки\\Ombrel»'));
  const saved = fs.readdirSync(path.join(env.dir, 'Downloads'), { recursive: true }).map((f) => path.join(env.dir, 'Downloads', f))
    .filter((f) => path.basename(f) === 'отчёт.pdf');
  assert.equal(saved.length, 1, 'saved once under its name');
  assert.deepEqual(fs.readFileSync(saved[0]), doc);

  const pic = await peer.sendFile(withA, PNG, 'точка.png', 'image/png');
  await chat.waitRows(page, 'the photo row', (rs) => rs.find((r) => r.id === pic.id)?.kind === 'photo');
  await waitIn(page, 'the picture loaded', (id) => document.querySelector(`#msgs [data-id="${id}"] img`)?.naturalWidth > 0, pic.id);
  await chat.click(page, 'img', pic.id);
  const viewer = await waitIn(page, 'the viewer', () => {
    // The viewer: the nearest box around its close button that holds a picture.
    let box = document.querySelector('[title="Закрыть (Esc)"]');
    while (box && !box.querySelector('img')) box = box.parentElement;
    const img = box?.querySelector('img');
    return img?.naturalWidth > 0 ? { w: img.naturalWidth } : null;
  });
  assert.equal(viewer.w, 1);
  await shoot('viewer');
  await page.press('Escape');
  await waitIn(page, 'the viewer closed', () => !document.querySelector('[title="Закрыть (Esc)"]'));
});

test('a voice note from the mock microphone plays in Chromium, and a Chromium note plays here', async () => {
  // Every audio the page makes is kept, to see it play.
  await page.run(() => {
    const Real = window.Audio;
    window.__audios = [];
    window.Audio = function Audio(src) {
      const a = new Real(src);
      window.__audios.push(a);
      return a;
    };
    return true;
  });
  await realClick('#bMic');
  await chat.dialogButton(page, 'Разрешить');
  await waitIn(page, 'the recording', () => document.getElementById('bMic').className.includes('rec'));
  await new Promise((r) => setTimeout(r, 1800));
  await realClick('#bMic');
  await waitIn(page, 'the voice confirmation', () => document.getElementById('modal').textContent.includes('Отправить голосовое?'));
  await chat.dialogButton(page, 'Отправить');
  const note = await peer.waitMessage(withA, (m) => m.f?.m?.startsWith('audio/'), 'the voice note');
  // WebKitGTK records AAC or Opus in mp4, named by what it made.
  assert.equal(note.f.m, 'audio/mp4');
  assert.match(note.f.n, /\.m4a$/);
  const recorded = await peer.download(withA, note.id);

  const browser = await launchChromium();
  try {
    const tab = await browser.newPage();
    const played = await tab.evaluate(playsFn, { b64: recorded.toString('base64'), mime: note.f.m });
    assert.equal(played[0], 'played', `Chromium plays the WebKit note: ${played}`);

    // Chromium's own recordings, in each form it makes, through the voice bubble here.
    for (const [type, name] of [['audio/webm;codecs=opus', 'Голосовое.webm'], ['audio/mp4', 'Голосовое.m4a']]) {
      const made = await tab.evaluate(recordFn, type);
      const mime = made.mime.split(';')[0];
      assert.equal(mime, type.split(';')[0]);
      const sent = await peer.sendFile(withA, Buffer.from(made.b64, 'base64'), name, mime, { dur: 2 });
      await chat.waitRows(page, `the voice row of ${name}`, (rs) => rs.some((r) => r.id === sent.id));
      const before = await page.run(() => window.__audios.length);
      await realClick(`#msgs [data-id="${sent.id}"] .vo-p`);
      const heard = await waitIn(page, `${name} playing`, (n) => {
        const made = [...window.__audios.slice(n), ...document.querySelectorAll('audio')];
        const broken = made.find((a) => a.error);
        if (broken) return `error ${broken.error.code}`;
        return made.some((a) => a.currentTime > 0.3) ? 'played' : null;
      }, before, 10_000);
      assert.equal(heard, 'played', name);
    }
  } finally {
    await browser.close();
  }
});

// In Chromium: plays the note given as base64 (muted: no one listens) → ['played', …] or why not.
function playsFn({ b64, mime }) {
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  const a = new Audio(URL.createObjectURL(new Blob([bytes], { type: mime })));
  a.muted = true;
  return new Promise((resolve) => {
    setTimeout(() => resolve(['timeout', a.currentTime]), 8000);
    a.addEventListener('timeupdate', () => { if (a.currentTime > 0.2) resolve(['played', a.duration]); });
    a.addEventListener('error', () => resolve(['error', a.error?.code, a.error?.message]));
    a.play().catch((e) => resolve(['refused', String(e)]));
  });
}

// In Chromium: two seconds of a tone through MediaRecorder in `type`, as base64.
async function recordFn(type) {
  const ctx = new AudioContext();
  const tone = ctx.createOscillator();
  const out = ctx.createMediaStreamDestination();
  tone.connect(out);
  tone.start();
  const rec = new MediaRecorder(out.stream, { mimeType: type });
  const parts = [];
  rec.ondataavailable = (e) => parts.push(e.data);
  rec.start(250);
  await new Promise((r) => setTimeout(r, 2000));
  const stopped = new Promise((r) => (rec.onstop = r));
  rec.stop();
  await stopped;
  const bytes = new Uint8Array(await new Blob(parts).arrayBuffer());
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return { mime: rec.mimeType, b64: btoa(text) };
}
