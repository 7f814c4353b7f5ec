import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  deckTile, deckCounts, mulliganSet, groupedTiles, onePerCardTiles, createdTiles, renderCardFace, renderSheetFace, faceClasses,
  wordsMarkup,
} from '../../../ui/assets/cards.js';

const pick = (tiles, fields) => tiles.map((t) => Object.fromEntries(fields.map((f) => [f, t[f]])));

test('deck tiles count what is left', () => {
  const counts = deckCounts([{ key: 'a' }, { key: 'a' }, { key: 'a' }, { key: null }, { key: 'b' }]);
  const none = new Set();
  const t1 = deckTile({ key: 'a', name: 'A', copies: 3, role: 'Card' }, false, counts, none);
  assert.deepEqual([t1.count, t1.spent, t1.badgeTitle], [3, false, '3 left in the deck']);
  const t2 = deckTile({ key: 'c', name: 'C', copies: 2, role: 'Card' }, false, counts, none);
  assert.deepEqual([t2.count, t2.spent], [0, true]);
  const t3 = deckTile({ key: 'a', name: 'A', copies: 3, remaining: 0, role: 'Card', deduced: true }, false, counts, new Set(['a']));
  assert.deepEqual([t3.count, t3.spent, t3.mulligan, t3.badgeTitle], [0, true, true, '0 left (seen in play)']);
  const hero = deckTile({ key: 'h', name: 'H', copies: 1, remaining: 0, role: 'Commander' }, true, counts, none);
  assert.deepEqual([hero.count, hero.spent, hero.role, hero.badgeTitle], [1, false, 'Commander', null]);
  assert.ok(!renderCardFace(null, hero, 'tile', null).includes('cf-count'));
  assert.deepEqual([...mulliganSet({ mulligan: { active: true, thrown: [{ key: 'a' }, { key: '' }, { key: 3 }] } })], ['a']);
  assert.equal(mulliganSet({ mulligan: { active: 'yes', thrown: [{ key: 'a' }] } }).size, 0);
});

test('grouped, one-per-card and created tiles', () => {
  const grave = [{ id: 1, key: 'k', name: 'Zed' }, { id: 2, key: 'k', name: 'Zed' }, { id: 3, key: 'k', name: 'Zed' }, { id: 4, key: 'm', name: 'Amy' }];
  assert.deepEqual(pick(groupedTiles(grave, 'in the graveyard'), ['key', 'count', 'badgeTitle']),
    [{ key: 'm', count: 1, badgeTitle: '1 in the graveyard' }, { key: 'k', count: 3, badgeTitle: '3 in the graveyard' }]);
  assert.equal(onePerCardTiles(grave).length, 4);
  assert.deepEqual(onePerCardTiles(grave).map((t) => t.name), ['Amy', 'Zed', 'Zed', 'Zed']);

  const hidden = groupedTiles([{ id: 12, key: null, name: null }, { id: 13, key: null, name: null }], 'in hand');
  assert.deepEqual(pick(hidden, ['key', 'back', 'count']), [{ key: 'card-12', back: true, count: 1 }, { key: 'card-13', back: true, count: 1 }]);
  const noIds = groupedTiles([{ key: null, name: null }, { key: null, name: null }], 'in hand');
  assert.deepEqual(pick(noIds, ['key', 'back', 'count', 'name']), [{ key: 'card-?', back: true, count: 2, name: 'Card ?' }]);
  assert.equal(renderCardFace(null, noIds[0], 'tile', null),
    '<article class="card-face card-back" aria-label="Hidden card"><span class="cb-mark"></span></article>');

  const created = createdTiles([
    { id: 1, key: 'A', name: 'A', creator: 'Old' },
    { id: 2, key: 'B', name: 'B' },
    { id: 3, key: 'A', name: 'A', creator: 'New', container: 'hand' },
    { id: 9, key: null, name: null },
  ]);
  assert.deepEqual(pick(created, ['key', 'count', 'caption', 'back', 'badgeTitle']), [
    { key: 'card-9', count: 1, caption: null, back: false, badgeTitle: '1 created this match' },
    { key: 'A', count: 2, caption: 'from New · hand', back: false, badgeTitle: '2 created this match' },
    { key: 'B', count: 1, caption: null, back: false, badgeTitle: '1 created this match' },
  ]);
  assert.equal(created[0].name, 'Card 9');
});

