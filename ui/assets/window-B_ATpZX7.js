// The window module: the current window's label, host events, hiding the
// window and moving it with the mouse. Elements carrying the attribute
// `data-drag-region` start a move of the window when pressed with the left
// button.

import { bridge } from './core-D8JdUYEZ.js';

export function getCurrentWindow(b = bridge()) {
  return {
    label: b.label,
    // Resolves with a function that stops listening.
    listen(event, handler) {
      return Promise.resolve(b.listen(event, handler));
    },
    hide() {
      return b.invoke('shell:window.hide');
    },
    startDragging() {
      return b.invoke('shell:window.start_dragging');
    },
  };
}

export function listen(event, handler) {
  return getCurrentWindow().listen(event, handler);
}

export function installDragRegions(doc, b = bridge()) {
  doc.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!target || typeof target.closest !== 'function') return;
    const region = target.closest('[data-drag-region]');
    if (!region) return;
    if (target.closest('button, a, input, select, textarea, [data-no-drag]')) return;
    event.preventDefault();
    b.invoke('shell:window.start_dragging').catch(() => {});
  });
}

if (typeof document !== 'undefined' && globalThis.__qmHost) installDragRegions(document);
