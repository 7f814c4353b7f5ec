// The home badge: the product's wordmark on a violet plate whose lower right corner is
// cut off. The window is cut to the same outline by the host. Drawn once; the page
// calls nothing and listens to nothing.

import './core-D8JdUYEZ.js';
import './context-menu-Dve4OBpo.js';

export const BADGE_PATH = 'M 0 0 H 283 V 38 L 263 58 H 0 Z';

export const BADGE_SVG = '<svg class="home-block" role="img" aria-label="Quillmark" viewBox="0 0 283 58" '
  + 'xmlns="http://www.w3.org/2000/svg">'
  + `<path d="${BADGE_PATH}" fill="#371a64"/>`
  + '<text class="home-block-wordmark" x="141.5" y="36" text-anchor="middle" fill="#ffffff">Quillmark</text>'
  + '</svg>';

export function renderBadge(doc = document) {
  doc.documentElement.style.background = 'transparent';
  const holder = doc.getElementById('minimal');
  if (!holder) return;
  holder.innerHTML = BADGE_SVG;
}

renderBadge();
