// Groups exist only in their members' vaults. The owner holds the member list, the name and the
// look, and announces every change to every member; a member may only leave.
import { unixNow } from '../core/bytes.js';
import { cleanLook } from '../core/group_look.js';
import { dict, randomId } from '../core/history.js';
import { blobKeep } from '../core/protocol.js';

export { cleanLook };

export const GROUP_MEMBERS_MAX = 200;
export const GROUP_NAME_KEPT = 60;
export const GROUP_ID_BYTES = 8;
export const UNKNOWN_GROUP = 'группа не найдена';
export const GROUP_TOO_BIG = 'слишком большая группа';
export const OWNER_ONLY = 'только владелец группы';
export const OWNER_CANNOT_LEAVE = 'владелец не может выйти: удалите участников или передайте группу';
export const OWNER_CANNOT_REMOVE_SELF = 'владелец не может удалить себя из группы';

const GIF = 'image/gif';

const sortedUnique = (names) => [...new Set(names)].sort();
const asText = (v) => (v === undefined || v === null ? '' : String(v));

function sizeChecked(members) {
  if (members.length > GROUP_MEMBERS_MAX) throw new Error(GROUP_TOO_BIG);
  return members;
}

export const groupMethods = {
  ginfo(gid) {
    const g = this.groups[gid];
    if (!g || !Array.isArray(g.members)) throw new Error(UNKNOWN_GROUP);
    const info = { id: gid, name: g.name, owner: g.owner, members: [...g.members] };
    if (g.look && typeof g.look === 'object' && Object.keys(g.look).length > 0) info.look = { ...g.look };
    return info;
  },

  ownerOnly(gid) {
    const g = this.groups[gid];
    if (!g) throw new Error(UNKNOWN_GROUP);
    if (g.owner !== this.name) throw new Error(OWNER_ONLY);
    return g;
  },

  // One member after another; a failure is that member's and the rest still get theirs. Errors are
  // keyed by account name in a null-prototype object, so any name is an ordinary key.
  async sendEach(recipients, payload) {
    const errors = dict();
    for (const member of recipients) {
      if (member === this.name) continue;
      try {
        await this.sendPayload(member, payload);
      } catch (e) {
        errors[member] = e;
      }
    }
    return errors;
  },

  async fanout(gid, payload) {
    return this.sendEach(this.ginfo(gid).members, payload);
  },

  // Old members hear of the change too: a removed member learns it from a list without its name.
  async announce(gid, previousMembers) {
    const g = this.ginfo(gid);
    return this.sendEach(sortedUnique([...previousMembers, ...g.members]), { k: 'ginfo', g });
  },

  async createGroup(name, members) {
    const list = sizeChecked(sortedUnique([...members, this.name]));
    const id = randomId(GROUP_ID_BYTES);
    this.groups[id] = { name, owner: this.name, members: list };
    await this.save();
    // A member whose send failed learns of the group from the next announcement or message.
    await this.fanout(id, { k: 'ginfo', g: this.ginfo(id) });
    return id;
  },

  async groupAdd(gid, names) {
    const g = this.ownerOnly(gid);
    const previous = [...g.members];
    g.members = sizeChecked(sortedUnique([...previous, ...names]));
    await this.save();
    return this.announce(gid, previous);
  },

  // Without its owner in the list every member would refuse the group from then on.
  async groupRemove(gid, name) {
    const g = this.ownerOnly(gid);
    if (name === this.name) throw new Error(OWNER_CANNOT_REMOVE_SELF);
    const previous = [...g.members];
    g.members = previous.filter((m) => m !== name);
    await this.save();
    return this.announce(gid, previous);
  },

  async groupRename(gid, name) {
    const g = this.ownerOnly(gid);
    g.name = asText(name).slice(0, GROUP_NAME_KEPT);
    await this.save();
    return this.announce(gid, [...g.members]);
  },

  async groupLook(gid, look) {
    const g = this.ownerOnly(gid);
    g.look = cleanLook(look);
    await this.save();
    return this.announce(gid, [...g.members]);
  },

  async groupLeave(gid) {
    const g = this.groups[gid];
    if (!g) throw new Error(UNKNOWN_GROUP);
    if (g.owner === this.name) throw new Error(OWNER_CANNOT_LEAVE);
    const errors = await this.fanout(gid, { k: 'gleave', g: this.ginfo(gid) });
    this.forgetGroup(gid, unixNow());
    await this.save();
    return errors;
  },

  // A left group is remembered with its owner and the time of leaving, so a group payload still in
  // flight does not bring it back; the chat's history stays.
  forgetGroup(gid, at) {
    const owner = this.groups[gid]?.owner;
    delete this.groups[gid];
    this.leftGroups[gid] = { at, owner };
  },

  // Only the owner's announcement signed after leaving brings a left group back.
  mayRejoin(gid, sender, announcement, ts) {
    const left = this.leftGroups[gid];
    if (!left) return true;
    return announcement && sender === left.owner && Number.isFinite(ts) && ts > left.at;
  },

  rejoined(gid) {
    delete this.leftGroups[gid];
  },

  leftContent() {
    return Object.keys(this.leftGroups).length ? { left_groups: this.leftGroups } : {};
  },

  takeLeftContent(stored) {
    this.leftGroups = dict();
    for (const [gid, left] of Object.entries(dict(stored))) {
      if (left && Number.isFinite(left.at) && typeof left.owner === 'string') this.leftGroups[gid] = { at: left.at, owner: left.owner };
    }
  },

  async uploadKept(bytes, name, mime) {
    const f = await this.upload(bytes, name, mime);
    await this.request(blobKeep(f.b));
    return `${mime === GIF ? 'gif' : 'img'}:${f.b}.${f.k}`;
  },
};
