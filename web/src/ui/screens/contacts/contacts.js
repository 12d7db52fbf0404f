// Own contacts. Until the contacts page lands the list is only read and changed, not shown.
import { api } from '../../lib/api.js';

export const CONTACTS = new Set();

export async function loadContacts() {
  try {
    const r = await api('contacts');
    CONTACTS.clear();
    for (const n of Array.isArray(r?.list) ? r.list : []) if (typeof n === 'string') CONTACTS.add(n);
  } catch {
    // the next load tries again
  }
}

export async function contactSet(name, on) {
  await api('contact_set', { name, on });
  if (on) CONTACTS.add(name);
  else CONTACTS.delete(name);
}

export function openContacts() {}
