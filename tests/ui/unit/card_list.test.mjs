import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normaliseStatus, maskHiddenOpponent, applyStateDelta, heldStateOf } from '../../../ui/assets/view-state.js';
import { deckCounts, groupedTiles, createdTiles, onePerCardTiles } from '../../../ui/assets/cards.js';

// Cards as the plugin may write them: the usual shape, the id elsewhere or missing,
// members the pages do not read, a member named __proto__, a nested value.
const ODD_CARDS = [
  { id: 1, key: 'A_Std', name: 'Ash', creator: null, container: 'Deck' },
  { id: 2, key: 'A_Std', name: 'Ash', creator: null, container: 'Deck' },
  { key: 'A_Std', id: 3, name: 'Ash', creator: null, container: 'Deck' },
  { key: 'A_Std', name: 'Ash', creator: null, container: 'Deck' },
  { key: 'A_Std', name: 'Ash', creator: null, container: 'Deck', id: 5 },
  { id: 6, key: null, name: null },
  { id: '7', key: 'B_Std', name: 'Bone', extra: [1, { deep: true }] },
  JSON.parse('{"id":8,"__proto__":{"x":1},"key":"C_Std","name":"Cinder"}'),
  { id: 9, key: 1, name: true },
];

const match = () => ({
  result: null,
  flags: null,
  players: [
    { index: 0, isLocal: true, decklist: [], deck: ODD_CARDS.slice(0, 6), hand: ODD_CARDS.slice(6), graveyard: [], created: ODD_CARDS.slice(2, 4), mulligan: null },
    { index: 1, isLocal: false, decklist: [], deck: ODD_CARDS.slice(3), hand: ODD_CARDS.slice(0, 3), graveyard: ODD_CARDS.slice(1, 2), created: [], mulligan: null },
  ],
});
const text = (value) => JSON.stringify(value);

test('a zone\'s cards read as parsed, member order and odd members included, and cards alike share one face', () => {
  const parsed = JSON.parse(text(match()));
  const state = normaliseStatus({ state: JSON.parse(text(match())) }).state;
  assert.equal(text(state), text(parsed));
  const deck = state.players[0].deck;
  assert.equal(deck.faceAt(0), deck.faceAt(1), 'two cards that differ only in their id');
  assert.equal(deck.faceAt(0), state.players[1].hand.faceAt(0), 'across players and zones');
  assert.notEqual(deck.faceAt(0), deck.faceAt(2), 'the id stood elsewhere');
  assert.equal(Object.getPrototypeOf(state.players[0].hand.at(-2)), Object.prototype);
  assert.deepEqual(Object.keys(state.players[0].hand.at(-2)), ['id', '__proto__', 'key', 'name']);
  // What the pages draw from the zones is what they drew from the parsed lists.
  for (const [zone, draw] of [['deck', deckCounts], ['hand', (l) => groupedTiles(l, 'in hand')],
    ['created', createdTiles], ['graveyard', onePerCardTiles]]) {
    for (const p of [0, 1]) assert.deepEqual(draw(state.players[p][zone]), draw(parsed.players[p][zone]), `${zone} of ${p}`);
  }
});

