// Card tiles and the markup of the three card faces.

import { escapeHtml, cssUrl } from './escape.js';
import { renderRichText } from './rich-text.js';
import { faceAt, idAt } from './card-list.js';

const present = (v) => v !== null && v !== undefined && v !== '';
const text = (v) => (present(v) ? String(v) : '');
const byName = (a, b) => text(a.name).localeCompare(text(b.name));

// A zone's cards are read as their faces (every member but `id`) and their ids, so
// that a zone kept as a card list (card-list.js) and one as parsed read the same.
function groupOf(face, id) {
  if (present(face.key)) return String(face.key);
  if (present(face.name)) return String(face.name);
  return `card-${present(id) ? id : '?'}`;
}

function nameOf(face, id) {
  if (present(face.name)) return String(face.name);
  if (present(face.key)) return String(face.key);
  return `Card ${present(id) ? id : '?'}`;
}

const isHidden = (card) => !present(card.key) && !present(card.name);

// A tile's name or caption as words that wrap only between them.
export function wordsMarkup(value) {
  return text(value).split(/\s+/).filter((w) => w !== '')
    .map((w) => `<span class="w">${escapeHtml(w)}</span>`).join(' ');
}

// The name band of a tile face (fitted to its two lines by tile-names.js; the hover
// card shows the whole name, so the band carries no tooltip of its own).
function tileName(name) {
  return `<span class="cf-name"><span class="cf-lines">${wordsMarkup(name)}</span></span>`;
}

