// The QR encoder.
