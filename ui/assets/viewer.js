// The viewer's markup, built from the view state as a tree of parts (dom-patch.js):
// the banner, each player's panel down to its tiles, keyed by what they stand for,
// and the status bar down to its items.

import { escapeHtml } from './escape.js';
import {
  deckTile, deckCounts, mulliganSet, groupedTiles, createdTiles, renderCardFace, wordsMarkup,
} from './cards.js';
import {
  agoText, clockText, matchKind, statusPill, displayName, headTags, hiddenNote,
} from './texts.js';
import { ZONE_ICONS } from './icons.js';
import { leaf, textPart, box, markupOf, uniqueKeys } from './dom-patch.js';

export const ZONES = [
  { key: 'decklist', label: 'Decklist', title: 'Decklist — cards left in the deck' },
  { key: 'graveyard', label: 'Graveyard', title: 'Graveyard', empty: 'Nothing buried yet.' },
  { key: 'created', label: 'Created', title: 'Created', empty: 'No cards created yet.' },
  { key: 'hand', label: 'Hand', title: 'Hand', empty: 'Empty hand.' },
];

const e = escapeHtml;
const isCommander = (entry) => entry.role === 'Commander';
const copiesOf = (entry) => (typeof entry.copies === 'number' && Number.isFinite(entry.copies) ? entry.copies : 0);

// The card records to draw with: the card database's cards when it is healthy.
function healthyRecords(vs) {
  return vs.carddb && vs.carddb.health && vs.carddb.health.ok === true ? vs.cardsByKey : null;
}

function banner(vs) {
  if (!vs.failure) return '';
  return `<div class="banner" role="alert"><b>Something went wrong.</b> ${e(vs.failure)} `
    + '<button type="button" class="link-btn" data-action="retry">Retry</button></div>';
}

function notice(heading, paragraphs) {
  return `<div class="notice-wrap"><div class="notice"><h1>${heading}</h1>${paragraphs.join('')}</div></div>`;
}

function noFolderNotice(settings, texts) {
  const home = texts && texts.sessionsHome ? texts.sessionsHome : '%LOCALAPPDATA%\\Quillmark\\sessions';
  const hint = settings.detected
    ? `Tracking folder: <code>${e(settings.detected)}</code>.`
    : `No tracker folder could be resolved — normally <code>${e(home)}</code>.`;
  return notice('Point the companion at the tracker folder', [
    '<p>The companion reads the match documents the BepInEx plugin writes. Pick a sessions folder for this run; the choice is not saved.</p>',
    `<p class="hint">${hint}</p>`,
    '<p><button type="button" class="btn primary" data-action="choose-folder">Choose folder</button></p>',
  ]);
}

// The first run: the plugin is not in the game yet (or being installed), so no
// match can come; the way to install it comes first.
function pluginFirst(setup) {
  if (setup.busy) {
    return ['<p>The tracker plugin is being installed; the install window shows how far it is.</p>'];
  }
  return [
    '<p><b>Install the tracker plugin first.</b> It is not in the game yet, so no match can be recorded. '
      + 'Choose <b>Install plugin</b> in the tray menu, or in Settings under Plugin Repair/Install.</p>',
    '<p><button type="button" class="btn primary" data-action="open-settings">Open Settings</button></p>',
  ];
}

function waitingNotice(live, setup) {
  if (setup && (!setup.installed || setup.busy)) {
    const parts = pluginFirst(setup);
    if (live.error) parts.push(`<p class="hint">${e(live.error)}</p>`);
    return notice('Waiting for a match', parts);
  }
  const parts = [`<p>${live.error ? e(live.error) : 'The plugin has not written a document yet.'}</p>`];
  if (live.sessionDir) parts.push(`<p class="hint">Watching <code>${e(live.sessionDir)}</code></p>`);
  parts.push('<p class="hint">Start a match in the game; this window updates itself.</p>');
  return notice('Waiting for a match', parts);
}

