import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  normaliseStatus, maskHiddenOpponent, collectArtKeys, artSignature, artFromReply, serialRunner,
  heldStateOf, keepUnchanged, applyStateDelta, sameKeys,
} from '../../../ui/assets/view-state.js';

// A state's members as the parser made them (a zone's cards are kept as a card list).
const plain = (value) => JSON.parse(JSON.stringify(value));

const fixture = (name) => JSON.parse(readFileSync(new URL(`../fixtures/${name}`, import.meta.url), 'utf8'));

// A typed list (a card list's packed columns) cannot be frozen; the page never
// writes one once made.
function deepFreeze(value) {
  if (value && typeof value === 'object' && !ArrayBuffer.isView(value)) {
    Object.freeze(value);
    for (const v of Object.values(value)) deepFreeze(v);
  }
  return value;
}

function status(hideOpponent, { localHidden = false, oppHidden = false } = {}) {
  const s = normaliseStatus(fixture('match-status.json'));
  if (hideOpponent === 'absent') delete s.hideOpponent; else s.hideOpponent = hideOpponent;
  s.state.players.find((p) => p.isLocal).hidden = localHidden;
  s.state.players.find((p) => !p.isLocal).hidden = oppHidden;
  return deepFreeze(s);
}

test('masking hides the right players and keeps the reply unchanged', () => {
  const rows = [
    [true, {}, true],
    [null, {}, true],
    ['absent', {}, true],
    [false, {}, false],
    [false, { oppHidden: true }, true],
    [false, { localHidden: true }, false],
    [true, { localHidden: true }, true],
  ];
  for (const [hide, flags, oppMasked] of rows) {
    const input = status(hide, flags);
    const before = JSON.stringify(input);
    const out = maskHiddenOpponent(input);
    assert.equal(JSON.stringify(input), before);
    const local = out.state.players.find((p) => p.isLocal);
    const opp = out.state.players.find((p) => !p.isLocal);
    const inputLocal = input.state.players.find((p) => p.isLocal);
    assert.equal(local, inputLocal, 'the local player is never masked');
    const label = JSON.stringify([hide, flags]);
    if (!oppMasked) {
      assert.equal(out, input, `${label}: nothing masked, nothing copied`);
      continue;
    }
    const inOpp = input.state.players.find((p) => !p.isLocal);
    assert.equal(opp.hidden, true, label);
    assert.equal(opp.deckName, '');
    assert.deepEqual(opp.decklist.map((e) => e.key), ['morgath_std', 'grave_rat_std', 'bone_wall_std']);
    assert.deepEqual(opp.hand.map((c) => [c.id, c.key, c.name]), inOpp.hand.map((c) => [c.id, null, null]));
    assert.deepEqual(opp.deck.map((c) => c.id), inOpp.deck.map((c) => c.id));
    assert.ok(opp.deck.every((c) => c.key === null && c.name === null));
    for (const kept of ['name', 'userId', 'rank', 'mana', 'baseMana', 'graveyard', 'created', 'mulligan']) {
      assert.deepEqual(opp[kept], inOpp[kept], kept);
    }
  }
});

test('masking covers the pending document too', () => {
  const s = deepFreeze(normaliseStatus(fixture('pending-status.json')));
  const out = maskHiddenOpponent({ ...s, hideOpponent: false });
  const opp = out.pending.players.find((p) => !p.isLocal);
  assert.equal(opp.hidden, true);
  assert.equal(opp.deckName, '');
  assert.deepEqual(opp.decklist.map((e) => e.key), ['morgath_std', 'grave_rat_std']);
  assert.equal(out.pending.players.find((p) => p.isLocal), s.pending.players.find((p) => p.isLocal));
  assert.equal(maskHiddenOpponent(null), null);
});

test('a partial plugin document is read as empty lists', () => {
  const out = normaliseStatus({
    state: {
      players: [{ index: 0, isLocal: true, decklist: 'oops', hand: [null, 3, { id: 1, key: 'a' }], mulligan: { active: true } }, 7],
      result: { didAbort: false },
    },
    pending: { players: [{ index: 1 }] },
    art: 'nope',
  });
  const p = out.state.players;
  assert.equal(p.length, 1);
  assert.deepEqual(plain([p[0].decklist, p[0].deck, p[0].graveyard, p[0].created]), [[], [], [], []]);
  assert.deepEqual(plain(p[0].hand), [{ id: 1, key: 'a' }]);
  assert.deepEqual(p[0].mulligan.thrown, []);
  assert.deepEqual(out.state.result.players, []);
  assert.deepEqual(out.pending.players[0].decklist, []);
  assert.equal(out.art, null);
  assert.deepEqual(normaliseStatus({ state: { players: 'x' } }).state.players, []);
  assert.equal(normaliseStatus({ state: [1] }).state, null);
  assert.throws(() => normaliseStatus('text'));
});

