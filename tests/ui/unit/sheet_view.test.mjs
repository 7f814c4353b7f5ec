import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  renderSheetView, renderSheetBroken, pendingSheetPlayer, unitFor, modeFromSettings, hitRegionArgs, pixelRatio,
} from '../../../ui/assets/sheet-view.js';
import { normaliseStatus, maskHiddenOpponent } from '../../../ui/assets/view-state.js';

const fixture = (name) => JSON.parse(readFileSync(new URL(`../fixtures/${name}`, import.meta.url), 'utf8'));
const carddb = fixture('carddb.json');
const cardsByKey = new Map(carddb.cards.map((c) => [c.key, c]));

function view(status, extra = {}) {
  return {
    settings: fixture('settings.json'),
    live: maskHiddenOpponent(normaliseStatus(status)),
    now: 1_000_000, failure: null, version: '0.2.78', carddb, cardsByKey,
    activeZones: new Map(), art: new Map(), ...extra,
  };
}

const sheet = (side, mode = 'vertical', collapsed = false) => ({ side, mode, collapsed });
const countOf = (html, needle) => html.split(needle).length - 1;
const faces = (html) => countOf(html, 'data-card-key=');
const unknowns = (html) => countOf(html, 'class="ov-face ov-unknown"');
const gridOf = (html) => html.match(/<div class="(ov-grid[^"]*|ov-h-cards[^"]*)"/)[1];
const tabCount = (html, tab) => html.match(new RegExp(`data-tab="${tab}"[^>]*>.*?<span class="tab-count">(\\d+)</span>`))[1];

// A match whose hidden opponent shows its hero and n deduced entries.
function hiddenOpponent(n, hidden = true) {
  const status = fixture('match-status.json');
  const opponent = status.state.players.find((p) => p.isLocal === false);
  opponent.hidden = hidden;
  opponent.decklist = [opponent.decklist[0]];
  for (let i = 0; i < n; i += 1) {
    opponent.decklist.push({ key: `seen_${i}`, name: `Seen ${String(i).padStart(2, '0')}`, copies: 1, role: 'Card', deduced: hidden });
  }
  status.hideOpponent = hidden;
  return status;
}

test('a hidden deck list is padded with unknown cards up to twelve cells', () => {
  const rows = [
    // deduced entries, hidden, faces besides the hero, unknown cells, fits
    [0, true, 0, 12, true],
    [5, true, 5, 7, true],
    [14, true, 14, 0, false],
    [13, false, 13, 0, false],
    [12, false, 12, 0, true],
  ];
  for (const [n, hidden, wantFaces, wantUnknown, fits] of rows) {
    for (const mode of ['vertical', 'horizontal']) {
      const html = renderSheetView(view(hiddenOpponent(n, hidden)), sheet('opponent', mode));
      const label = `${n} entries, hidden ${hidden}, ${mode}`;
      assert.equal(faces(html) - 1, wantFaces, label); // the hero face carries a key too
      assert.equal(unknowns(html), wantUnknown, label);
      assert.equal(gridOf(html).includes('is-decklist'), fits, label);
    }
  }
});

test('views are chosen in order: restore button, folder, pending, waiting, side', () => {
  const match = fixture('match-status.json');
  const pending = { ...fixture('pending-status.json'), state: match.state };
  const rows = [
    [view(match), sheet('local', 'vertical', true), 'class="ov-restore"'],
    [view(match, { settings: { sessionsRoot: '' } }), sheet('local'), 'Open Main to choose the sessions folder'],
    [view(pending), sheet('local'), 'data-loading="true"'],
    [view({ ...match, state: null, error: 'No <match> yet.' }), sheet('local'), 'No &lt;match&gt; yet.'],
    [view({ ...match, state: null, error: null }), sheet('opponent'), 'The plugin has not written a document yet.'],
    [view({ ...match, state: { ...match.state, players: [match.state.players[1]] } }), sheet('opponent'), 'Waiting for the opponent'],
    [view({ ...match, state: { ...match.state, players: [match.state.players[0]] } }), sheet('local'), 'Waiting for your side'],
    [view(match), sheet('local'), 'data-mode="vertical"'],
  ];
  for (const [vs, s, needle] of rows) assert.ok(renderSheetView(vs, s).includes(needle), needle);
});

