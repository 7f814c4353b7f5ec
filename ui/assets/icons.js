// Line drawings used in the page's markup (24-unit grid, drawn in the text colour).

const svg = (body) => '<svg class="zone-icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" '
  + 'stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + body + '</svg>';

export const ZONE_ICONS = {
  // Two overlapping cards.
  decklist: svg('<rect x="4" y="6.5" width="11" height="14.5" rx="2"/>'
    + '<path d="M8.5 6.5V5a2 2 0 0 1 2-2H18a2 2 0 0 1 2 2v11a2 2 0 0 1-2 2h-3"/>'),
  // A tombstone with a cross.
  graveyard: svg('<path d="M6 20.5V10a6 6 0 0 1 12 0v10.5"/><path d="M3.5 20.5h17"/>'
    + '<path d="M12 8v7M9.3 10.7h5.4"/>'),
  // A four-pointed sparkle with a small plus.
  created: svg('<path d="M10 3c.7 4 2.3 5.6 6.3 6.3-4 .7-5.6 2.3-6.3 6.3-.7-4-2.3-5.6-6.3-6.3 4-.7 5.6-2.3 6.3-6.3z"/>'
    + '<path d="M18.5 14.5v6M15.5 17.5h6"/>'),
  // Three fanned cards.
  hand: svg('<rect x="8" y="4" width="8" height="12.5" rx="1.5" transform="rotate(-24 12 20)"/>'
    + '<rect x="8" y="4" width="8" height="12.5" rx="1.5" transform="rotate(24 12 20)"/>'
    + '<rect x="8" y="3.5" width="8" height="12.5" rx="1.5"/>'),
};