test('a reply that leaves the state out takes the one held, and only then', () => {
  const full = { ...fixture('match-status.json'), stateDigest: 'd1' };
  const first = normaliseStatus(full);
  const held = heldStateOf(first);
  assert.deepEqual(held, { digest: 'd1', state: first.state });
  const { state, ...rest } = full;
  const again = normaliseStatus({ ...rest, stateModifiedMs: full.stateModifiedMs + 2000, stateHeld: true }, held);
  assert.equal(again.state, first.state, 'the same object, not normalised again');
  assert.throws(() => normaliseStatus({ ...rest, stateHeld: true, stateDigest: 'd2' }, held), /does not hold/);
  assert.throws(() => normaliseStatus({ ...rest, stateHeld: true }, null), /does not hold/);
  assert.equal(heldStateOf(normaliseStatus({ ...full, stateDigest: null })), null);
  assert.equal(heldStateOf(normaliseStatus({ ...full, state: null, stateDigest: null })), null);
});

test('the host\'s changes turn the state held into the new one and leave the held one as it was', () => {
  const cases = [
    [{ a: 1, b: { c: [1, 2, 3] } }, [{ p: ['a'], v: 2 }, { p: ['b', 'c'], s: [1, 1, [9, 8]] }, { p: ['x'], v: null }],
      { a: 2, b: { c: [1, 9, 8, 3] }, x: null }],
    [{ m: [[1], [2, 3]], gone: true }, [{ p: ['m', 1], s: [0, 1, []] }, { p: ['m', 0, 0], v: { k: 's' } }, { p: ['gone'], d: 1 }],
      { m: [[{ k: 's' }], [3]] }],
    [{ o: { a: 1 } }, [{ p: ['__proto__'], v: { polluted: true } }], JSON.parse('{"o":{"a":1},"__proto__":{"polluted":true}}')],
  ];
  for (const [from, steps, to] of cases) {
    const before = JSON.stringify(from);
    const out = applyStateDelta(deepFreeze(structuredClone(from)), steps);
    assert.deepEqual(JSON.stringify(out), JSON.stringify(to));
    assert.equal(JSON.stringify(from), before);
  }
  assert.equal({}.polluted, undefined);
  assert.equal(Object.getPrototypeOf(applyStateDelta({}, cases[2][1])), Object.prototype);
  for (const steps of [[{ p: ['nope', 'x'], v: 1 }], [{ p: ['a'], s: [0, 1, []] }], [{ p: [], v: 1 }], [{ p: ['a'], d: 1 }], 'x']) {
    assert.throws(() => applyStateDelta({ b: [1] }, steps), /does not hold/);
  }
});

test('a reply with changes gives the new state from the one held, and fails on another', () => {
  const full = { ...fixture('match-status.json'), stateDigest: 'd1' };
  const first = normaliseStatus(full);
  const { state, ...rest } = full;
  const next = fixture('match-status.json').state;
  next.players[0].hand.push({ id: 991, key: 'X_Std', name: 'X' });
  next.updatedMs += 2000;
  const n = state.players[0].hand.length;
  const steps = [{ p: ['players', 0, 'hand'], s: [n, 0, [{ id: 991, key: 'X_Std', name: 'X' }]] },
    { p: ['updatedMs'], v: next.updatedMs }];
  const changed = normaliseStatus({ ...rest, stateBase: 'd1', stateDelta: steps, stateDigest: 'd2' }, heldStateOf(first));
  assert.deepEqual(plain(changed.state), plain(normaliseStatus({ ...full, state: next }).state));
  assert.equal('stateDelta' in changed || 'stateBase' in changed, false);
  assert.equal(first.state.players[0].hand.length, n, 'the state held is not changed');
  // Changes again from the state they made.
  const third = normaliseStatus({ ...rest, stateBase: 'd2', stateDelta: [{ p: ['phase'], v: 'End' }], stateDigest: 'd3' },
    heldStateOf(changed));
  assert.equal(third.state.phase, 'End');
  assert.equal(third.state.players[0].hand.length, n + 1);
  assert.throws(() => normaliseStatus({ ...rest, stateBase: 'd9', stateDelta: steps, stateDigest: 'd2' }, heldStateOf(first)), /does not hold/);
  assert.throws(() => normaliseStatus({ ...rest, stateBase: 'd1', stateDelta: steps, stateDigest: 'd2' }, null), /does not hold/);
});

