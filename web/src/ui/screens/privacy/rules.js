// The privacy reply as the pages read it.
import { isRecord } from '../../lib/record.js';

// The reply in the page's terms; missing parts read as their defaults.
export function privacyModel(reply) {
  const srv = isRecord(reply?.srv) ? reply.srv : {};
  const loc = isRecord(reply?.loc) ? reply.loc : {};
  return {
    srv: {
      seen: srv.seen,
      photo: srv.photo,
      about: srv.about,
      bday: srv.bday ?? 'all',
      find: srv.find,
      inactive: srv.inactive,
    },
    loc: {
      blocked: Array.isArray(loc.blocked) ? loc.blocked.filter((n) => typeof n === 'string') : [],
      autodel: Number(loc.autodel) || 0,
      strangers: loc.strangers === true,
    },
  };
}

// The label of a value in a [value, label] table; an unknown value reads "—".
export function optLabel(table, value, none) {
  const row = table.find(([v]) => String(v) === String(value));
  return row ? row[1] : none;
}

// A choice of auto-delete period that erases messages sooner than now: any period after "off",
// or a shorter one than the current.
export const erasesSooner = (now, next) => Number(next) > 0 && (Number(now) <= 0 || Number(next) < Number(now));