test('the loading sheet: hidden deck sizes, names and a missing side', () => {
  const status = fixture('pending-status.json');
  const opp = renderSheetView(view(status), sheet('opponent'));
  assert.equal(tabCount(opp, 'decklist'), '25', 'a hidden deck of size 0 counts 25 cards');
  assert.ok(!opp.includes('ov-mana'), 'no mana readout while loading');
  assert.ok(opp.includes('class="ov opponent is-loading"'));
  assert.equal(unknowns(opp), 11, 'the seen card and eleven unknown cards');

  const local = renderSheetView(view(status), sheet('local'));
  assert.equal(tabCount(local, 'decklist'), '4', 'copies of every entry, the hero included');
  assert.ok(local.includes('<span class="ov-name">Emberline Aggro</span>'));

  status.pending.players[1].deckSize = 7;
  assert.equal(tabCount(renderSheetView(view(status), sheet('opponent')), 'decklist'), '7');

  status.pending.players = [status.pending.players[0]];
  const missing = renderSheetView(view(status), sheet('opponent', 'horizontal'));
  assert.ok(missing.includes('<span class="ov-name">Loading…</span>'));
  assert.ok(missing.includes('No decklist recorded.'));
  assert.ok(!missing.includes('ov-mana'));
});

test('pendingSheetPlayer names entries from the plugin, then the card data, then the key', () => {
  const pending = {
    players: [{
      index: 3, isLocal: true, hidden: 'yes', deckName: null,
      decklist: [
        { key: 'spark_std', name: '  ', copies: 2, role: 'Card' },
        { key: 'nowhere_std', name: '', copies: 1, role: 'Card' },
        { key: 'kaela_std', name: ' Kaela ', copies: 1, role: 'Commander' },
      ],
    }],
  };
  const p = pendingSheetPlayer(pending, 'local', cardsByKey);
  assert.deepEqual(p.decklist.map((e) => e.name), [cardsByKey.get('spark_std').name, 'nowhere_std', 'Kaela']);
  assert.equal(p.hidden, false, 'only exactly true hides');
  assert.equal(p.deckName, '');
  assert.equal(p.index, 3);
  assert.equal(p.deck.length, 4);
  assert.equal(pendingSheetPlayer(pending, 'local', null).decklist[0].name, 'spark_std');
  const blank = pendingSheetPlayer(pending, 'opponent', null);
  assert.deepEqual([blank.index, blank.isLocal, blank.deck.length, blank.decklist.length], [1, false, 0, 0]);
});

test('crowns show only for one winner of a result that was not aborted; the robot only on the opponent', () => {
  const rows = [
    // result, local crown, opponent crown
    [null, null, null],
    [{ didAbort: false, players: [{ index: 0, didWin: true }, { index: 1, didWin: false }] }, 'gold', 'broken'],
    [{ didAbort: false, players: [{ index: 0, didWin: false }, { index: 1, didWin: true }] }, 'broken', 'gold'],
    [{ didAbort: false, players: [{ index: 0, didWin: true }, { index: 1, didWin: true }] }, null, null],
    [{ didAbort: true, players: [{ index: 0, didWin: true }, { index: 1, didWin: false }] }, null, null],
    [{ didAbort: false, players: [{ index: 1, didWin: true }] }, null, 'gold'],
  ];
  for (const [result, local, opponent] of rows) {
    const status = fixture('match-status.json');
    status.state.result = result;
    for (const [side, want] of [['local', local], ['opponent', opponent]]) {
      const html = renderSheetView(view(status), sheet(side));
      const crown = html.match(/data-crown="(\w+)"/);
      assert.equal(crown ? crown[1] : null, want, `${JSON.stringify(result)} ${side}`);
      if (want) assert.ok(html.includes(`title="${want === 'gold' ? 'Match winner' : 'Match loser'}"`));
    }
  }
  const status = fixture('match-status.json');
  assert.ok(renderSheetView(view(status), sheet('opponent')).includes('title="Bot opponent"'));
  assert.ok(!renderSheetView(view(status), sheet('local')).includes('title="Bot opponent"'));
  status.state.flags = null;
  status.state.players.find((p) => p.isLocal === false).isBot = false;
  assert.ok(!renderSheetView(view(status), sheet('opponent')).includes('title="Bot opponent"'));
});