test('a reply\'s state is read where it was parsed, and changes share what they leave alone', () => {
  const full = { ...fixture('match-status.json'), stateDigest: 'd1' };
  const parsed = full.state;
  const first = normaliseStatus(full);
  assert.equal(first.state, parsed, 'no second copy of the state');
  const { state, ...rest } = full;
  // The local player (index 1 in the list) plays its first hand card.
  const steps = [{ p: ['players', 1, 'hand'], s: [0, 1, []] }];
  const changed = normaliseStatus({ ...rest, stateBase: 'd1', stateDelta: steps, stateDigest: 'd2' }, heldStateOf(first));
  assert.notEqual(changed.state, first.state);
  assert.equal(changed.state.players[0], first.state.players[0], 'the player the change left is the same object');
  assert.equal(changed.state.players[1].deck, first.state.players[1].deck, 'and so is the list it left');
  assert.equal(changed.state.players[1].hand.length, first.state.players[1].hand.length - 1);
  // Masked with the page's memo, the unchanged opponent is masked once.
  const memo = new WeakMap();
  const masked = [first, changed].map((status) => maskHiddenOpponent(status, memo).state.players[0]);
  assert.equal(masked[1], masked[0]);
  assert.equal(masked[0].hand.at(0).key, null);
  // A state from which an element was dropped no longer stands at the host's paths:
  // it takes no changes, and the page asks for the whole state again.
  const odd = { ...fixture('match-status.json'), stateDigest: 'd1' };
  odd.state.players[1].hand.unshift(7);
  const read = normaliseStatus(odd);
  assert.equal(read.state.players[1].hand.length, 4);
  assert.throws(() => normaliseStatus({ ...rest, stateBase: 'd1', stateDelta: steps, stateDigest: 'd2' }, heldStateOf(read)), /does not hold/);
});

test('a change walks only what it copied: the lists and players it left are not read again', () => {
  const full = { ...fixture('match-status.json'), stateDigest: 'd1' };
  // Every read of an element of the opponent's lists is counted.
  let reads = 0;
  const opponent = full.state.players[0];
  for (const name of ['deck', 'hand', 'graveyard']) {
    opponent[name] = new Proxy(opponent[name], {
      get(target, key, receiver) {
        if (typeof key === 'string' && /^\d+$/.test(key)) reads += 1;
        return Reflect.get(target, key, receiver);
      },
    });
  }
  const first = normaliseStatus(full);
  assert.ok(reads > 0, 'a whole state is walked');
  reads = 0;
  const { state, ...rest } = full;
  const n = state.players[1].hand.length;
  const steps = [{ p: ['players', 1, 'hand'], s: [n, 0, [{ id: 991, key: 'X_Std', name: 'X' }]] }];
  const changed = normaliseStatus({ ...rest, stateBase: 'd1', stateDelta: steps, stateDigest: 'd2' }, heldStateOf(first));
  assert.equal(reads, 0, 'the opponent the change left alone is not walked');
  assert.equal(changed.state.players[1].hand.length, n + 1);

  // What a change puts in is still made readable: an element that is not an object
  // is dropped, and that state takes no further changes.
  const odd = [{ p: ['players', 1, 'hand'], s: [0, 0, [7, { id: 992, key: 'Y_Std', name: 'Y' }]] }];
  const read = normaliseStatus({ ...rest, stateBase: 'd2', stateDelta: odd, stateDigest: 'd3' }, heldStateOf(changed));
  assert.equal(read.state.players[1].hand.length, n + 2);
  assert.ok(read.state.players[1].hand.every((card) => typeof card === 'object'));
  assert.throws(() => normaliseStatus({ ...rest, stateBase: 'd3', stateDelta: [{ p: ['phase'], v: 'End' }], stateDigest: 'd4' },
    heldStateOf(read)), /does not hold/);
  // A list the change gave as a whole value is made readable too.
  const whole = normaliseStatus({ ...rest, stateBase: 'd2', stateDelta: [{ p: ['players', 1, 'graveyard'], v: [1, { id: 3, key: 'Z' }] }], stateDigest: 'd5' },
    heldStateOf(changed));
  assert.deepEqual(whole.state.players[1].graveyard.map((c) => c.key), ['Z']);
  const missing = normaliseStatus({ ...rest, stateBase: 'd2', stateDelta: [{ p: ['players', 1, 'created'], d: 1 }], stateDigest: 'd6' },
    heldStateOf(changed));
  assert.deepEqual(plain(missing.state.players[1].created), []);
});

