// Keeps the keyboard focus over a redraw: the element that had it is found again in
// the new markup by what it stands for (a zone tab by its player and zone, a card
// by its pane, key and place among the cards of that key, a pane or a button by its
// own attributes), and the focus is put back on it.

const cssString = (v) => `"${String(v).replace(/["\\]/g, '\\$&')}"`;

// A way to find the focused element of root again, or null when none inside has it.
export function noteFocus(root) {
  const el = root.ownerDocument.activeElement;
  if (!el || el === root || !root.contains(el)) return null;
  if (el.hasAttribute('data-tab')) {
    return { selector: `[data-player=${cssString(el.getAttribute('data-player'))}][data-tab=${cssString(el.getAttribute('data-tab'))}]`, nth: 0 };
  }
  if (el.hasAttribute('data-card-key')) {
    const pane = el.closest('[data-scroll]');
    const selector = `${pane ? `[data-scroll=${cssString(pane.getAttribute('data-scroll'))}] ` : ''}`
      + `[data-card-key=${cssString(el.getAttribute('data-card-key'))}]`;
    return { selector, nth: [...root.querySelectorAll(selector)].indexOf(el) };
  }
  if (el.hasAttribute('data-scroll')) return { selector: `[data-scroll=${cssString(el.getAttribute('data-scroll'))}]`, nth: 0 };
  if (el.hasAttribute('data-action')) return { selector: `[data-action=${cssString(el.getAttribute('data-action'))}]`, nth: 0 };
  return null;
}

// Puts the focus back where noteFocus found it, when the redraw took it away.
export function restoreFocus(root, mark) {
  if (!mark) return;
  const doc = root.ownerDocument;
  if (doc.activeElement && doc.activeElement !== doc.body && root.contains(doc.activeElement)) return;
  const found = root.querySelectorAll(mark.selector);
  const el = found[Math.max(0, Math.min(mark.nth, found.length - 1))];
  if (el) el.focus({ preventScroll: true });
}