test('face classes and art style', () => {
  assert.deepEqual(faceClasses(null, false), ['rarity-common', 'type-minion']);
  assert.deepEqual(faceClasses({ rarity: 'Legendary', type: 'Commander' }, true), ['rarity-legendary', 'type-commander', 'is-commander']);
  assert.deepEqual(faceClasses({ rarity: null, type: 'Spell' }, false), ['rarity-common', 'type-spell']);

  const record = { key: 'k', name: 'Kay', type: 'Minion', rarity: 'Rare', mana: null, power: 0, health: null, ability: null };
  const tile = { key: 'k', name: 'k', count: 1, role: '', back: false, badgeTitle: null, spent: false, mulligan: false };
  const plain = renderCardFace(record, tile, 'tile', new Map());
  assert.ok(!plain.includes('has-art') && !plain.includes('style='));
  assert.ok(!plain.includes('cf-mana') && plain.includes('<span class="cf-stat power">0</span>') && !plain.includes('health'));
  const art = new Map([['k', "asset://x/O'Brien/k.png?v=1"]]);
  const withArt = renderCardFace(record, tile, 'tile', art);
  assert.ok(withArt.includes('class="card-face rarity-rare type-minion has-art"'));
  assert.ok(withArt.includes('style="--card-art:url(&#39;asset://x/O\\27 Brien/k.png?v=1&#39;)"'), withArt);
  const sheet = renderSheetFace(record, { ...tile, count: 3 }, true, art, 'gold', true);
  assert.ok(sheet.includes('is-hero') && sheet.includes('data-crown="gold"') && !sheet.includes('of-count'));
  assert.ok(renderSheetFace(null, { ...tile, count: 3 }, false, null, null, false).includes('of-count'));
});

test('full face shows the card text as safe markup', () => {
  const record = {
    key: 'k', name: 'Kay', type: 'Spell', rarity: 'None', mana: 2, power: null, health: null,
    ability: 'Deal <b>3</b>.', legendaryPower: '<i>Once</i>', flavor: '<b>not bold</b>',
  };
  const tile = { key: 'k', name: 'Kay', count: 1, role: '', back: false };
  const full = renderCardFace(record, tile, 'full', null);
  assert.ok(full.includes('<div class="cf-type">Spell</div>'));
  assert.ok(!full.includes('cf-statsline'));
  assert.ok(full.includes('<div class="cf-text">Deal <b>3</b>.<div class="cf-lpower"><i>Once</i></div></div>'));
  assert.ok(full.includes('<div class="cf-flavor">&lt;b&gt;not bold&lt;/b&gt;</div>'));
  const rare = renderCardFace({ ...record, rarity: 'Epic', power: 1 }, tile, 'full', null);
  assert.ok(rare.includes('Spell · Epic') && rare.includes('cf-statsline'));
});

test('a tile name is its words, each on its own, and no tooltip over the hover card', () => {
  assert.equal(wordsMarkup('  Kaela,\u00a0Ember   <b>x</b> '),
    '<span class="w">Kaela,</span> <span class="w">Ember</span> <span class="w">&lt;b&gt;x&lt;/b&gt;</span>');
  assert.equal(wordsMarkup(null), '');
  const face = renderCardFace({ key: 'k', name: 'Wrenfield "Archer"', type: 'Creature', rarity: 'Rare', mana: 2 },
    { key: 'k', name: 'x', count: 1, role: '', back: false }, 'tile', null);
  assert.ok(face.includes('<span class="cf-name"><span class="cf-lines">'
    + '<span class="w">Wrenfield</span> <span class="w">&quot;Archer&quot;</span></span></span>'), face);
});