test('a reply that differs only in its time keeps every member of the one before', () => {
  const before = normaliseStatus({ ...fixture('match-status.json'), stateDigest: 'd1' });
  const rows = [
    ['only the time', { stateModifiedMs: before.stateModifiedMs + 2000, stateSize: 1 }, false],
    ['the same state, held', { stateHeld: true }, false],
    ['an equal pending document', { pending: JSON.parse(JSON.stringify(before.pending)) }, false],
    ['an error', { error: 'state.json is not a JSON object.' }, true],
    ['the preference', { hideOpponent: !before.hideOpponent }, true],
    ['another state', { state: { ...before.state } }, true],
    ['a new member', { extra: 1 }, true],
  ];
  for (const [what, change, changed] of rows) {
    const next = { ...before, ...change };
    const kept = keepUnchanged(before, next);
    assert.equal(kept.changed, changed, what);
    assert.equal(kept.live.stateModifiedMs, next.stateModifiedMs, what);
    if (!changed) {
      assert.equal(kept.live.state, before.state, what);
      assert.equal(kept.live.pending, before.pending, what);
      assert.equal(kept.live.art, before.art, what);
    }
  }
  assert.equal(keepUnchanged(null, before).changed, true);
});

test('art keys come in a fixed order and skip masked cards', () => {
  const live = maskHiddenOpponent(normaliseStatus(fixture('match-status.json')));
  const keys = collectArtKeys(live);
  assert.deepEqual(keys, [
    // opponent first (document order): masked decklist, hand and deck lost their keys
    'morgath_std', 'grave_rat_std', 'bone_wall_std',
    // local: decklist, then hand, deck, graveyard, created (only new keys)
    'kaela_std', 'ashfang_std', 'cinder_imp_std', 'flare_bolt_std', 'ember_sentinel_std', 'watchtower_std',
    'phoenix_std', 'molten_titan_std', 'spark_std',
  ]);
  assert.ok(!keys.includes('soul_drain_std'), 'the masked opponent hand is never asked');
  assert.equal(artSignature('abc', ['x', 'y']), 'abc|x,y');
  const pending = collectArtKeys(normaliseStatus(fixture('pending-status.json')));
  assert.deepEqual(pending, ['kaela_std', 'ashfang_std', 'morgath_std', 'grave_rat_std', 'soul_drain_std']);
});

test('art keys kept per player: a player a change left alone is not walked again, a changed one is', () => {
  const status = normaliseStatus(fixture('match-status.json'));
  const memo = new WeakMap();
  const first = collectArtKeys(status, memo);
  assert.deepEqual(first, collectArtKeys(status), 'the same keys in the same order as without the memo');

  // The local player draws a card and gains a created one with a key seen nowhere
  // else: the steps copy that player, the opponent stays the same object.
  const local = status.state.players.findIndex((p) => p.isLocal === true);
  const hand = status.state.players[local].hand.length;
  const next = applyStateDelta(status.state, [
    { p: ['players', local, 'hand'], s: [hand, 0, [{ id: 900, key: 'new_card_std', name: 'New' }]] },
  ]);
  const opponent = next.players.find((p) => p.isLocal !== true);
  assert.equal(opponent, status.state.players.find((p) => p.isLocal !== true));
  // What the memo holds for the opponent is what is used for it: it is not walked.
  memo.set(opponent, ['kept_only_std']);
  const keys = collectArtKeys({ state: next }, memo);
  assert.ok(keys.includes('new_card_std'), 'the changed player is walked again');
  assert.ok(keys.includes('kept_only_std') && !keys.includes('morgath_std'), 'the unchanged player is not');
  assert.deepEqual(collectArtKeys({ state: next }), [...collectArtKeys({ state: next }, new WeakMap())]);
  // A player's kept keys hold each key once, however many of its cards carry it.
  const walked = new WeakMap();
  collectArtKeys({ state: next }, walked);
  const changed = next.players[local];
  const kept = walked.get(changed);
  const cards = [...changed.decklist, ...changed.hand, ...changed.deck, ...changed.graveyard, ...changed.created]
    .filter((card) => typeof card.key === 'string' && card.key !== '');
  assert.ok(cards.length > kept.length, 'the fixture repeats keys');
  assert.deepEqual(kept, [...new Set(cards.map((card) => card.key))]);
});

