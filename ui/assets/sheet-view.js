// The match sheet's markup, built from the view state as a tree of parts
// (dom-patch.js): the player of the side (or the incoming deck while a match loads),
// its hero, title, zone cards keyed by their cards, and tabs, in the tall or the wide
// layout. Nothing here touches the page or the host.

import { escapeHtml } from './escape.js';
import {
  deckTile, deckCounts, mulliganSet, groupedTiles, onePerCardTiles, createdTiles, renderSheetFace,
} from './cards.js';
import { displayName, isBotMatch } from './texts.js';
import { ZONE_ICONS } from './icons.js';
import { ZONES, tabName, paneName } from './viewer.js';
import { leaf, textPart, box, markupOf, uniqueKeys } from './dom-patch.js';

const e = escapeHtml;
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isCommander = (entry) => entry.role === 'Commander';
const nonEmpty = (v) => typeof v === 'string' && v.trim() !== '';

export const DESIGN_WIDTH = { vertical: 280, horizontal: 780 };
export const DECK_CELLS = 12;
export const UNKNOWN_CARD = '/assets/unknown-card-MnhsxgUK.png';

// The sheet unit: the window's inner width over the design width of the mode.
export function unitFor(mode, innerWidth) {
  const design = DESIGN_WIDTH[mode] ?? DESIGN_WIDTH.horizontal;
  return typeof innerWidth === 'number' && innerWidth > 0 ? innerWidth / design : 1;
}

// The side's mode in an OverlaySettings reply, or null when it names none.
export function modeFromSettings(reply, side) {
  const mode = isObject(reply) && isObject(reply[side]) ? reply[side].mode : null;
  return mode === 'vertical' || mode === 'horizontal' ? mode : null;
}

// The device pixel ratio the host is told: 1 when the browser gives 0 or nothing usable.
export function pixelRatio(dpr) {
  return typeof dpr === 'number' && Number.isFinite(dpr) && dpr > 0 ? dpr : 1;
}

// The arguments of set_overlay_hit_region for the gap's rectangle (or none).
export function hitRegionArgs(rect, dpr, collapsed, hoverShown) {
  const ratio = pixelRatio(dpr);
  if (!collapsed && rect && rect.width > 0 && rect.height > 0) {
    return { x: rect.left, y: rect.top, width: rect.width, height: rect.height, dpr: ratio, suspend: hoverShown === true };
  }
  return { x: 0, y: 0, width: 0, height: 0, dpr: ratio, suspend: false };
}

const records = (vs) => (vs.carddb && vs.carddb.health && vs.carddb.health.ok === true ? vs.cardsByKey : null);

// The player a loading sheet shows, built from the pending document.
export function pendingSheetPlayer(pending, side, cards) {
  const wantLocal = side === 'local';
  const found = pending.players.find((p) => p.isLocal === wantLocal);
  if (!found) {
    return {
      index: wantLocal ? 0 : 1, isLocal: wantLocal, hidden: false, mana: 0, baseMana: 0, deckName: '',
      decklist: [], hand: [], deck: [], graveyard: [], created: [], mulligan: null,
    };
  }
  const decklist = found.decklist.map((entry) => {
    let name;
    if (nonEmpty(entry.name)) name = entry.name.trim();
    else if (cards && cards.get(entry.key)) name = cards.get(entry.key).name;
    else name = entry.key;
    return { key: entry.key, name, copies: entry.copies, role: entry.role };
  });
  const hidden = found.hidden === true;
  const deck = [];
  if (hidden) {
    const size = typeof found.deckSize === 'number' && found.deckSize > 0 ? Math.floor(found.deckSize) : 25;
    for (let i = 0; i < size; i += 1) deck.push({ id: null, key: null, name: null });
  } else {
    for (const entry of decklist) {
      const copies = typeof entry.copies === 'number' && Number.isFinite(entry.copies) ? entry.copies : 0;
      for (let i = 0; i < copies; i += 1) deck.push({ key: entry.key, name: entry.name });
    }
  }
  return {
    index: found.index,
    isLocal: found.isLocal,
    hidden,
    deckName: typeof found.deckName === 'string' ? found.deckName : '',
    mana: 0,
    baseMana: 0,
    decklist,
    deck,
    hand: [],
    graveyard: [],
    created: [],
    mulligan: null,
  };
}

