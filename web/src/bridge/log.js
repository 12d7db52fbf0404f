// The diagnostic log "ombrel10.log" in the data folder: the last 2000 entries, written whole and
// at most one write per 1.5 s. Nothing reads it back except this writer.

export const LOG_FILE = 'ombrel10.log';
export const LOG_LIMIT = 2000;
export const LOG_DELAY_MS = 1500;
// Where a log that cannot be read is moved, so that starting afresh destroys nothing.
export const LOG_ASIDE = 'ombrel10.log.unreadable';

const two = (n) => String(n).padStart(2, '0');

// Local time of the call, then the text unchanged.
export function logLine(date, text) {
  const day = `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  const time = `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
  return `${day} ${time} ${text}`;
}

export class LogFile {
  // `readText` / `writeText` / `rename` are the data-folder commands; the clock and timer are
  // injectable.
  constructor({ readText, writeText, rename, now = () => new Date(), setTimer = (f, ms) => setTimeout(f, ms) }) {
    this.readText = readText;
    this.writeText = writeText;
    this.rename = rename;
    this.reading = false;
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
        // One reading at a time, so that a late one cannot move aside a log just started afresh;
        // the reading in flight takes every pending line along.
        if (this.reading) return;
        this.reading = true;
        let text = null;
        try {
          text = (await this.readText(LOG_FILE)) ?? '';
        } catch {
          // A log that cannot be read (damaged, not UTF-8) is moved aside and a fresh one started,
          // so that logging does not stop for good and nothing in the old one is overwritten.
          try {
            await this.rename(LOG_FILE, LOG_ASIDE);
            text = '';
          } catch {
            // Not moved either: the lines wait in memory (the last 2000) for the next attempt.
          }
        } finally {
          this.reading = false;
        }
        if (text === null) return;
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
