// The diagnostic log "ombrel10.log" in the data folder: the last 2000 entries, written whole and
// at most one write per 1.5 s. Nothing reads it back except this writer.

export const LOG_FILE = 'ombrel10.log';
export const LOG_LIMIT = 2000;
export const LOG_DELAY_MS = 1500;

const two = (n) => String(n).padStart(2, '0');

// Local time of the call, then the text unchanged.
export function logLine(date, text) {
  const day = `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  const time = `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
  return `${day} ${time} ${text}`;
}

export class LogFile {
  // `readText` / `writeText` are the data-folder commands; the clock and timer are injectable.
  constructor({ readText, writeText, now = () => new Date(), setTimer = (f, ms) => setTimeout(f, ms) }) {
    this.readText = readText;
    this.writeText = writeText;
    this.now = now;
    this.setTimer = setTimer;
    this.loaded = null;
    this.pending = [];
    this.scheduled = false;
  }

  log(line) {
    try {
      const entry = logLine(this.now(), String(line));
      const list = this.loaded ?? this.pending;
      list.push(entry);
      // Only the tail is ever written, so only the tail is kept.
      if (list.length > LOG_LIMIT) list.splice(0, list.length - LOG_LIMIT);
      if (!this.scheduled) {
        this.scheduled = true;
        this.setTimer(() => {
          this.flush();
        }, LOG_DELAY_MS);
      }
    } catch {
      // Logging never fails its caller.
    }
  }

  async flush() {
    this.scheduled = false;
    try {
      if (this.loaded === null) {
        let text;
        try {
          text = (await this.readText(LOG_FILE)) ?? '';
        } catch {
          // A log that cannot be read (damaged, not UTF-8) is replaced by a fresh one, so that
          // logging does not stop for good.
          text = '';
        }
        if (this.loaded === null) {
          this.loaded = text.split('\n').filter((l) => l !== '');
          this.loaded.push(...this.pending);
          this.pending = [];
        }
      }
      const tail = this.loaded.slice(-LOG_LIMIT);
      this.loaded = tail;
      await this.writeText(LOG_FILE, `${tail.join('\n')}\n`);
    } catch {
      // A lost write goes out with the next one: the lines stay in memory.
    }
  }
}