// For each card key, how many of the player's deck cards carry it.
export function deckCounts(deck) {
  const counts = new Map();
  for (let i = 0; i < deck.length; i += 1) {
    const { key } = faceAt(deck, i);
    if (!present(key)) continue;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return counts;
}

// The keys thrown back in the player's active mulligan.
export function mulliganSet(player) {
  const set = new Set();
  const mulligan = player.mulligan;
  if (!mulligan || mulligan.active !== true) return set;
  for (const entry of mulligan.thrown) {
    if (typeof entry.key === 'string' && entry.key !== '') set.add(entry.key);
  }
  return set;
}

export function deckTile(entry, hero, counts, mulligans) {
  const left = entry.remaining !== undefined && entry.remaining !== null
    ? entry.remaining
    : (counts.get(entry.key) ?? 0);
  const tile = {
    key: text(entry.key),
    name: text(entry.name),
    count: hero ? 1 : left,
    role: hero ? 'Commander' : text(entry.role),
    back: false,
    badgeTitle: null,
    spent: !hero && left === 0,
    mulligan: mulligans.has(entry.key),
    caption: null,
  };
  if (!hero) tile.badgeTitle = entry.deduced === true ? `${left} left (seen in play)` : `${left} left in the deck`;
  return tile;
}

// One tile per card key, counted, sorted by name. word: "in the graveyard" or "in hand".
export function groupedTiles(cards, word) {
  const groups = new Map();
  for (let i = 0; i < cards.length; i += 1) {
    const face = faceAt(cards, i);
    const id = idAt(cards, i);
    const key = groupOf(face, id);
    const group = groups.get(key);
    if (group) {
      group.count += 1;
    } else {
      groups.set(key, { key, name: nameOf(face, id), count: 1, hidden: isHidden(face) });
    }
  }
  return [...groups.values()].sort(byName).map((g) => ({
    key: g.key, name: g.name, count: g.count, role: '', back: g.hidden,
    badgeTitle: `${g.count} ${word}`, spent: false, mulligan: false, caption: null,
  }));
}

// Every card its own tile, sorted by name, then by key.
export function onePerCardTiles(cards) {
  const tiles = [];
  for (let i = 0; i < cards.length; i += 1) {
    const face = faceAt(cards, i);
    const id = idAt(cards, i);
    tiles.push({
      key: groupOf(face, id), name: nameOf(face, id), count: 1, role: '', back: isHidden(face),
      badgeTitle: null, spent: false, mulligan: false, caption: null,
    });
  }
  return tiles.sort((a, b) => byName(a, b) || a.key.localeCompare(b.key));
}

// Created cards, newest first, one tile per key; the newest card of a key gives the caption.
export function createdTiles(cards) {
  const groups = new Map();
  for (let i = cards.length - 1; i >= 0; i -= 1) {
    const card = faceAt(cards, i);
    if (!card || typeof card !== 'object') continue;
    const id = idAt(cards, i);
    const key = groupOf(card, id);
    const group = groups.get(key);
    if (group) {
      group.count += 1;
      continue;
    }
    const parts = [];
    if (present(card.creator)) parts.push(`from ${card.creator}`);
    if (present(card.container)) parts.push(String(card.container));
    groups.set(key, {
      key, name: nameOf(card, id), count: 1, role: '', back: false, badgeTitle: null,
      spent: false, mulligan: false, caption: parts.length > 0 ? parts.join(' · ') : null,
    });
  }
  return [...groups.values()].map((t) => ({ ...t, badgeTitle: `${t.count} created this match` }));
}

const lower = (v, fallback) => (present(v) ? String(v).toLowerCase() : fallback);

export function faceClasses(record, commander) {
  const classes = [`rarity-${lower(record?.rarity, 'common')}`, `type-${lower(record?.type, 'minion')}`];
  if (commander) classes.push('is-commander');
  return classes;
}

function artUrl(art, record, tile) {
  if (!art) return undefined;
  return art.get(record ? record.key : tile.key);
}

function artStyle(url) {
  return url ? ` style="${escapeHtml(`--card-art:${cssUrl(url)}`)}"` : '';
}

// A card that shows a hover card takes the keyboard focus, which shows it too.
const FOCUSABLE = ' tabindex="0"';

function article(classes, attrs, inner) {
  return `<article class="${escapeHtml(classes.join(' '))}"${attrs}>${inner}</article>`;
}

const num = (v) => escapeHtml(v);
const isNum = (v) => v !== null && v !== undefined;

function countBadge(tile, cls) {
  if (!(tile.count > 1)) return '';
  const title = tile.badgeTitle ?? `${tile.count} copies`;
  return `<span class="${cls}" title="${escapeHtml(title)}">×${num(tile.count)}</span>`;
}

function tileBack() {
  return '<article class="card-face card-back" aria-label="Hidden card"><span class="cb-mark"></span></article>';
}

function tileUnknown(tile, url) {
  const classes = ['card-face', 'unknown'];
  if (tile.mulligan) classes.push('is-mulligan');
  if (url) classes.push('has-art');
  const inner = `${tileName(tile.name)}${countBadge(tile, 'cf-count')}`
    + (tile.mulligan ? '<span class="cf-mulligan">Mulligan</span>' : '');
  return article(classes, ` data-card-key="${escapeHtml(tile.key)}"${FOCUSABLE}${artStyle(url)}`, inner);
}

function tileFace(record, tile, url) {
  const classes = ['card-face', ...faceClasses(record, tile.role === 'Commander')];
  if (tile.spent) classes.push('is-spent');
  if (tile.mulligan) classes.push('is-mulligan');
  if (url) classes.push('has-art');
  let inner = '';
  if (isNum(record.mana)) inner += `<span class="cf-mana">${num(record.mana)}</span>`;
  inner += tileName(record.name);
  if (isNum(record.power)) inner += `<span class="cf-stat power">${num(record.power)}</span>`;
  if (isNum(record.health)) inner += `<span class="cf-stat health">${num(record.health)}</span>`;
  inner += countBadge(tile, 'cf-count');
  if (tile.mulligan) inner += '<span class="cf-mulligan">Mulligan</span>';
  return article(classes, ` data-card-key="${escapeHtml(record.key)}"${FOCUSABLE}${artStyle(url)}`, inner);
}

function fullFace(record, tile, url) {
  const classes = ['card-face', 'full', ...faceClasses(record, tile.role === 'Commander')];
  if (url) classes.push('has-art');
  let head = '';
  if (isNum(record.mana)) head += `<span class="cf-mana">${num(record.mana)}</span>`;
  head += `<span class="cf-name">${escapeHtml(record.name)}</span>`;
  let typeLine = escapeHtml(record.type);
  if (present(record.rarity) && record.rarity !== 'None') typeLine += ` · ${escapeHtml(record.rarity)}`;
  let inner = `<div class="cf-head">${head}</div><div class="cf-type">${typeLine}</div>`;
  if (isNum(record.power) || isNum(record.health)) {
    inner += '<div class="cf-statsline">'
      + (isNum(record.power) ? `<span class="cf-stat power">${num(record.power)}</span>` : '')
      + (isNum(record.health) ? `<span class="cf-stat health">${num(record.health)}</span>` : '')
      + '</div>';
  }
  inner += `<div class="cf-text">${renderRichText(record.ability)}`;
  if (present(record.legendaryPower)) inner += `<div class="cf-lpower">${renderRichText(record.legendaryPower)}</div>`;
  inner += '</div>';
  if (present(record.flavor)) inner += `<div class="cf-flavor">${escapeHtml(record.flavor)}</div>`;
  return article(classes, ` data-card-key="${escapeHtml(record.key)}"${artStyle(url)}`, inner);
}

// kind: "tile" (the viewer's grids) or "full" (the hover card). art: Map key -> URL.
export function renderCardFace(record, tile, kind, art) {
  if (tile.back) return tileBack();
  const url = artUrl(art, record, tile);
  if (!record) return tileUnknown(tile, url);
  return kind === 'full' ? fullFace(record, tile, url) : tileFace(record, tile, url);
}

// The face of the match sheets. crown: null, "gold" or "broken".
export function renderSheetFace(record, tile, hero, art, crown, botMark) {
  if (tile.back) return '<article class="ov-face ov-back" aria-label="Hidden card"><span class="of-back-mark"></span></article>';
  const url = artUrl(art, record, tile);
  const classes = [...faceClasses(record, hero), 'ov-face'];
  if (hero) classes.push('is-hero');
  if (tile.spent) classes.push('is-spent');
  if (tile.mulligan) classes.push('is-mulligan');
  if (url) classes.push('has-art');
  if (!record) classes.push('unknown');
  let inner = '';
  if (record && isNum(record.mana)) inner += `<span class="of-mana">${num(record.mana)}</span>`;
  inner += `<span class="of-name">${escapeHtml(record ? record.name : tile.name)}</span>`;
  if (record && isNum(record.power)) inner += `<span class="of-stat power">${num(record.power)}</span>`;
  if (record && isNum(record.health)) inner += `<span class="of-stat health">${num(record.health)}</span>`;
  if (!hero) inner += countBadge(tile, 'of-count');
  if (tile.mulligan) inner += '<span class="of-mulligan">Mulligan</span>';
  if (botMark) inner += '<span class="of-bot" title="Bot opponent"></span>';
  if (crown) inner += `<span class="of-crown" title="${crown === 'gold' ? 'Match winner' : 'Match loser'}"></span>`;
  const key = record ? record.key : tile.key;
  const attrs = ` data-card-key="${escapeHtml(key)}"${crown ? ` data-crown="${escapeHtml(crown)}"` : ''}${FOCUSABLE}${artStyle(url)}`;
  return article(classes, attrs, inner);
}