function emptyText(text) {
  return `<p class="ov-empty">${text}</p>`;
}

const UNKNOWN_CELL = `<article class="ov-face ov-unknown" aria-label="Unknown card"><img src="${UNKNOWN_CARD}" alt="" draggable="false"></article>`;

// The zone cards of a player: { cells (parts, keyed by their cards), fits }. Only the
// deck list can fit.
export function sheetZone(vs, player, zone) {
  const recs = records(vs);
  const faces = (tiles) => uniqueKeys(tiles.map((tile) => {
    const record = recs && !tile.back ? recs.get(tile.key) ?? null : null;
    return leaf(tile.key, renderSheetFace(record, tile, false, vs.art, null, false));
  }));
  const empty = (text) => [leaf('empty', emptyText(text))];
  switch (zone) {
    case 'graveyard': {
      const tiles = onePerCardTiles(player.graveyard);
      return { cells: tiles.length ? faces(tiles) : empty(zoneOf('graveyard').empty), fits: false };
    }
    case 'hand': {
      const tiles = groupedTiles(player.hand, 'in hand');
      return { cells: tiles.length ? faces(tiles) : empty(zoneOf('hand').empty), fits: false };
    }
    case 'created': {
      const tiles = createdTiles(player.created).map((t) => ({ ...t, caption: null }));
      return { cells: tiles.length ? faces(tiles) : empty(zoneOf('created').empty), fits: false };
    }
    default: {
      const counts = deckCounts(player.deck);
      const mulligans = mulliganSet(player);
      const mana = (entry) => {
        const rec = recs ? recs.get(entry.key) : null;
        return rec && typeof rec.mana === 'number' ? rec.mana : 999;
      };
      const tiles = player.decklist.filter((entry) => !isCommander(entry))
        .map((entry, i) => ({ entry, i }))
        .sort((a, b) => mana(a.entry) - mana(b.entry)
          || String(a.entry.name ?? '').localeCompare(String(b.entry.name ?? '')) || a.i - b.i)
        .map(({ entry }) => deckTile(entry, false, counts, mulligans));
      const padding = player.hidden === true ? Math.max(0, DECK_CELLS - tiles.length) : 0;
      if (tiles.length + padding === 0) return { cells: empty('No decklist recorded.'), fits: false };
      const unknown = Array.from({ length: padding }, (_, n) => leaf(`unknown#${n}`, UNKNOWN_CELL));
      return { cells: [...faces(tiles), ...unknown], fits: tiles.length + padding <= DECK_CELLS };
    }
  }
}

function zoneOf(key) {
  return ZONES.find((z) => z.key === key) ?? ZONES[0];
}

// "gold", "broken" or null for player P of a match state.
export function crownFor(state, player) {
  const result = state ? state.result : null;
  if (!result || result.didAbort === true) return null;
  const winners = result.players.filter((p) => p.didWin === true);
  if (winners.length !== 1) return null;
  const entry = result.players.find((p) => p.index === player.index);
  if (!entry) return null;
  return entry.didWin === true ? 'gold' : 'broken';
}

function heroFace(vs, player, crown, bot) {
  const hero = player.decklist.find(isCommander);
  if (!hero) return '<div class="ov-face is-hero ov-hero-empty"></div>';
  const recs = records(vs);
  const tile = deckTile(hero, true, deckCounts(player.deck), mulliganSet(player));
  return renderSheetFace(recs ? recs.get(tile.key) ?? null : null, tile, true, vs.art, crown, bot);
}

// The card mark of the hide and restore buttons.
const CARD_MARK = '<span class="ov-mark" aria-hidden="true"></span>';