function deckGallery(vs, player, records) {
  const counts = deckCounts(player.deck);
  const mulligans = mulliganSet(player);
  const hero = player.decklist.find(isCommander);
  const mana = (entry) => {
    const rec = records.get(entry.key);
    return rec && typeof rec.mana === 'number' ? rec.mana : 999;
  };
  const others = player.decklist.filter((entry) => !isCommander(entry))
    .map((entry, i) => ({ entry, i }))
    .sort((a, b) => mana(a.entry) - mana(b.entry)
      || String(a.entry.name ?? '').localeCompare(String(b.entry.name ?? '')) || a.i - b.i)
    .map((x) => x.entry);
  const tiles = [];
  if (hero) tiles.push(deckTile(hero, true, counts, mulligans));
  for (const entry of others) tiles.push(deckTile(entry, false, counts, mulligans));
  const faces = tiles.map((t) => leaf(t.key, renderCardFace(records.get(t.key) ?? null, t, 'tile', vs.art)));
  const h = vs.carddb.health;
  const version = (v) => (v === null || v === undefined ? '?' : e(v));
  const note = player.hidden === true
    ? e(hiddenNote(player))
    : `Card data v${version(h.baseVersion)} · variants v${version(h.variantVersion)} · ${e(h.cards)} cards`;
  return [grid(faces), leaf('note', `<p class="card-note">${note}</p>`)];
}

// A card grid of tiles, each keyed by its card.
function grid(cells) {
  return box('grid', '<div class="card-grid">', uniqueKeys(cells), '</div>');
}

function deckText(vs, player) {
  const out = [];
  if (player.hidden === true) out.push(leaf('hidden', `<p class="text-hint">${e(hiddenNote(player))}</p>`));
  if (!vs.carddb) {
    out.push(leaf('reason', '<p class="text-hint">Reading the game\'s card data…</p>'));
  } else {
    const reason = vs.carddb.health && vs.carddb.health.error ? vs.carddb.health.error : 'no cache scanned';
    out.push(leaf('reason', `<p class="text-hint">The game's card data was not found (${e(reason)}), so the decklist stays as text.</p>`));
  }
  if (player.decklist.length === 0) return [...out, leaf('empty', '<p class="empty">No decklist recorded.</p>')];
  const ordered = [...player.decklist.filter(isCommander), ...player.decklist.filter((x) => !isCommander(x))];
  const rows = ordered.map((entry) => {
    const count = entry.remaining !== undefined && entry.remaining !== null ? entry.remaining : entry.copies;
    const role = e(entry.role) + (entry.deduced === true ? ' · seen' : '');
    return leaf(String(entry.key), `<tr${isCommander(entry) ? ' class="is-hero"' : ''}><td class="count">${e(count)}×</td>`
      + `<td class="name">${e(entry.name)}</td><td class="role">${role}</td></tr>`);
  });
  return [...out, box('table', '<table class="deck-table">', [box('rows', '<tbody>', uniqueKeys(rows), '</tbody>')], '</table>')];
}

function deckPane(vs, player) {
  const total = player.decklist.reduce((sum, entry) => sum + copiesOf(entry), 0);
  let head;
  if (player.hidden === true) {
    const seen = player.decklist.some((entry) => entry.deduced === true);
    head = `<span>${seen ? 'Seen in play' : 'Decklist hidden'}</span><span class="zone-count">${player.deck.length} left in deck</span>`;
  } else {
    head = `<span>Decklist</span><span class="zone-count">${player.deck.length} left / ${total} cards</span>`;
  }
  const records = healthyRecords(vs);
  const body = records && Array.isArray(vs.carddb.cards) && vs.carddb.cards.length > 0
    ? deckGallery(vs, player, records)
    : deckText(vs, player);
  return [leaf('zone-head', `<div class="zone-head">${head}</div>`), ...body];
}

