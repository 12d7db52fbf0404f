// The contact filter, the people picker's sections and the privacy page's readings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  contactRows, exactHit, noteHits, pickerSections, recentNames, searchText,
} from '../../../src/ui/screens/contacts/rules.js';
import { erasesSooner, optLabel, privacyModel } from '../../../src/ui/screens/privacy/rules.js';

const PROF = new Map([
  ['anna', { display: 'Анна Петрова', uname: 'annie' }],
  ['boris', { display: 'Борис', uname: 'bor_k' }],
  ['vera', { display: 'вера\u202e', uname: '' }],
  ['zed', { display: 'Алексей' }],
]);
const CONTACTS = ['zed', 'vera', 'boris', 'anna', 'kim'];

test('the contact filter matches account, display and public names, in lower case and without the at sign', () => {
  const cases = [
    // [search text, rows in the order shown]
    ['', ['zed', 'anna', 'boris', 'vera', 'kim']],
    ['   ', ['zed', 'anna', 'boris', 'vera', 'kim']],
    ['@ANN', ['anna']],
    ['@@ann', ['anna']],
    ['петров', ['anna']],
    ['BOR_', ['boris']],
    ['  @Ве ', ['vera']],
    ['e', ['zed', 'anna', 'vera']],
    ['ки', []],
    ['kim', ['kim']],
    ['@', ['zed', 'anna', 'boris', 'vera', 'kim']],
    ['nobody', []],
  ];
  for (const [text, want] of cases) assert.deepEqual(contactRows(new Set(CONTACTS), text, PROF), want, JSON.stringify(text));
});

test('the search text drops blanks and leading at signs and is lower-cased', () => {
  for (const [text, want] of [[' @Bob ', 'bob'], ['@@x', 'x'], ['a@b', 'a@b'], [null, ''], ['@ ', '']]) assert.equal(searchText(text), want);
});

test('recent names are the direct chats other than saved messages, once each', () => {
  const chats = [{ key: '@me' }, { key: '#g1' }, { key: '@anna' }, { key: '@' }, { key: '@kim' }, { key: '@anna' }, null, { key: 5 }];
  assert.deepEqual(recentNames(chats, 'me'), ['anna', 'kim']);
  assert.deepEqual(recentNames(null, 'me'), []);
});

test('the picker shows contacts, then recent chats that are not contacts, then hits in neither; never oneself or the excluded', () => {
  const base = { contacts: ['anna', 'boris', 'me'], recent: ['boris', 'kim', 'lena', 'me'], hits: [], me: 'me', exclude: [], text: '', prof: PROF };
  const cases = [
    // [changes, sections]
    [{}, [['contacts', ['anna', 'boris']], ['recent', ['kim', 'lena']]]],
    [{ exclude: ['anna', 'kim'] }, [['contacts', ['boris']], ['recent', ['lena']]]],
    [{ text: '@Le' }, [['recent', ['lena']]]],
    [{ text: 'ann' }, [['contacts', ['anna']]]],
    // Hits are not filtered again, but those already in a section, oneself and the excluded stay out.
    [{ text: 'ann', hits: ['anna', 'kim', 'xena', 'me', 'ola', 'xena'], exclude: ['ola'] }, [['contacts', ['anna']], ['found', ['xena']]]],
    [{ text: 'zzz', hits: ['boris'] }, []],
    [{ contacts: [], recent: [], hits: [] }, []],
    [{ contacts: ['me'], recent: ['me'], hits: ['me'] }, []],
  ];
  for (const [changes, want] of cases) assert.deepEqual(pickerSections({ ...base, ...changes }), want, JSON.stringify(changes));
});

test('Enter takes the hit whose account or public name is the query', () => {
  const hits = [{ name: 'anna', uname: 'annie' }, { name: 'annie2', uname: '' }, { name: 'bob', uname: 'Bobby' }];
  const cases = [['annie', 'anna'], ['@ANNA ', 'anna'], ['annie2', 'annie2'], ['bobby', 'bob'], ['ann', null], ['', null]];
  for (const [text, want] of cases) assert.equal(exactHit(hits, text)?.name ?? null, want, text);
});

test('search hits go into the profile cache without replacing a cached profile', () => {
  const prof = new Map([['anna', { display: 'Анна', uname: 'annie', avatar: 'data:x', pv: 3 }]]);
  noteHits(prof, [{ name: 'anna', display: 'Чужая', uname: 'evil' }, { name: 'bob', display: 'Боб', uname: 'bobby' }, { name: 'cy', display: 7 }]);
  assert.deepEqual(Object.fromEntries(prof), {
    anna: { display: 'Анна', uname: 'annie', avatar: 'data:x', pv: 3 },
    bob: { display: 'Боб', uname: 'bobby', pv: 0 },
    cy: { display: '', uname: '', pv: 0 },
  });
});

test('an option shows its label, an unknown value a dash', () => {
  const table = [[0, 'Выкл.'], [7, '1 неделя'], ['all', 'Все']];
  for (const [value, want] of [[0, 'Выкл.'], ['7', '1 неделя'], ['all', 'Все'], [5, '—'], [undefined, '—'], [null, '—']]) {
    assert.equal(optLabel(table, value, '—'), want, String(value));
  }
});

test('only a period that erases sooner than now asks first', () => {
  const cases = [
    // [now, next, asks]
    [0, 0, false], [0, 1, true], [0, 365, true], [30, 7, true], [30, 30, false], [7, 30, false], [7, 0, false], [365, 1, true],
  ];
  for (const [now, next, want] of cases) assert.equal(erasesSooner(now, next), want, `${now} → ${next}`);
});

test('the privacy reply reads with its defaults; odd parts are dropped', () => {
  const cases = [
    [{ srv: { seen: 'none', photo: 'all', about: 'all', find: 'none', inactive: 6 }, loc: { blocked: ['b', 'a'], autodel: 7, strangers: true } },
      { srv: { seen: 'none', photo: 'all', about: 'all', bday: 'all', find: 'none', inactive: 6 }, loc: { blocked: ['b', 'a'], autodel: 7, strangers: true } }],
    [{ srv: { bday: 'none' }, loc: { blocked: ['a', 3, null], autodel: 'x', strangers: 'yes' } },
      { srv: { seen: undefined, photo: undefined, about: undefined, bday: 'none', find: undefined, inactive: undefined }, loc: { blocked: ['a'], autodel: 0, strangers: false } }],
    [null, { srv: { seen: undefined, photo: undefined, about: undefined, bday: 'all', find: undefined, inactive: undefined }, loc: { blocked: [], autodel: 0, strangers: false } }],
  ];
  for (const [reply, want] of cases) assert.deepEqual(privacyModel(reply), want);
});