const layoutSvg = (body) => '<svg class="ov-mode-icon" viewBox="0 0 16 16" fill="none" stroke="currentColor" '
  + 'stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + body + '</svg>';

export const LAYOUT_ICONS = {
  // A tall sheet with a line across near its foot.
  vertical: layoutSvg('<rect x="4.5" y="1.5" width="7" height="13" rx="1.6"/><path d="M4.5 11.5h7"/>'),
  // A wide sheet with a line across and a short upright divider.
  horizontal: layoutSvg('<rect x="1.5" y="4" width="13" height="8" rx="1.6"/><path d="M1.5 9.5h13M11 4v5.5"/>'),
};

function hideButton(extra) {
  return `<button type="button" class="ov-hide${extra}" data-action="collapse-overlay" title="Hide overlay (Esc)" aria-label="Hide overlay">${CARD_MARK}</button>`;
}

function modeButton(extra, target) {
  const title = target === 'horizontal' ? 'Switch to the horizontal layout' : 'Switch to the vertical layout';
  return `<button type="button" class="ov-mode${extra}" data-action="switch-overlay-mode" title="${title}" aria-label="Switch layout">${LAYOUT_ICONS[target]}</button>`;
}

function zoneTabs(player, active, order) {
  const counts = { decklist: player.deck.length, graveyard: player.graveyard.length, created: player.created.length, hand: player.hand.length };
  return order.map((key) => {
    const zone = zoneOf(key);
    const on = key === active;
    return box(key, `<button type="button" role="tab" class="zone-tab ov-tab tab-${key}${on ? ' is-active' : ''}" aria-selected="${on}" `
      + `data-action="pick-zone" data-player="${e(player.index)}" data-tab="${key}" `
      + `title="${e(zone.title)}" aria-label="${e(tabName(zone, counts[key]))}">`,
    [leaf('icon', ZONE_ICONS[key]), textPart('count', '<span class="tab-count">', counts[key], '</span>')], '</button>');
  });
}

function title(player, loading, extra) {
  const name = loading && player.decklist.length === 0 ? 'Loading…' : displayName(player);
  const mana = loading ? '' : `<span class="ov-mana" title="Mana / base mana" aria-label="Mana ${e(player.mana)} of ${e(player.baseMana)}">`
    + `${e(player.mana)}<span class="ov-mana-base">/${e(player.baseMana)}</span></span>`;
  return `<div class="ov-title${extra}" data-drag="overlay" title="${e(name)}"><span class="ov-name">${e(name)}</span>${mana}</div>`;
}

const GAP = '<div class="ov-gap" data-ov-gap aria-hidden="true"></div>';
const H_GAP = '<div class="ov-gap ov-h-gap" data-ov-gap aria-hidden="true"></div>';
const PLAIN_ORDER = ZONES.map((z) => z.key);
const LOCAL_BAR_ORDER = ['hand', 'created', 'graveyard', 'decklist'];

