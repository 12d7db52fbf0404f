// Error kinds of the protocol client.

export class ServerError extends Error {
  constructor(code) {
    super(code);
    this.name = 'ServerError';
    this.code = code;
  }
}

export const PIN_MISMATCH_TEXT = 'отпечаток сервера не совпал с ожидаемым';

// Names the certificate actually presented, by the start of its fingerprint.
export const pinMismatchText = (actual) => `отпечаток сервера ${actual.slice(0, 16)}… не совпал с ожидаемым`;

// Deliberately keeps the plain "Error" name: the controller's log shows it that way.
export class PinMismatch extends Error {
  constructor(message = PIN_MISMATCH_TEXT) {
    super(message);
  }
}

export class KeyChanged extends Error {
  constructor(user) {
    super(user);
    this.name = 'KeyChanged';
    this.user = user;
  }
}

// Why an envelope could not be opened. The receiver acts on the code, never on the text: a
// parser's or cipher's own text may contain any word.
export const OPEN_FAILURE = Object.freeze({
  STALE_SPK: 'stale_spk',
  USED_OPK: 'used_opk',
  UNKNOWN_SENDER: 'unknown_sender',
  BAD_SIGNATURE: 'bad_signature',
  MALFORMED: 'malformed',
});

export class OpenError extends Error {
  constructor(code, message, options) {
    super(message, options);
    this.name = 'OpenError';
    this.code = code;
  }

  // The sender used keys this device no longer has: worth a fresh key fetch, not a rejection.
  get staleKey() {
    return this.code === OPEN_FAILURE.STALE_SPK || this.code === OPEN_FAILURE.USED_OPK;
  }
}