test('the host\'s changes to a zone give what they give to the parsed lists, and leave the held zone as it was', () => {
  const cases = [
    [{ p: ['players', 0, 'deck'], s: [5, 1, []] }, { p: ['players', 0, 'hand'], s: [3, 0, [{ id: 50, key: 'A_Std', name: 'Ash' }]] }],
    [{ p: ['players', 0, 'deck', 2, 'name'], v: 'Renamed' }, { p: ['players', 0, 'deck', 2, 'creator'], d: 1 }],
    [{ p: ['players', 0, 'deck', 1], v: { key: 'Z', id: 77 } }, { p: ['players', 0, 'deck', 1, 'key'], v: 'Y' }],
    // A card changed, then the list spliced before it, then the card moved again.
    [{ p: ['players', 0, 'deck', 4, 'key'], v: 'Q' }, { p: ['players', 0, 'deck'], s: [0, 2, [{ id: 60 }]] },
      { p: ['players', 0, 'deck', 3, 'name'], v: 'Q name' }],
    [{ p: ['players', 0, 'hand', 0, 'extra', 1, 'deep'], v: false }],
    [{ p: ['players', 1, 'graveyard'], v: [{ id: 1, key: 'G' }] }, { p: ['players', 1, 'graveyard', 0, 'name'], v: 'Gone' }],
    // Into a zone whose ids are all whole numbers: one that is not, and a card without one.
    [{ p: ['players', 1, 'graveyard'], s: [1, 0, [{ id: 'x', key: 'A_Std' }, { key: 'A_Std', name: 'Ash', creator: null, container: 'Deck' }]] }],
    [{ p: ['players', 1, 'graveyard'], s: [0, 0, [{ id: 2 ** 40, key: 'A_Std' }]] }, { p: ['players', 1, 'graveyard', 1, 'id'], v: 3 }],
  ];
  for (const steps of cases) {
    const expected = applyStateDelta(JSON.parse(text(match())), steps);
    const first = normaliseStatus({ state: JSON.parse(text(match())), stateDigest: 'd1' });
    const before = text(first.state);
    const changed = normaliseStatus({ stateBase: 'd1', stateDelta: steps, stateDigest: 'd2' }, heldStateOf(first));
    assert.equal(text(changed.state), text(expected), text(steps));
    assert.equal(text(first.state), before, `${text(steps)}: the held state is not changed`);
    assert.equal(changed.state.players[1].deck, first.state.players[1].deck, 'a zone the change left is the same');
  }
  for (const steps of [[{ p: ['players', 0, 'deck', 9, 'key'], v: 'x' }], [{ p: ['players', 0, 'deck', 0], d: 1 }],
    [{ p: ['players', 0, 'deck'], s: [7, 0, []] }], [{ p: ['players', 0, 'deck', 0], s: [0, 0, []] }]]) {
    const first = normaliseStatus({ state: JSON.parse(text(match())), stateDigest: 'd1' });
    assert.throws(() => normaliseStatus({ stateBase: 'd1', stateDelta: steps, stateDigest: 'd2' }, heldStateOf(first)),
      /does not hold/, text(steps));
  }
});

test('a masked zone shares the ids of the zone it hides and holds no key or name', () => {
  const status = normaliseStatus({ state: JSON.parse(text(match())), hideOpponent: true });
  const masked = maskHiddenOpponent(status, new WeakMap());
  const from = status.state.players[1];
  const opp = masked.state.players[1];
  assert.equal(opp.deck.ids, from.deck.ids);
  assert.equal(opp.deck.index, from.deck.index);
  assert.equal(text(opp.deck), text(from.deck.map((card) => ({ ...card, key: null, name: null }))));
  assert.equal(text(opp.hand), text(from.hand.map((card) => ({ ...card, key: null, name: null }))));
  assert.equal(opp.hand.faceAt(0), opp.hand.faceAt(1), 'hidden faces are shared too');
  assert.equal(opp.graveyard, from.graveyard);
});