// The sheet for player P, as parts; loading: the incoming deck of a pending document.
export function sheetTree(vs, side, mode, player, loading) {
  const state = loading ? null : vs.live.state;
  const zone = loading ? 'decklist' : vs.activeZones.get(player.index) ?? 'decklist';
  const crown = loading ? null : crownFor(state, player);
  const bot = !loading && side === 'opponent' && isBotMatch(state);
  const cards = sheetZone(vs, player, zone);
  const hero = leaf('hero', heroFace(vs, player, crown, bot));
  const classes = ['ov', ...(mode === 'horizontal' ? ['ov-h'] : []), side, ...(loading ? ['is-loading'] : [])];
  const open = `<main class="${classes.join(' ')}" data-mode="${mode}"${loading ? ' data-loading="true"' : ''}>`;
  const fit = cards.fits ? ' is-decklist' : '';
  const pane = ` tabindex="0" role="region" aria-label="${e(paneName(side === 'local', zone))}"`;
  if (mode === 'horizontal') {
    const order = side === 'local' ? LOCAL_BAR_ORDER : PLAIN_ORDER;
    return box('sheet', open, [
      box('cards', `<div class="ov-h-cards${fit}" data-scroll="p${e(player.index)}-ov-h"${pane}>`, cards.cells, '</div>'),
      box('hero', '<div class="ov-h-hero">', [hero], '</div>'),
      leaf('gap', H_GAP),
      box('bar', '<div class="ov-h-bar">', [
        leaf('hide', hideButton(' ov-h-hide')),
        leaf('mode', modeButton(' ov-h-mode', 'vertical')),
        box('tabs', '<nav class="ov-tabs ov-h-tabs" role="tablist" aria-label="Zones">', zoneTabs(player, zone, order), '</nav>'),
        leaf('title', title(player, loading, ' ov-h-title')),
      ], '</div>'),
    ], '</main>');
  }
  return box('sheet', open, [
    box('head', '<div class="ov-head">', [
      box('hero', '<div class="ov-hero">', [hero], '</div>'),
      box('slot', '<div class="ov-head-slot">', [
        leaf('gap', GAP),
        box('title-row', '<div class="ov-title-row">', [leaf('title', title(player, loading, '')), leaf('hide', hideButton(''))], '</div>'),
      ], '</div>'),
    ], '</div>'),
    box('cards', `<div class="ov-grid${fit}" data-scroll="p${e(player.index)}-ov"${pane}>`, cards.cells, '</div>'),
    // The layout button stands in the bar beside the tab list, which holds the tabs alone.
    box('tabs', '<nav class="ov-tabs has-mode" aria-label="Zones">', [
      leaf('mode', modeButton('', 'horizontal')),
      box('tablist', '<div class="ov-tablist" role="tablist" aria-label="Zones">', zoneTabs(player, zone, PLAIN_ORDER), '</div>'),
    ], '</nav>'),
  ], '</main>');
}

// The sheet for player P as one text.
export function renderSheet(vs, side, mode, player, loading) {
  return markupOf(sheetTree(vs, side, mode, player, loading));
}

function notice(heading, text) {
  return `<div class="notice-wrap"><div class="notice"><h1>${heading}</h1><p>${text}</p></div></div>`;
}

// What a sheet shows when the match cannot be drawn at all.
export function renderSheetBroken(message) {
  return notice('The match could not be drawn', e(message));
}

export const RESTORE_BUTTON = `<button type="button" class="ov-restore" data-action="restore-overlay" title="Restore overlay" aria-label="Restore overlay">${CARD_MARK}</button>`;

// The whole view of a sheet whose settings are known, as parts. sheet: { side, mode, collapsed }.
export function sheetViewTree(vs, sheet) {
  if (sheet.collapsed) return [leaf('restore', RESTORE_BUTTON)];
  const root = vs.settings.sessionsRoot;
  if (root === null || root === undefined || root === '') {
    return [leaf('notice', notice('Open Main to choose the sessions folder',
      'The overlay reads the same match document as Main. Choose the folder there, or set <code>QUILLMARK_SESSIONS_ROOT</code> before starting the app.'))];
  }
  const live = vs.live;
  if (live && live.pending) {
    return [sheetTree(vs, sheet.side, sheet.mode, pendingSheetPlayer(live.pending, sheet.side, records(vs)), true)];
  }
  if (!live || !live.state) {
    return [leaf('notice', notice('Waiting for a match', live && live.error ? e(live.error) : 'The plugin has not written a document yet.'))];
  }
  const wantLocal = sheet.side === 'local';
  const player = live.state.players.find((p) => p.isLocal === wantLocal);
  if (!player) {
    return [leaf('notice', notice(wantLocal ? 'Waiting for your side' : 'Waiting for the opponent', 'The newest document does not carry that player yet.'))];
  }
  return [sheetTree(vs, sheet.side, sheet.mode, player, false)];
}

// The whole view of a sheet whose settings are known, as one text.
export function renderSheetView(vs, sheet) {
  return markupOf(sheetViewTree(vs, sheet));
}
