// The viewer's markup, built from the view state as one text.

import { escapeHtml } from './escape.js';
import {
  deckTile, deckCounts, mulliganSet, groupedTiles, createdTiles, renderCardFace, wordsMarkup,
} from './cards.js';
import {
  agoText, clockText, matchKind, statusPill, displayName, headTags, hiddenNote,
} from './texts.js';
import { ZONE_ICONS } from './icons.js';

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
  const faces = tiles.map((t) => renderCardFace(records.get(t.key) ?? null, t, 'tile', vs.art)).join('');
  const h = vs.carddb.health;
  const version = (v) => (v === null || v === undefined ? '?' : e(v));
  const note = player.hidden === true
    ? e(hiddenNote(player))
    : `Card data v${version(h.baseVersion)} · variants v${version(h.variantVersion)} · ${e(h.cards)} cards`;
  return `<div class="card-grid">${faces}</div><p class="card-note">${note}</p>`;
}

function deckText(vs, player) {
  let out = '';
  if (player.hidden === true) out += `<p class="text-hint">${e(hiddenNote(player))}</p>`;
  if (!vs.carddb) {
    out += '<p class="text-hint">Reading the game\'s card data…</p>';
  } else {
    const reason = vs.carddb.health && vs.carddb.health.error ? vs.carddb.health.error : 'no cache scanned';
    out += `<p class="text-hint">The game's card data was not found (${e(reason)}), so the decklist stays as text.</p>`;
  }
  if (player.decklist.length === 0) return `${out}<p class="empty">No decklist recorded.</p>`;
  const ordered = [...player.decklist.filter(isCommander), ...player.decklist.filter((x) => !isCommander(x))];
  const rows = ordered.map((entry) => {
    const count = entry.remaining !== undefined && entry.remaining !== null ? entry.remaining : entry.copies;
    const role = e(entry.role) + (entry.deduced === true ? ' · seen' : '');
    return `<tr${isCommander(entry) ? ' class="is-hero"' : ''}><td class="count">${e(count)}×</td>`
      + `<td class="name">${e(entry.name)}</td><td class="role">${role}</td></tr>`;
  }).join('');
  return `${out}<table class="deck-table"><tbody>${rows}</tbody></table>`;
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
  return `<div class="zone-head">${head}</div>${body}`;
}

function tilesPane(vs, tiles, zone) {
  if (tiles.length === 0) return `<p class="empty">${zone.empty}</p>`;
  const records = healthyRecords(vs);
  const cells = tiles.map((tile) => {
    const record = records && !tile.back ? records.get(tile.key) ?? null : null;
    const face = renderCardFace(record, tile, 'tile', vs.art);
    return tile.caption ? `<div class="card-cell">${face}<div class="cf-caption" title="${e(tile.caption)}">${wordsMarkup(tile.caption)}</div></div>` : face;
  }).join('');
  return `<div class="card-grid">${cells}</div>`;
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
    return `<button type="button" role="tab" class="zone-tab${on ? ' is-active' : ''}" aria-selected="${on}" `
      + `data-action="pick-zone" data-player="${e(player.index)}" data-tab="${zone.key}" `
      + `title="${e(zone.title)}" aria-label="${e(tabName(zone, counts[zone.key]))}">${ZONE_ICONS[zone.key]}`
      + `<span class="tab-count">${counts[zone.key]}</span></button>`;
  }).join('');
  return `<nav class="zone-tabs" role="tablist" aria-label="Zones">${buttons}</nav>`;
}

function panel(vs, state, player) {
  const local = player.isLocal === true;
  const tags = headTags(state, player).map((tag) => `<span class="tag ${tag.cls}"${tag.title ? ` title="${e(tag.title)}"` : ''}>${e(tag.text)}</span>`).join('');
  const name = displayName(player);
  const active = vs.activeZones.get(player.index) ?? 'decklist';
  return `<section class="panel ${local ? 'local' : 'opponent'}">`
    + '<header class="panel-head"><div class="identity">'
    + `<div class="tags"><span class="badge">${local ? 'You' : 'Opponent'}</span>${tags}</div>`
    + `<h2 class="player-name" title="${e(name)}">${e(name)}</h2></div>`
    + `<div class="mana" title="Mana / base mana"><span class="mana-now">${e(player.mana)}</span>`
    + `<span class="mana-base">/${e(player.baseMana)}</span></div></header>`
    + `<div class="panel-body" data-scroll="p${e(player.index)}-body" tabindex="0" role="region" aria-label="${e(paneName(local, active))}">`
    + `${zonePane(vs, player, active)}</div>`
    + zoneTabs(player, active)
    + '</section>';
}