function tilesPane(vs, tiles, zone) {
  if (tiles.length === 0) return [leaf('empty', `<p class="empty">${zone.empty}</p>`)];
  const records = healthyRecords(vs);
  const cells = tiles.map((tile) => {
    const record = records && !tile.back ? records.get(tile.key) ?? null : null;
    const face = renderCardFace(record, tile, 'tile', vs.art);
    return leaf(tile.key, tile.caption ? `<div class="card-cell">${face}<div class="cf-caption" title="${e(tile.caption)}">${wordsMarkup(tile.caption)}</div></div>` : face);
  });
  return [grid(cells)];
}

function zonePane(vs, player, zoneKey) {
  const zone = ZONES.find((z) => z.key === zoneKey) ?? ZONES[0];
  switch (zone.key) {
    case 'graveyard': return tilesPane(vs, groupedTiles(player.graveyard, 'in the graveyard'), zone);
    case 'hand': return tilesPane(vs, groupedTiles(player.hand, 'in hand'), zone);
    case 'created': return tilesPane(vs, createdTiles(player.created), zone);
    default: return deckPane(vs, player);
  }
}

// A zone tab's accessible name: its label and the count it shows.
export const tabName = (zone, count) => `${zone.label} ${count}`;

// What a scrolling zone pane is called for a screen reader.
export function paneName(local, zoneKey) {
  const zone = zoneKey === 'created' ? 'created cards' : (ZONES.find((z) => z.key === zoneKey) ?? ZONES[0]).key;
  return `${local ? 'Your' : "The opponent's"} ${zone}`;
}

function zoneTabs(player, active) {
  const counts = { decklist: player.deck.length, graveyard: player.graveyard.length, created: player.created.length, hand: player.hand.length };
  const buttons = ZONES.map((zone) => {
    const on = zone.key === active;
    return box(zone.key, `<button type="button" role="tab" class="zone-tab${on ? ' is-active' : ''}" aria-selected="${on}" `
      + `data-action="pick-zone" data-player="${e(player.index)}" data-tab="${zone.key}" `
      + `title="${e(zone.title)}" aria-label="${e(tabName(zone, counts[zone.key]))}">`,
    [leaf('icon', ZONE_ICONS[zone.key]), textPart('count', '<span class="tab-count">', counts[zone.key], '</span>')], '</button>');
  });
  return box('tabs', '<nav class="zone-tabs" role="tablist" aria-label="Zones">', buttons, '</nav>');
}

function panel(vs, state, player) {
  const local = player.isLocal === true;
  const tags = headTags(state, player).map((tag) => `<span class="tag ${tag.cls}"${tag.title ? ` title="${e(tag.title)}"` : ''}>${e(tag.text)}</span>`).join('');
  const name = displayName(player);
  const active = vs.activeZones.get(player.index) ?? 'decklist';
  const head = box('head', '<header class="panel-head">', [
    leaf('identity', '<div class="identity">'
      + `<div class="tags"><span class="badge">${local ? 'You' : 'Opponent'}</span>${tags}</div>`
      + `<h2 class="player-name" title="${e(name)}">${e(name)}</h2></div>`),
    leaf('mana', `<div class="mana" title="Mana / base mana"><span class="mana-now">${e(player.mana)}</span>`
      + `<span class="mana-base">/${e(player.baseMana)}</span></div>`),
  ], '</header>');
  const body = box('body', `<div class="panel-body" data-scroll="p${e(player.index)}-body" tabindex="0" role="region" aria-label="${e(paneName(local, active))}">`,
    zonePane(vs, player, active), '</div>');
  return box(`p${player.index}`, `<section class="panel ${local ? 'local' : 'opponent'}">`,
    [head, body, zoneTabs(player, active)], '</section>');
}

function board(vs) {
  const state = vs.live.state;
  const players = [...state.players.filter((p) => p.isLocal === true), ...state.players.filter((p) => p.isLocal !== true)];
  return box('board', '<main class="board">', uniqueKeys(players.map((p) => panel(vs, state, p))), '</main>');
}

