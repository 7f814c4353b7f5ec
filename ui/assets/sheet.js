// The match-sheet role of the page script (windows overlay-local and overlay-opponent):
// the unit, the layout mode kept with the host, collapsing to the restore button,
// the gap reported to the host as the window's click-through hole, dragging and the
// sideways wheel. The markup itself is built in sheet-view.js.

import { BOOT_SCREEN } from './viewer.js';
import {
  unitFor, modeFromSettings, pixelRatio, hitRegionArgs, sheetViewTree, renderSheetBroken,
} from './sheet-view.js';
import { leaf } from './dom-patch.js';

let ctx = null;
let root = null;
let restoring = false;

const ignore = () => {};

export function computeUnit(page) {
  document.documentElement.style.setProperty('--ov-u', String(unitFor(page.mode, window.innerWidth)));
}

export function bootScreen() {
  return [leaf('boot', BOOT_SCREEN)];
}

// The sheet's parts (dom-patch.js) for the view state.
export function tree(vs, page) {
  return sheetViewTree(vs, { side: page.side, mode: page.mode, collapsed: page.collapsed });
}

export function brokenTree(message) {
  return [leaf('notice', renderSheetBroken(message))];
}

const dpr = () => pixelRatio(window.devicePixelRatio);

function invoke(command, args) {
  return ctx.host.invoke(command, args);
}

// Takes the side's mode from an OverlaySettings reply; renders when asked or when it changed.
function applyMode(page, reply, always) {
  const mode = modeFromSettings(reply, page.side);
  if (!mode) return;
  if (!always && mode === page.mode) return;
  page.mode = mode;
  computeUnit(page);
  ctx.renderView();
}

function recheckMode(page, always) {
  invoke('get_overlay_settings').then((reply) => applyMode(page, reply, always), ignore);
}

export function start(page, context) {
  ctx = context;
  root = document.getElementById('app');
  computeUnit(page);
  invoke('fit_overlay').catch(ignore);
  recheckMode(page, false);
  Promise.resolve()
    .then(() => ctx.host.listen('overlay-layout', () => recheckMode(page, true), ctx.window))
    .catch(ignore);
}

export function reportHitRegion(page) {
  if (!ctx || !root) return;
  const gap = page.collapsed ? null : root.querySelector('[data-ov-gap]');
  const rect = gap ? gap.getBoundingClientRect() : null;
  const args = hitRegionArgs(rect, window.devicePixelRatio, page.collapsed, page.hoverShown);
  // Sent at once, so that the host hears of the region before any call the page makes next.
  try {
    invoke('set_overlay_hit_region', args).catch(ignore);
  } catch {
    // A bridge that throws instead of rejecting: the report is dropped like a failed one.
  }
}

export function onResize(page) {
  reportHitRegion(page);
  recheckMode(page, false);
}

async function switchMode(page) {
  const target = page.mode === 'vertical' ? 'horizontal' : 'vertical';
  let reply;
  try {
    reply = await invoke('set_overlay_mode', { side: page.side, mode: target });
  } catch {
    return;
  }
  page.mode = modeFromSettings(reply, page.side) ?? target;
  computeUnit(page);
  ctx.renderView();
  invoke('fit_overlay').catch(ignore);
}

function collapse(page) {
  if (page.collapsed) return;
  page.collapsed = true;
  ctx.hideHover();
  ctx.renderView();
  invoke('set_overlay_collapsed', { collapsed: true, dpr: dpr() }).catch(ignore);
}

async function restore(page) {
  if (!page.collapsed || restoring) return;
  restoring = true;
  try {
    await invoke('set_overlay_collapsed', { collapsed: false, dpr: dpr() });
  } catch {
    return;
  } finally {
    restoring = false;
  }
  page.collapsed = false;
  ctx.renderView();
}

export function action(el, page) {
  switch (el.getAttribute('data-action')) {
    case 'collapse-overlay': collapse(page); break;
    case 'restore-overlay': restore(page); break;
    case 'switch-overlay-mode': switchMode(page); break;
    default: break;
  }
}

export function installInput(rootEl, page) {
  root = rootEl;
  window.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    if (page.collapsed) restore(page);
    else collapse(page);
  });

  rootEl.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || page.collapsed || !ctx.window) return;
    const target = event.target;
    if (!target || typeof target.closest !== 'function') return;
    const handle = target.closest('[data-drag="overlay"]');
    if (!handle || !rootEl.contains(handle) || target.closest('button')) return;
    Promise.resolve().then(() => ctx.host.startDragging(ctx.window)).catch(ignore);
  });

  // In the wide layout the wheel turns the card strip sideways.
  rootEl.addEventListener('wheel', (event) => {
    const strip = event.target && event.target.closest ? event.target.closest('.ov-h-cards') : null;
    if (!strip || !rootEl.contains(strip) || strip.scrollWidth <= strip.clientWidth) return;
    event.preventDefault();
    strip.scrollLeft += event.deltaY !== 0 ? event.deltaY : event.deltaX;
  }, { passive: false });
}
