// The QR encoder script: one global `QR` for the interface and the page.
import { draw, make } from './encoder.js';

globalThis.QR = Object.freeze({ make, draw });