test('a set of card keys is the same whatever the order, and only then', () => {
  const sorted = ['a', 'b', 'c'];
  const cases = [
    [['c', 'a', 'b'], true],
    [['a', 'b', 'c'], true],
    [['a', 'b'], false],
    [['a', 'b', 'c', 'd'], false],
    [['a', 'b', 'd'], false],
    [[], false],
  ];
  for (const [keys, same] of cases) assert.equal(sameKeys(keys, sorted), same, keys.join(','));
  assert.equal(sameKeys([], []), true);
  assert.equal(sameKeys(['a'], null), false);
  // Thousands of keys, as a large match names them.
  const many = Array.from({ length: 3000 }, (_, i) => `Card${i}_Std`);
  const manySorted = [...many].sort();
  assert.equal(sameKeys([...many].reverse(), manySorted), true);
  assert.equal(sameKeys([...many.slice(1), 'Card3000_Std'], manySorted), false);
});

test('art URLs carry the version and drop keys the reply lacks', () => {
  const art = artFromReply({ a: '/p/a.png', b: 7 }, 'v1', (p) => `asset:${p}`);
  assert.deepEqual([...art], [['a', 'asset:/p/a.png?v=v1']]);
  assert.equal(artFromReply(null, 'v', String).size, 0);
  // Paths in one folder named after their keys, and others: each key its own path.
  const reply = {
    Ash_Std: 'C:\\Users\\me\\cardart\\Ash_Std.png', Bone_Std: 'C:\\Users\\me\\cardart\\Bone_Std.png',
    Odd: 'C:\\Users\\me\\cardart\\odd.webp', Ash: 'C:\\Users\\me\\cardart\\Ash_Std.png',
    me: 'C:\\Users\\me\\cardart\\me.png', '': 'C:\\x.png', __proto__x: '/p/__proto__x.png',
  };
  const urls = artFromReply(reply, 'v2', (p) => `asset:${encodeURIComponent(p)}`);
  const expected = new Map(Object.entries(reply).map(([k, p]) => [k, `asset:${encodeURIComponent(p)}?v=v2`]));
  assert.equal(urls.size, expected.size);
  for (const [key, url] of expected) assert.equal(urls.get(key), url, key);
  assert.deepEqual(new Map([...urls]), expected);
  assert.equal(urls.get('Cinder_Std'), undefined);
});

test('requests during a run fold into exactly one more run', async () => {
  let runs = 0;
  let release;
  const run = serialRunner(async () => {
    runs += 1;
    if (runs === 1) await new Promise((r) => { release = r; });
  });
  const first = run();
  await Promise.resolve();
  run(); run(); run();
  assert.equal(runs, 1);
  release();
  await first;
  assert.equal(runs, 2);
  await run();
  assert.equal(runs, 3);
});

test('a whole state read with its card texts kept once reads as parsed, and a change to one card leaves its copies', () => {
  const full = { ...fixture('match-status.json'), stateDigest: 'd1' };
  const copy = () => ({ id: 0, key: 'Twin_Std', name: 'Twin', creator: 'Spell_Std', container: 'Deck' });
  for (const zone of ['deck', 'hand', 'graveyard', 'created']) {
    full.state.players[1][zone].push({ ...copy(), id: 900 + zone.length }, { ...copy(), id: 950 + zone.length });
  }
  // A card without texts, and one whose texts are not strings, are left as they are.
  full.state.players[1].deck.push({ id: 999 }, { id: 998, key: null, name: 7 });
  const expected = structuredClone(full.state);
  const first = normaliseStatus(full);
  assert.deepEqual(plain(first.state), expected);
  assert.equal('key' in first.state.players[1].deck.at(-2), false);
  // One copy renamed by the host's steps: the other copies keep their name.
  const deck = [...first.state.players[1].deck];
  const at = deck.findIndex((card) => card.key === 'Twin_Std');
  const steps = [{ p: ['players', 1, 'deck', at, 'name'], v: 'Renamed' }];
  const { state, ...rest } = full;
  const changed = normaliseStatus({ ...rest, stateBase: 'd1', stateDelta: steps, stateDigest: 'd2' }, heldStateOf(first));
  const names = (s) => ['deck', 'hand', 'graveyard', 'created']
    .flatMap((zone) => [...s.players[1][zone]]).filter((card) => card.key === 'Twin_Std').map((card) => card.name);
  assert.deepEqual(names(changed.state), ['Renamed', ...Array(7).fill('Twin')]);
  assert.deepEqual(names(first.state), Array(8).fill('Twin'), 'the state held is not changed');
});
