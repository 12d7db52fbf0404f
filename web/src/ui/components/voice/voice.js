// The voice-message bubble: a play button, a wave drawn from the audio's address, and the time.
// At most one plays at a time.
export const VOICE_BARS = 34;
export const VOICE_ERROR = 'Не удалось воспроизвести голосовое';

export const voiceHooks = {
  // The interface's icon and formatters; plain stand-ins until it lends its own.
  icon: (name) => document.createTextNode(name === 'pause' ? '❚❚' : '▶'),
  dur: (s) => {
    const t = Math.round(Number(s) || 0);
    return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, '0')}`;
  },
  sz: (b) => `${Math.max(1, Math.round(b / 1024))} КБ`,
  toast: null,
  makeAudio: (url) => new Audio(url),
};

// Bar heights in whole percent, the same for the same address.
export function waveOf(url) {
  let h = 0;
  for (const ch of String(url)) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  const bars = [];
  for (let i = 0; i < VOICE_BARS; i++) {
    h = (Math.imul(h, 1103515245) + 12345) >>> 0;
    bars.push(Math.round((0.25 + ((h >>> 8) % 100) / 100 * 0.75) * 100));
  }
  return bars;
}

function el(tag, cls) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  return node;
}

export function voiceHtml(url, duration, size) {
  const large = size !== undefined && size !== null && size !== '';
  const bubble = el('div', large ? 'vo tg' : 'vo');
  bubble.dataset.u = String(url);
  bubble.dataset.d = String(Number(duration) > 0 ? Number(duration) : 0);
  const play = el('button', 'vo-p');
  play.type = 'button';
  play.title = 'Слушать';
  play.append(voiceHooks.icon('play', large ? 18 : 16));
  const wave = el('div', 'vo-w');
  for (const hgt of waveOf(url)) {
    const bar = el('i');
    bar.style.height = `${hgt}%`;
    wave.append(bar);
  }
  const time = el('span', 'vo-t');
  time.textContent = voiceHooks.dur(Number(bubble.dataset.d));
  if (large) {
    const col = el('div', 'vo-c');
    const meta = el('div', 'vo-i');
    const sz = el('span', 'vo-s');
    sz.textContent = `, ${voiceHooks.sz(Number(size))}`;
    meta.append(time, sz);
    col.append(wave, meta);
    bubble.append(play, col);
  } else {
    bubble.append(play, wave, time);
  }
  return bubble;
}

let playing = null; // {bubble, audio}

const setIcon = (bubble, name) => {
  const btn = bubble.querySelector('.vo-p');
  btn.replaceChildren(voiceHooks.icon(name, bubble.classList.contains('tg') ? 18 : 16));
};

function lengthOf(p) {
  const own = p.audio.duration;
  if (Number.isFinite(own) && own > 0) return own;
  const given = Number(p.bubble.dataset.d);
  return given > 0 ? given : 1;
}

function reset(bubble) {
  bubble.classList.remove('playing');
  for (const bar of bubble.querySelectorAll('.vo-w i')) bar.classList.remove('on');
  bubble.querySelector('.vo-t').textContent = voiceHooks.dur(Number(bubble.dataset.d));
  setIcon(bubble, 'play');
}

export function vStop() {
  if (!playing) return;
  const p = playing;
  playing = null;
  try {
    p.audio.pause();
  } catch {
    // already stopped
  }
  reset(p.bubble);
}

function progress(p) {
  const total = lengthOf(p);
  const frac = Math.min(1, Math.max(0, p.audio.currentTime / total));
  const bars = [...p.bubble.querySelectorAll('.vo-w i')];
  const lit = Math.round(frac * bars.length);
  bars.forEach((bar, i) => bar.classList.toggle('on', i < lit));
  p.bubble.querySelector('.vo-t').textContent = voiceHooks.dur(Math.max(0, total - p.audio.currentTime));
}

function start(bubble) {
  vStop();
  const audio = voiceHooks.makeAudio(bubble.dataset.u);
  const p = { bubble, audio };
  playing = p;
  bubble.classList.add('playing');
  setIcon(bubble, 'pause');
  audio.addEventListener('timeupdate', () => playing === p && progress(p));
  audio.addEventListener('ended', () => {
    if (playing === p) playing = null;
    reset(bubble);
  });
  audio.addEventListener('error', () => {
    if (playing === p) playing = null;
    reset(bubble);
    voiceHooks.toast?.(VOICE_ERROR, true);
  });
  Promise.resolve(audio.play()).catch(() => {
    if (playing === p) playing = null;
    reset(bubble);
    voiceHooks.toast?.(VOICE_ERROR, true);
  });
}

// One capturing handler for every bubble of the page; the click goes no further.
export function installVoicePlayer(doc = document) {
  doc.addEventListener(
    'click',
    (e) => {
      const bubble = e.target?.closest?.('.vo');
      if (!bubble) return;
      e.stopPropagation();
      e.preventDefault();
      if (playing?.bubble !== bubble) return start(bubble);
      const wave = e.target.closest('.vo-w');
      const known = Number.isFinite(playing.audio.duration) || Number(bubble.dataset.d) > 0;
      if (wave && known) {
        const box = wave.getBoundingClientRect();
        const frac = Math.min(1, Math.max(0, (e.clientX - box.left) / (box.width || 1)));
        playing.audio.currentTime = frac * lengthOf(playing);
        progress(playing);
        return undefined;
      }
      if (playing.audio.paused) {
        Promise.resolve(playing.audio.play()).catch(() => {});
        setIcon(bubble, 'pause');
      } else {
        playing.audio.pause();
        setIcon(bubble, 'play');
      }
      return undefined;
    },
    true,
  );
}