function boardPanels(vs) {
  const state = vs.live.state;
  const players = [...state.players.filter((p) => p.isLocal === true), ...state.players.filter((p) => p.isLocal !== true)];
  return players.map((p) => panel(vs, state, p));
}

// The status bar's items in their order, and the places of those that read the
// clock (the pill and the "updated" text), which alone change from one second to
// the next.
export function tickerParts(vs) {
  const items = ['<span class="tick brand">Corvane Deck Tracker</span>'];
  const clock = [];
  const timed = (item) => { clock.push(items.length); items.push(item); };
  if (vs.version) items.push(`<span class="tick">v${e(vs.version)}</span>`);
  const live = vs.live;
  const state = live ? live.state : null;
  if (state) {
    const pill = statusPill(state, live.stateModifiedMs, vs.now);
    items.push(`<span class="chip mode">${e(matchKind(state))}</span>`);
    timed(`<span class="pill ${pill.cls}"><span class="dot"></span>${pill.text}</span>`);
    items.push(`<span class="tick">${e(state.events)} events</span>`);
    items.push(`<span class="tick">${e(state.snapshots)} snapshots</span>`);
    items.push(`<span class="tick">match ${clockText(state.updatedMs)}</span>`);
    if (state.phase) items.push(`<span class="tick phase" title="Last phase or event the plugin saw">${e(state.phase)}</span>`);
    if (state.ended === true) items.push(`<span class="tick end-reason">ended: ${state.endReason ? e(state.endReason) : 'unknown'}</span>`);
    if (state.result) items.push(`<span class="tick">result: ${e(state.result.source)}${state.result.didAbort === true ? ' (aborted)' : ''}</span>`);
    if (live.session) {
      items.push(`<span class="tick session" title="${e(live.statePath)}">${e(live.session)}${live.sessionSource === 'newest' ? ' (newest)' : ''}</span>`);
    }
    timed(`<span class="tick">updated ${agoText(live.stateModifiedMs, vs.now)}</span>`);
  } else if (live && live.session) {
    items.push(`<span class="tick session">${e(live.session)}</span>`);
    timed(`<span class="tick">updated ${agoText(live.stateModifiedMs, vs.now)}</span>`);
  } else {
    items.push('<span class="tick">No session yet</span>');
  }
  return { items, clock };
}

function tickerItems(vs) {
  return tickerParts(vs).items.join('');
}

function statusBar(vs) {
  const items = tickerItems(vs);
  return '<footer class="statusbar"><div class="ticker" data-scroll="ticker"><div class="ticker-track">'
    + `<div class="ticker-half">${items}</div><div class="ticker-half" aria-hidden="true">${items}</div>`
    + '</div></div></footer>';
}

// The viewer's markup for a view state whose settings are known, in the parts that
// can be put in alone: with a match, the banner ('' for none), each player's panel
// and the status bar; otherwise the whole markup in `markup`.
export function viewerParts(vs) {
  const root = vs.settings.sessionsRoot;
  if (root === null || root === undefined || root === '') return { markup: noFolderNotice(vs.settings, vs.texts) };
  if (!vs.live) {
    return { markup: banner(vs) + notice('Reading…', ['<p>Loading the newest match.</p>']) + statusBar(vs) };
  }
  if (!vs.live.state) return { markup: banner(vs) + waitingNotice(vs.live, vs.setup) + statusBar(vs) };
  return { banner: banner(vs), panels: boardPanels(vs), status: statusBar(vs) };
}

// The markup of viewerParts as one text.
export function joinViewerParts(parts) {
  if (parts.markup !== undefined) return parts.markup;
  return `${parts.banner}<main class="board">${parts.panels.join('')}</main>${parts.status}`;
}

// The viewer's markup for a view state whose settings are known.
export function renderViewer(vs) {
  return joinViewerParts(viewerParts(vs));
}

export const BOOT_SCREEN = '<div class="boot"><span class="mark"></span><p>Reading the tracker folder…</p></div>';

// What the viewer shows when the match cannot be drawn at all: the banner and the bar.
export function renderBroken(vs) {
  return banner(vs) + statusBar({ ...vs, live: null });
}
