import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  agoText, clockText, matchKind, statusPill, displayName, headTags, hiddenNote, placeHover, tickerMotion,
} from '../../../ui/assets/texts.js';

test('ago and clock texts', () => {
  const now = 10_000_000;
  const ago = [[1499, 'just now'], [1500, '2 s ago'], [59_600, '60 s ago'], [90_000, '2 min ago'],
    [3_570_000, '1 h ago'], [-5000, 'just now']];
  for (const [d, text] of ago) assert.equal(agoText(now - d, now), text, String(d));
  assert.equal(agoText(null, now), 'never');
  assert.equal(agoText(NaN, now), 'never');
  const clock = [[3_725_000, '62:05'], [-1, '0:00'], [NaN, '0:00'], [null, '0:00'], [59_999, '0:59']];
  for (const [t, text] of clock) assert.equal(clockText(t), text, String(t));
});

test('match kind', () => {
  const rows = [
    [{ matchType: 'Ranked' }, 'Ranked'], [{ matchType: 'RoomBattle' }, 'RoomBattle'],
    [{ matchType: 'None', online: true }, 'Online'], [{ matchType: null }, 'Bot match'], [{}, 'Bot match'],
    [{ matchType: 'Draft' }, 'Draft'],
  ];
  for (const [state, text] of rows) assert.equal(matchKind(state), text);
});

test('status pill', () => {
  const now = 1_000_000;
  const base = { local: 0, ended: false, result: null };
  const res = (players, didAbort = false) => ({ ...base, result: { source: 's', didAbort, players } });
  const rows = [
    [res([{ index: 0, didWin: true }]), null, 'Won'],
    [res([{ index: 0, didWin: false }, { index: 1, didWin: true }]), null, 'Lost'],
    [res([{ index: 0, didWin: false }, { index: 1, didWin: false }]), null, 'Draw'],
    [res([{ index: 0, didWin: true }], true), null, 'Aborted'],
    [{ ...res([{ index: 1, didWin: true }]), ended: true }, null, 'Finished'],
    [base, now - 6000, 'Live'],
    [base, now - 6001, 'Idle'],
    [base, null, 'Live'],
  ];
  for (const [state, modified, text] of rows) assert.equal(statusPill(state, modified, now).text, text, text);
});

test('display names and head tags', () => {
  const entries = [{ name: 'First', role: 'Card' }, { name: 'Hero', role: 'Commander' }];
  assert.equal(displayName({ isLocal: true, deckName: '  Mine ', decklist: entries }), 'Mine');
  assert.equal(displayName({ isLocal: false, deckName: 'Secret', decklist: entries }), 'Hero');
  assert.equal(displayName({ isLocal: false, decklist: [entries[0]] }), 'First');
  assert.equal(displayName({ isLocal: true, index: 3, deckName: ' ', decklist: [] }), 'Player 3');
  assert.equal(displayName({ isLocal: false, index: 3, decklist: [] }), 'Opponent');

  const opp = { index: 1, isLocal: false, isBot: null, name: ' Rival ', userId: 'u9', rank: 'Gold', decklist: [] };
  const state = (extra) => ({ players: [opp], opponent: 1, result: null, matchType: null, flags: null, ...extra });
  const tags = (s, p = opp) => headTags(s, p).map((t) => t.text);
  assert.deepEqual(tags(state()), ['Rival', 'Gold']);
  assert.deepEqual(tags(state({ matchType: 'Ranked' })), ['Human', 'Rival', 'Gold']);
  assert.deepEqual(tags(state({ matchType: 'Boss', flags: { isPracticeBot: true } })), ['Bot', 'Boss', 'Rival', 'Gold']);
  assert.deepEqual(tags(state({ result: { players: [{ index: 1, didWin: false, didForfeit: true }] } })), ['Forfeited', 'Rival', 'Gold']);
  assert.deepEqual(tags(state({ matchType: 'Ranked' }), { ...opp, isLocal: true }), ['Gold']);
  assert.equal(headTags(state(), opp).find((t) => t.cls === 'who').title, 'u9');
});

test('hidden notes', () => {
  const p = (n) => ({ decklist: Array.from({ length: n }, () => ({ deduced: true })) });
  assert.equal(hiddenNote(p(0)), 'Decklist hidden — no cards seen in play yet.');
  assert.equal(hiddenNote(p(1)), 'Reconstructed from 1 card type seen in play — the rest of the decklist is hidden.');
  assert.equal(hiddenNote(p(2)), 'Reconstructed from 2 card types seen in play — the rest of the decklist is hidden.');
});

test('hover placement and ticker motion', () => {
  const right = { left: 900, right: 964, top: 300, bottom: 364 };
  assert.deepEqual(placeHover(right, 224, 300, 1200, 780), { left: 900 - 224 - 10, top: 182 });
  const topLeft = { left: 20, right: 84, top: 2, bottom: 66 };
  assert.deepEqual(placeHover(topLeft, 224, 300, 1200, 780), { left: 94, top: 8 });
  assert.deepEqual(placeHover(topLeft, 0, 0, 100, 100), { left: 8, top: 8 });
  assert.deepEqual(tickerMotion(300, 400), { static: true });
  assert.deepEqual(tickerMotion(900, 400), { static: false, shift: '-900px', duration: '20s' });
  assert.deepEqual(tickerMotion(450, 400), { static: false, shift: '-450px', duration: '14s' });
});
