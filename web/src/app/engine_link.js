// The logged-in device's side of moving the account to a new device: its whole state, sealed to
// the new device's key and left at the server piece by piece.
import { cutQrPacket, sealQrPacket } from '../core/qr_packet.js';
import { qrPut } from '../core/protocol.js';

export const linkMethods = {
  async qrApprove(sid, pub) {
    const moving = [...this.outbox];
    const packet = sealQrPacket({ name: this.name, state: this.content() }, sid, pub, this.identity);
    const pieces = cutQrPacket(packet);
    for (let i = 0; i < pieces.length; i++) await this.request(qrPut(sid, i, pieces.length, pieces[i]));
    // The waiting messages went with the packet and are the new device's to send: sending them
    // here too would deliver them twice. Ones queued meanwhile stay.
    if (moving.length === 0) return;
    const moved = new Set(moving);
    this.outbox = this.outbox.filter((item) => !moved.has(item));
    await this.save();
  },
};
