// A queue whose readers wait: values go to the oldest waiting taker, else into `items`.

export class AsyncQueue {
  constructor() {
    this.items = [];
    this.waiters = [];
  }

  put(value) {
    const taker = this.waiters.shift();
    if (taker) taker(value);
    else this.items.push(value);
  }

  // 0 waits without limit; otherwise fails with "timeout" when nothing comes in time.
  get(timeout = 0) {
    if (this.items.length) return Promise.resolve(this.items.shift());
    return new Promise((resolve, reject) => {
      let timer = null;
      const taker = (value) => {
        if (timer !== null) clearTimeout(timer);
        resolve(value);
      };
      this.waiters.push(taker);
      if (timeout) {
        timer = setTimeout(() => {
          const i = this.waiters.indexOf(taker);
          if (i >= 0) this.waiters.splice(i, 1);
          reject(new Error('timeout'));
        }, timeout);
      }
    });
  }

  drain() {
    const all = this.items;
    this.items = [];
    return all;
  }
}
