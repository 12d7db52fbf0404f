// Error kinds of the protocol client.

export class ServerError extends Error {
  constructor(code) {
    super(code);
    this.name = 'ServerError';
    this.code = code;
  }
}

export const PIN_MISMATCH_TEXT = 'отпечаток сервера не совпал с ожидаемым';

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