// The status bar's items in their order, each keyed by what it tells. The two that
// read the clock (the pill and the "updated" text) alone change from one second to
// the next; the "updated" text is a text part, whose element alone is put in anew.
export function tickerItems(vs) {
  const items = [leaf('brand', '<span class="tick brand">Corvane Deck Tracker</span>')];
  if (vs.version) items.push(leaf('version', `<span class="tick">v${e(vs.version)}</span>`));
  const live = vs.live;
  const state = live ? live.state : null;
  const updated = () => textPart('updated', '<span class="tick clock">', `updated ${agoText(live.stateModifiedMs, vs.now)}`, '</span>');
  if (state) {
    const pill = statusPill(state, live.stateModifiedMs, vs.now);
    items.push(leaf('kind', `<span class="chip mode">${e(matchKind(state))}</span>`));
    items.push(leaf('pill', `<span class="pill ${pill.cls}"><span class="dot"></span>${pill.text}</span>`));
    items.push(leaf('events', `<span class="tick">${e(state.events)} events</span>`));
    items.push(leaf('snapshots', `<span class="tick">${e(state.snapshots)} snapshots</span>`));
    items.push(leaf('match', `<span class="tick">match ${clockText(state.updatedMs)}</span>`));
    if (state.phase) items.push(leaf('phase', `<span class="tick phase" title="Last phase or event the plugin saw">${e(state.phase)}</span>`));
    if (state.ended === true) items.push(leaf('end', `<span class="tick end-reason">ended: ${state.endReason ? e(state.endReason) : 'unknown'}</span>`));
    if (state.result) items.push(leaf('result', `<span class="tick">result: ${e(state.result.source)}${state.result.didAbort === true ? ' (aborted)' : ''}</span>`));
    if (live.session) {
      items.push(leaf('session', `<span class="tick session" title="${e(live.statePath)}">${e(live.session)}${live.sessionSource === 'newest' ? ' (newest)' : ''}</span>`));
    }
    items.push(updated());
  } else if (live && live.session) {
    items.push(leaf('session', `<span class="tick session">${e(live.session)}</span>`));
    items.push(updated());
  } else {
    items.push(leaf('none', '<span class="tick">No session yet</span>'));
  }
  return items;
}

// The status bar: a ticker whose track holds the items twice.
export function statusBar(vs) {
  const items = tickerItems(vs);
  const track = box('track', '<div class="ticker-track">', [
    box('h0', '<div class="ticker-half">', items, '</div>'),
    box('h1', '<div class="ticker-half" aria-hidden="true">', items, '</div>'),
  ], '</div>');
  return box('status', '<footer class="statusbar">',
    [box('ticker', '<div class="ticker" data-scroll="ticker">', [track], '</div>')], '</footer>');
}

const noticePart = (markup) => leaf('notice', markup);

// The viewer's parts for a view state whose settings are known: with a match, the
// banner (when there is a failure), the board and the status bar.
export function viewerTree(vs) {
  const root = vs.settings.sessionsRoot;
  if (root === null || root === undefined || root === '') return [noticePart(noFolderNotice(vs.settings, vs.texts))];
  const head = vs.failure ? [leaf('banner', banner(vs))] : [];
  if (!vs.live) return [...head, noticePart(notice('Reading…', ['<p>Loading the newest match.</p>'])), statusBar(vs)];
  if (!vs.live.state) return [...head, noticePart(waitingNotice(vs.live, vs.setup)), statusBar(vs)];
  return [...head, board(vs), statusBar(vs)];
}

// The viewer's markup for a view state whose settings are known.
export function renderViewer(vs) {
  return markupOf(viewerTree(vs));
}

export const BOOT_SCREEN = '<div class="boot"><span class="mark"></span><p>Reading the tracker folder…</p></div>';

// What the viewer shows when the match cannot be drawn at all: the banner and the bar.
export function brokenTree(vs) {
  return [leaf('banner', banner(vs)), statusBar({ ...vs, live: null })];
}