test('zones: the graveyard is one face per card, created tiles have no caption, empty zones say so', () => {
  const status = fixture('match-status.json');
  const local = status.state.players.find((p) => p.isLocal === true);
  const vs = view(status, { activeZones: new Map([[local.index, 'graveyard']]) });
  const grave = renderSheetView(vs, sheet('local'));
  assert.equal(faces(grave) - 1, local.graveyard.length);
  vs.activeZones.set(local.index, 'created');
  const created = renderSheetView(vs, sheet('local'));
  assert.ok(!created.includes('cf-caption') && !created.includes('from '));
  const opponent = status.state.players.find((p) => p.isLocal === false);
  vs.activeZones.set(opponent.index, 'created');
  assert.ok(renderSheetView(vs, sheet('opponent')).includes('<p class="ov-empty">No cards created yet.</p>'));
  const noHero = fixture('match-status.json');
  noHero.state.players.find((p) => p.isLocal === true).decklist = [];
  const empty = renderSheetView(view(noHero), sheet('local'));
  assert.ok(empty.includes('ov-hero-empty') && empty.includes('No decklist recorded.'));
});

test('the wide bar order and the texts of the buttons', () => {
  const status = fixture('match-status.json');
  const tabs = (html) => [...html.matchAll(/data-tab="(\w+)"/g)].map((m) => m[1]);
  assert.deepEqual(tabs(renderSheetView(view(status), sheet('local', 'horizontal'))), ['hand', 'created', 'graveyard', 'decklist']);
  assert.deepEqual(tabs(renderSheetView(view(status), sheet('opponent', 'horizontal'))), ['decklist', 'graveyard', 'created', 'hand']);
  assert.deepEqual(tabs(renderSheetView(view(status), sheet('local', 'vertical'))), ['decklist', 'graveyard', 'created', 'hand']);
  const v = renderSheetView(view(status), sheet('local', 'vertical'));
  assert.ok(v.includes('title="Switch to the horizontal layout"'));
  assert.ok(v.includes('title="Hide overlay (Esc)" aria-label="Hide overlay"'));
  assert.ok(v.includes('aria-label="Mana 4 of 6"'));
  assert.ok(renderSheetView(view(status), sheet('local', 'horizontal')).includes('title="Switch to the vertical layout"'));
});

test('a hostile name stays text in the sheet', () => {
  const status = fixture('match-status.json');
  const local = status.state.players.find((p) => p.isLocal === true);
  local.deckName = '<img src=x onerror=alert(1)>';
  const html = renderSheetView(view(status), sheet('local'));
  assert.ok(!html.includes('<img src=x'));
  assert.ok(html.includes('&lt;img src=x onerror=alert(1)&gt;'));
});

test('unit, mode, pixel ratio and hit region arguments', () => {
  assert.equal(unitFor('vertical', 560), 2);
  assert.equal(unitFor('horizontal', 390), 0.5);
  assert.equal(unitFor('vertical', 0), 1);
  assert.equal(unitFor('horizontal', -3), 1);
  assert.equal(modeFromSettings({ local: { mode: 'vertical' }, opponent: { mode: 'horizontal' } }, 'local'), 'vertical');
  assert.equal(modeFromSettings({ local: { mode: 'Vertical' } }, 'local'), null);
  assert.equal(modeFromSettings(null, 'local'), null);
  for (const [dpr, want] of [[0, 1], [undefined, 1], [NaN, 1], [1.5, 1.5], [2, 2]]) assert.equal(pixelRatio(dpr), want);
  const rect = { left: 93.5, top: 0, width: 186.25, height: 75.5 };
  assert.deepEqual(hitRegionArgs(rect, 1.5, false, true), { x: 93.5, y: 0, width: 186.25, height: 75.5, dpr: 1.5, suspend: true });
  const zeros = { x: 0, y: 0, width: 0, height: 0, dpr: 1, suspend: false };
  assert.deepEqual(hitRegionArgs(rect, 0, true, true), zeros, 'collapsed');
  assert.deepEqual(hitRegionArgs(null, 0, false, true), zeros, 'no gap');
  assert.deepEqual(hitRegionArgs({ ...rect, height: 0 }, 0, false, false), zeros, 'an empty gap');
});

test('a match that cannot be drawn shows a sheet notice with its error as text, no gap and no status bar', () => {
  const html = renderSheetBroken('bad <b>value</b>');
  assert.match(html, /<h1>The match could not be drawn<\/h1>/);
  assert.ok(html.includes('bad &lt;b&gt;value&lt;/b&gt;'));
  assert.ok(!html.includes('data-ov-gap'));
  assert.ok(!html.includes('ticker'));
});
