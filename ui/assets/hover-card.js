// The hover card of the viewer and the match sheets: one element beside the root,
// reused for every card, showing the full face of the card under the pointer or
// with the keyboard focus. reportShown is called when it shows or hides.

import { renderCardFace } from './cards.js';
import { escapeHtml } from './escape.js';
import { placeHover } from './texts.js';

// Which tile an element stands for, whether or not a redraw has written it anew:
// its pane and its card key.
function tileMark(el) {
  const pane = el.closest('[data-scroll]');
  return `${pane ? pane.getAttribute('data-scroll') : ''}\n${el.getAttribute('data-card-key')}`;
}

// The hover card is the one popup of a card: while it shows a card, the tooltips of
// that card's parts (the count badge, the crown, the bot mark) are lifted off them
// and shown on the hover card instead. A card with the keyboard focus shows its
// hover card too, and the focused card is described by it. Escape hides the card
// (in the viewer), and it stays hidden, whatever redraws that tile, until the
// pointer or the focus moves to another tile.
export function makeHoverCard(page, reportShown) {
  let root = null;
  return {
    el: null,
    shown: null,
    // "pointer" or "focus": what showed the card.
    by: null,
    // The tile whose card Escape hid (tileMark), or null.
    dismissed: null,
    lifted: [],
    x: 0,
    y: 0,
    create(rootEl) {
      root = rootEl;
      this.el = document.createElement('div');
      this.el.className = 'card-hover';
      this.el.id = 'card-hover';
      this.el.setAttribute('role', 'tooltip');
      this.el.hidden = true;
      document.body.appendChild(this.el);
      root.addEventListener('pointerover', (event) => this.over(event.target));
      root.addEventListener('pointerout', (event) => {
        if (!this.shown || this.by !== 'pointer' || !this.shown.contains(event.target)) return;
        const to = event.relatedTarget;
        if (!to || !this.shown.contains(to)) this.hide();
      });
      root.addEventListener('focusin', (event) => {
        const el = this.cardAt(event.target);
        if (!el || el !== event.target || el.getAttribute('data-card-key') === '') return;
        if (this.keptHidden(el)) return;
        this.show(el, 'focus');
      });
      root.addEventListener('focusout', (event) => {
        if (this.by === 'focus' && this.shown === event.target) this.hide();
      });
      window.addEventListener('keydown', (event) => {
        if (event.key !== 'Escape' || page.side) return;
        if (this.shown) this.dismissed = tileMark(this.shown);
        this.hide();
      });
      document.documentElement.addEventListener('pointerleave', () => { if (this.by === 'pointer') this.hide(); });
      window.addEventListener('pointermove', (event) => { this.x = event.clientX; this.y = event.clientY; }, true);
      document.addEventListener('scroll', () => this.refresh(), true);
    },
    cardAt(target) {
      const el = target && target.closest ? target.closest('[data-card-key]') : null;
      return el && root.contains(el) ? el : null;
    },
    // Whether the card of this tile stays hidden: Escape hid it and neither the
    // pointer nor the focus has moved to another tile since. Another tile ends it.
    keptHidden(el) {
      if (this.dismissed === null) return false;
      if (tileMark(el) === this.dismissed) return true;
      this.dismissed = null;
      return false;
    },
    over(target) {
      const el = this.cardAt(target);
      if (el && el === this.shown) return;
      if (!el || el.getAttribute('data-card-key') === '') {
        if (this.by === 'pointer') this.hide();
        return;
      }
      if (this.keptHidden(el)) return;
      this.show(el, 'pointer');
    },
    show(el, by) {
      if (this.shown && this.shown !== el) this.release();
      const key = el.getAttribute('data-card-key');
      const record = page.cardsByKey.get(key) ?? null;
      if (this.shown !== el) {
        this.lifted = [el, ...el.querySelectorAll('[title]')].filter((n) => n.hasAttribute('title'))
          .map((n) => ({ node: n, title: n.getAttribute('title') }));
        for (const { node } of this.lifted) node.removeAttribute('title');
      }
      // Without a record, the name the card shows (whole, also when its band cut it).
      const band = el.querySelector('.cf-name, .of-name');
      const shownName = (band ? band.querySelector('.sr-only') ?? band : el).textContent.trim();
      const tile = {
        key, name: record ? record.name : shownName, count: 1, role: '', back: false,
        badgeTitle: null, spent: false, mulligan: false, caption: null,
      };
      const notes = this.lifted.map(({ title }) => `<p>${escapeHtml(title)}</p>`).join('');
      this.shown = el;
      this.by = by;
      this.el.innerHTML = renderCardFace(record, tile, 'full', page.art)
        + (notes ? `<div class="ch-notes">${notes}</div>` : '');
      // The face in the hover card is shown, never focused.
      for (const node of this.el.querySelectorAll('[tabindex]')) node.removeAttribute('tabindex');
      el.setAttribute('aria-describedby', 'card-hover');
      this.el.hidden = false;
      this.place();
      const wasShown = page.hoverShown;
      page.hoverShown = true;
      if (!wasShown) reportShown();
      requestAnimationFrame(() => { if (this.shown === el) this.el.classList.add('show'); });
    },
    // Gives the shown card back its tooltips.
    release() {
      if (!this.shown) return;
      for (const { node, title } of this.lifted) node.setAttribute('title', title);
      this.lifted = [];
      this.shown.removeAttribute('aria-describedby');
    },
    hide() {
      if (!this.el) return;
      this.release();
      this.shown = null;
      this.by = null;
      this.el.innerHTML = '';
      this.el.classList.remove('show');
      this.el.hidden = true;
      if (page.hoverShown) {
        page.hoverShown = false;
        reportShown();
      }
    },
    place() {
      if (!this.shown) return;
      const rect = this.shown.getBoundingClientRect();
      const spot = placeHover(rect, this.el.offsetWidth, this.el.offsetHeight, window.innerWidth, window.innerHeight);
      this.el.style.left = `${spot.left}px`;
      this.el.style.top = `${spot.top}px`;
    },
    refresh() {
      if (!this.el || !this.shown) return;
      if (this.by === 'focus') {
        const focused = this.cardAt(document.activeElement);
        if (!focused || focused !== document.activeElement) this.hide();
        else if (focused !== this.shown) {
          if (this.keptHidden(focused)) this.hide();
          else this.show(focused, 'focus');
        }
        else this.place();
        return;
      }
      const under = this.cardAt(document.elementFromPoint(this.x, this.y));
      if (!under || under.getAttribute('data-card-key') === '') {
        this.hide();
        return;
      }
      if (under === this.shown) this.place();
      else if (this.keptHidden(under)) this.hide();
      else this.show(under, 'pointer');
    },
  };
}
