// Presence every 15 s, and the profiles whose version moved since they were cached.
import { api } from '../../../lib/api.js';
import { PROF } from '../../../lib/text.js';
import { ui } from '../../../state.js';
import { C } from '../chat_state.js';
import { paintMe, scheduleList } from './list.js';
import { mergeProfiles, staleNames } from './rules.js';
import { viewCalls } from '../view_calls.js';
import { isRecord } from '../../../lib/record.js';

export const PRES_EVERY_MS = 15000;
// The controller answers at most this many names per call.
export const PROFILES_PER_CALL = 60;

// A reply's entries as [name, record] pairs; other values are left out.
const entries = (reply) => (isRecord(reply) ? Object.entries(reply).filter(([, v]) => isRecord(v)) : []);

export async function syncProfiles() {
  const asked = staleNames(C.pres, PROF);
  if (asked.length === 0) return;
  const got = new Map();
  for (let i = 0; i < asked.length; i += PROFILES_PER_CALL) {
    for (const [name, p] of entries(await api('profiles', { users: asked.slice(i, i + PROFILES_PER_CALL) }))) got.set(name, p);
  }
  mergeProfiles(PROF, asked, got, C.pres);
}

export async function loadPres() {
  try {
    const reply = await api('presence');
    C.pres = new Map(entries(reply));
    await syncProfiles();
  } catch {
    return;
  }
  paintMe();
  if (C.cur && C.cur.startsWith('@') && C.cur !== `@${ui.ME}`) viewCalls.renderHead();
  scheduleList();
}