test('a state in its short form reads as the whole one, takes changes, and a short form that does not fit fails', () => {
  const whole = { state: { players: [{ index: 0, deck: [{ id: 1, key: 'A', name: 'Ash' }, { id: 2, key: 'A', name: 'Ash' },
    { key: 'A', id: 3, name: 'Ash' }, { key: 'B' }], hand: [{ key: 'B' }], graveyard: [], created: [], decklist: [], mulligan: null }], result: null, flags: null },
  stateDigest: 'd1' };
  const shortState = () => ({ players: [{ index: 0, deck: [], hand: [], graveyard: [], created: [], decklist: [], mulligan: null }], result: null, flags: null });
  const cards = () => ({ faces: [[0, { key: 'A', name: 'Ash' }], [1, { key: 'A', name: 'Ash' }], [-1, { key: 'B' }]],
    zones: [[0, 'deck', [0, 1, 0, 2, 1, 3, 2]], [0, 'hand', [2]]] });
  const read = normaliseStatus({ state: shortState(), stateCards: cards(), stateDigest: 'd1' });
  assert.equal(text(read.state), text(whole.state));
  assert.equal('stateCards' in read, false);
  assert.equal(read.state.players[0].deck.faceAt(3), read.state.players[0].hand.faceAt(0), 'a face given once is one face');
  const steps = [{ p: ['players', 0, 'deck'], s: [3, 1, []] }, { p: ['players', 0, 'hand'], s: [1, 0, [{ key: 'B' }]] }];
  const changed = normaliseStatus({ stateBase: 'd1', stateDelta: steps, stateDigest: 'd2' }, heldStateOf(read));
  assert.equal(text(changed.state), text(applyStateDelta(structuredClone(whole.state), steps)));

  const broken = [
    ['faces not a list', (c) => { c.faces = {}; }],
    ['a place past the members', (c) => { c.faces[0][0] = 3; }],
    ['a face that names an id', (c) => { c.faces[2][1].id = 1; }],
    ['a face number of none', (c) => { c.zones[1][2] = [7]; }],
    ['an id missing at the end', (c) => { c.zones[0][2].pop(); c.zones[0][2].pop(); }],
    ['a zone of no player', (c) => { c.zones[1][0] = 4; }],
    ['a zone the pages do not keep', (c) => { c.zones[1][1] = 'decklist'; }],
    ['a zone given twice', (c) => { c.zones.push([0, 'hand', []]); }],
    ['a zone the state fills', (c, s) => { s.players[0].hand = [{ key: 'C' }]; }],
  ];
  for (const [name, spoil] of broken) {
    const c = cards();
    const s = shortState();
    spoil(c, s);
    assert.throws(() => normaliseStatus({ state: s, stateCards: c, stateDigest: 'd1' }), /cannot read/, name);
  }
});

test('a sheet keeps its own player\'s cards only: steps into the other zones are passed over, and a side it does not hold asks for the whole state', () => {
  const local = (players) => players.findIndex((p) => p.isLocal === true);
  const first = normaliseStatus({ state: JSON.parse(text(match())), stateDigest: 'd1' }, null, local);
  const whole = JSON.parse(text(match()));
  assert.equal(text(first.state.players[0]), text(whole.players[0]));
  const other = first.state.players[1];
  assert.deepEqual(['deck', 'hand', 'graveyard', 'created'].map((z) => other[z].length), [0, 0, 0, 0]);
  assert.equal(text({ ...other, deck: [], hand: [], graveyard: [], created: [] }),
    text({ ...whole.players[1], deck: [], hand: [], graveyard: [], created: [] }), 'its other members are kept');

  const steps = [{ p: ['players', 1, 'deck'], s: [0, 2, []] }, { p: ['players', 1, 'mana'], v: 9 },
    { p: ['players', 1, 'hand', 0, 'name'], v: 'x' }, { p: ['players', 0, 'hand'], s: [0, 1, []] }, { p: ['phase'], v: 'End' }];
  const changed = normaliseStatus({ stateBase: 'd1', stateDelta: steps, stateDigest: 'd2' }, heldStateOf(first), local);
  const expected = applyStateDelta(JSON.parse(text(match())), steps);
  assert.equal(text(changed.state.players[0]), text(expected.players[0]));
  assert.equal(changed.state.players[1].mana, 9);
  assert.equal(changed.state.players[1].deck.length, 0);
  assert.equal(changed.state.phase, 'End');
  const again = normaliseStatus({ stateHeld: true, stateDigest: 'd2' }, heldStateOf(changed), local);
  assert.equal(again.state, changed.state, 'a state held is kept as it is');

  // The sides swapped: the sheet's player is one whose cards it left out.
  const swap = [{ p: ['players', 0, 'isLocal'], v: false }, { p: ['players', 1, 'isLocal'], v: true }];
  assert.throws(() => normaliseStatus({ stateBase: 'd2', stateDelta: swap, stateDigest: 'd3' }, heldStateOf(changed), local),
    /does not hold/);
  // The viewer keeps every player's cards.
  assert.equal(text(normaliseStatus({ state: JSON.parse(text(match())) }).state), text(whole));
});
