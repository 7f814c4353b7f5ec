// The game's ability markup turned into safe markup. Only bold, italic, colour and the
// two stat sprites pass; every other tag is dropped and all text is escaped.

import { escapeHtml } from './escape.js';

const PLACEHOLDER = /\{[A-Za-z][A-Za-z0-9]*\}/g;
const TAG = /<\/?[A-Za-z][^>]*>/g;
const COLOR_OPEN = /^<color=([^>]*)>$/i;
const COLOR_VALUE = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;
const COLOR_CLOSE = /^<\/color>$/i;
const SPRITE = /^<sprite +name=("?)([A-Za-z]+)\1 *>$/i;

const CLOSERS = { b: '</b>', i: '</i>', span: '</span>' };

function escapeText(text) {
  return escapeHtml(text).replace(/\n/g, '<br>');
}

function removeLast(open, name) {
  const at = open.lastIndexOf(name);
  if (at >= 0) open.splice(at, 1);
}

function convertTag(tag, open) {
  if (tag === '<b>' || tag === '<B>') { open.push('b'); return '<b>'; }
  if (tag === '<i>' || tag === '<I>') { open.push('i'); return '<i>'; }
  if (tag === '</b>' || tag === '</B>') { removeLast(open, 'b'); return '</b>'; }
  if (tag === '</i>' || tag === '</I>') { removeLast(open, 'i'); return '</i>'; }
  if (COLOR_CLOSE.test(tag)) { removeLast(open, 'span'); return '</span>'; }
  const color = COLOR_OPEN.exec(tag);
  if (color) {
    const value = color[1].trim();
    if (!COLOR_VALUE.test(value)) return '';
    open.push('span');
    return `<span style="color:${escapeHtml(value)}">`;
  }
  const sprite = SPRITE.exec(tag);
  if (sprite) {
    if (sprite[2] === 'power') return '<span class="rt-sprite power" title="Power">◆</span>';
    if (sprite[2] === 'health') return '<span class="rt-sprite health" title="Health">♥</span>';
    return '';
  }
  return '';
}

// Markup for a text in the game's ability markup. Put the result inside a block
// element (a div): a stray closing tag there is ignored by the HTML parser instead of
// closing one of the card face's own inline elements.
export function renderRichText(text) {
  if (text === undefined || text === null) return '';
  const source = String(text).replace(PLACEHOLDER, '');
  if (source === '') return '';
  const open = [];
  let out = '';
  let last = 0;
  for (const match of source.matchAll(TAG)) {
    out += escapeText(source.slice(last, match.index));
    out += convertTag(match[0], open);
    last = match.index + match[0].length;
  }
  out += escapeText(source.slice(last));
  while (open.length > 0) out += CLOSERS[open.pop()];
  return out;
}
