import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { renderViewer } from '../../../ui/assets/viewer.js';
import { normaliseStatus, maskHiddenOpponent } from '../../../ui/assets/view-state.js';

const fixture = (name) => JSON.parse(readFileSync(new URL(`../fixtures/${name}`, import.meta.url), 'utf8'));
const carddb = fixture('carddb.json');
const cardsByKey = new Map(carddb.cards.map((c) => [c.key, c]));

function view(extra = {}) {
  return {
    settings: fixture('settings.json'),
    live: maskHiddenOpponent(normaliseStatus(fixture('match-status.json'))),
    now: 1_000_000, failure: null, version: '0.2.78', carddb, cardsByKey,
    activeZones: new Map(), art: new Map(), ...extra,
  };
}

const panels = (html) => html.split('<section class="panel ').slice(1);

test('views are chosen in order', () => {
  const rows = [
    [{ settings: { sessionsRoot: '', detected: null } }, 'Point the companion at the tracker folder', false],
    [{ settings: { sessionsRoot: null, detected: '/d' } }, 'Tracking folder: <code>/d</code>.', false],
    [{ live: null, failure: 'Boom.' }, 'Loading the newest match.', true],
    [{ live: { state: null, error: 'No match yet.', sessionDir: '/s' } }, 'Watching <code>/s</code>', false],
    [{ failure: 'X' }, '<main class="board">', true],
  ];
  for (const [extra, text, bannerShown] of rows) {
    const html = renderViewer(view(extra));
    assert.ok(html.includes(text), text);
    assert.equal(html.includes('<div class="banner" role="alert">'), bannerShown, text);
  }
  assert.ok(!renderViewer(view({ settings: { sessionsRoot: '' }, failure: 'X' })).includes('statusbar'));
  assert.ok(renderViewer(view({ live: null })).includes('No session yet'));
});

test('the board puts the local player first and draws the deck gallery', () => {
  const html = renderViewer(view());
  const [local, opp] = panels(html);
  assert.ok(local.startsWith('local"') && local.includes('<span class="badge">You</span>'));
  assert.ok(local.includes('>Emberline Aggro</h2>'));
  assert.ok(local.includes('6 left / 15 cards'));
  // hero first, then by mana; the Molten Titan (remaining 0) is spent
  const keys = [...local.matchAll(/data-card-key="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(keys.slice(0, 3), ['kaela_std', 'ashfang_std', 'cinder_imp_std']);
  assert.ok(/class="card-face rarity-epic type-minion is-spent" data-card-key="molten_titan_std"/.test(local));
  assert.ok(local.includes('Card data v412 · variants v87 · 13 cards'));
  // the masked opponent: never its deck name, its hidden note, deduced entries drawn spent
  assert.ok(opp.startsWith('opponent"') && !html.includes('Secret Bone Deck'));
  assert.ok(opp.includes('>Morgath the Hollow</h2>') && opp.includes('Seen in play') && opp.includes('14 left in deck'));
  assert.ok(opp.includes('Reconstructed from 2 card types seen in play'));
  assert.ok(opp.includes('<span class="tag bot">Bot</span>') && opp.includes('<span class="tag who" title="bot-77">Hollow Keeper</span>'));
  assert.ok(/is-spent" data-card-key="grave_rat_std"/.test(opp));
  // the ticker
  for (const text of ['Practice', '<span class="pill live"><span class="dot"></span>Live</span>', '214 events', 'match 8:12', 'TurnStart', 'updated never']) {
    assert.ok(html.includes(text), text);
  }
});

test('deck list as text when the card data is missing or unhealthy', () => {
  const unhealthy = { health: { ok: false, error: 'The folder named in QUILLMARK_CARDDB does not exist.' }, cards: [] };
  const rows = [
    [null, "Reading the game's card data…"],
    [unhealthy, "The game's card data was not found (The folder named in QUILLMARK_CARDDB does not exist.), so the decklist stays as text."],
    [{ health: { ok: false, error: null }, cards: [] }, 'not found (no cache scanned)'],
  ];
  for (const [db, text] of rows) {
    const [local] = panels(renderViewer(view({ carddb: db, cardsByKey: new Map() })));
    assert.ok(local.includes(text), text);
    assert.ok(local.includes('<tr class="is-hero"><td class="count">1×</td><td class="name">Kaela, Ember Warden</td><td class="role">Commander</td></tr>'));
    assert.ok(local.includes('<td class="count">0×</td><td class="name">Molten Titan</td>'));
  }
  const live = view().live;
  const two = structuredClone(live);
  const me = two.state.players.find((p) => p.isLocal);
  me.decklist.push({ key: 'phoenix_std', name: 'Second Hero', copies: 1, role: 'Commander' });
  const [gallery] = panels(renderViewer(view({ live: two })));
  assert.ok(!gallery.includes('Second Hero'));
  const [text] = panels(renderViewer(view({ live: two, carddb: null })));
  assert.ok(text.indexOf('Second Hero') < text.indexOf('Ashfang Wolf'));
});

test('zone tabs and panes', () => {
  const zones = new Map([[0, 'graveyard'], [1, 'hand']]);
  const [local, opp] = panels(renderViewer(view({ activeZones: zones })));
  assert.ok(local.includes('title="2 in the graveyard">×2</span>'));
  assert.ok(local.includes('class="zone-tab is-active" aria-selected="true" data-action="pick-zone" data-player="0" data-tab="graveyard"'));
  assert.equal((opp.match(/card-face card-back/g) ?? []).length, 3, 'masked hand cards are backs');
  const created = panels(renderViewer(view({ activeZones: new Map([[0, 'created']]) })))[0];
  assert.ok(created.includes('<div class="cf-caption" title="from Cinder Imp · hand"><span class="w">from</span> '
    + '<span class="w">Cinder</span> <span class="w">Imp</span> <span class="w">·</span> <span class="w">hand</span></div>'));
  const empty = panels(renderViewer(view({ activeZones: new Map([[1, 'created']]) })))[1];
  assert.ok(empty.includes('<p class="empty">No cards created yet.</p>'));
});
