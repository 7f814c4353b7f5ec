// The match-sheet role of the page script (windows overlay-local and overlay-opponent).
// This first version shows the sheet's notices only; the sheet itself, its layouts,
// collapsing and the hit region come with the overlay windows.

import { escapeHtml } from './escape.js';
import { BOOT_SCREEN } from './viewer.js';

const DESIGN_WIDTH = { vertical: 280, horizontal: 780 };

export function computeUnit(page) {
  const design = DESIGN_WIDTH[page.mode] ?? DESIGN_WIDTH.horizontal;
  const width = window.innerWidth;
  const unit = width > 0 ? width / design : 1;
  document.documentElement.style.setProperty('--ov-u', String(unit));
}

export function bootScreen() {
  return BOOT_SCREEN;
}

function notice(heading, text) {
  return `<div class="notice-wrap"><div class="notice"><h1>${heading}</h1><p>${text}</p></div></div>`;
}

export function render(vs, page) {
  const root = vs.settings.sessionsRoot;
  if (root === null || root === undefined || root === '') {
    return notice('Open Main to choose the sessions folder',
      'The overlay reads the same match document as Main. Choose the folder there, or set <code>QUILLMARK_SESSIONS_ROOT</code> before starting the app.');
  }
  if (!vs.live || !vs.live.state) {
    return notice('Waiting for a match', vs.live && vs.live.error ? escapeHtml(vs.live.error) : 'The plugin has not written a document yet.');
  }
  const wantLocal = page.side === 'local';
  const player = vs.live.state.players.find((p) => p.isLocal === wantLocal);
  if (!player) {
    return notice(wantLocal ? 'Waiting for your side' : 'Waiting for the opponent', 'The newest document does not carry that player yet.');
  }
  return notice(escapeHtml(player.name ?? ''), '');
}

export function start() {}
export function installInput() {}
export function onResize() {}
export function reportHitRegion() {}
export function action() {}
