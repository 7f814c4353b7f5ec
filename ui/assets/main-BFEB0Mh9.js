// The page script of the viewer and of the two match sheets. The window's label picks
// the role; each window runs its own copy with its own state.

import * as core from './core-D8JdUYEZ.js';
import * as windowModule from './window-B_ATpZX7.js';
import * as dialogModule from './dist-js-D9gJ2Qw0.js';
import './context-menu-Dve4OBpo.js';
import { makeHost, failureText } from './host.js';
import {
  normaliseStatus, maskHiddenOpponent, collectArtKeys, artSignature, artFromReply, serialRunner,
  heldStateOf, keepUnchanged, sameKeys,
} from './view-state.js';
import { viewerTree, brokenTree, statusBar, BOOT_SCREEN } from './viewer.js';
import { leaf, markupOf, patchRoot, patchElement } from './dom-patch.js';
import { tickerMotion } from './texts.js';
import { makeHoverCard } from './hover-card.js';
import { platformTexts } from './platform-texts.js';
import * as sheet from './sheet.js';
import { fitTileNames, fitNamesIn } from './tile-names.js';
import { noteFocus, restoreFocus } from './focus-keep.js';

const host = makeHost(core, windowModule, dialogModule);

const page = {
  side: null,
  settings: null,
  live: null,
  failure: null,
  version: '',
  carddb: null,
  cardsByKey: new Map(),
  art: artFromReply(null, '', String),
  artSignature: '',
  activeZones: new Map(),
  mode: 'horizontal',
  collapsed: false,
  hoverShown: false,
  // The parts (dom-patch.js) the root's content was last written from, or null.
  lastTree: null,
  // The signature of the read_live reply that `live` was made from ('' for none).
  liveSig: '',
  // The normalised state of the last reply that carried one, with its digest
  // ({digest, state} or null): the host leaves the state out while it is this one.
  held: null,
  // The masked copy last made of `held.state`, for the same preference.
  masked: null,
  // What the card keys were last collected from.
  artFrom: null,
  // The card keys of the last card_art request, sorted, and its art version
  // ({version, sorted}), or null.
  artAsked: null,
  // A render was skipped while the viewer's window was hidden.
  renderSkipped: false,
  // The viewer's first run: the plugin's setup while no match is shown, and the
  // platform's texts.
  setup: null,
  texts: platformTexts(null),
};

let root = null;
let ownWindow = null;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function requireObject(reply, what) {
  if (!isObject(reply)) throw new Error(`The tracker answered ${what} with something that is not an object.`);
  return reply;
}

// ---- refresh ----------------------------------------------------------------------

// The card keys of each match player collected so far (see collectArtKeys).
const artKeysOf = new WeakMap();

async function loadCardArt() {
  const live = page.live;
  if (!live || !live.art) return;
  const version = String(live.art.version ?? '');
  const from = page.artFrom;
  if (from && from.state === live.state && from.pending === live.pending && from.version === version) return;
  const keys = collectArtKeys(live, artKeysOf);
  page.artFrom = { state: live.state, pending: live.pending, version };
  if (keys.length === 0) return;
  // The same pictures are asked for whatever order the cards stand in: a card
  // drawn from the deck into the hand moves its key, and with thousands of
  // pictures a request costs the host a listing and the page every URL again.
  // The keys asked for last are compared as a set, so that a change that
  // only moves cards neither sorts nor joins them.
  const asked = page.artAsked;
  if (asked && asked.version === version && sameKeys(keys, asked.sorted)) return;
  const sorted = [...keys].sort();
  const signature = artSignature(version, sorted);
  page.artAsked = { version, sorted };
  if (signature === page.artSignature) return;
  page.artSignature = signature;
  try {
    const reply = await host.invoke('card_art', { keys });
    page.art = artFromReply(reply, version, host.assetUrl);
  } catch {
    // Not a page failure: the next refresh asks again.
    page.artSignature = '';
    page.artAsked = null;
    page.artFrom = null;
  }
}

// The masked copies of the players masked so far: the states the page holds are
// never changed once made, so a player a change left as it was is masked once.
const maskedPlayers = new WeakMap();

// The masked status, with the masked state of the last run when the state and the
// preference are the same: an unchanged state is not masked again.
function maskKept(status) {
  const hide = status.hideOpponent !== false;
  const memo = page.masked;
  if (status.state && memo && memo.from === status.state && memo.hide === hide) {
    return { ...maskHiddenOpponent({ ...status, state: null }), state: memo.state };
  }
  const out = maskHiddenOpponent(status, maskedPlayers);
  page.masked = out.state ? { from: status.state, hide, state: out.state } : null;
  return out;
}

// A sheet draws the first player of its side and keeps only that player's cards.
const sheetPlayerOf = (players) => players.findIndex((p) => p.isLocal === (page.side === 'local'));

// Asks for the match, saying which state the page holds. A reply equal to the one
// `live` came from is neither parsed nor drawn again; one that leaves the state out
// reuses the state held. Resolves with whether `live` changed other than in its
// clock members.
async function readLive() {
  for (let attempt = 0; ; attempt += 1) {
    const holds = page.live !== null && page.held !== null;
    const reply = await host.invokeFresh('read_live', { heldState: holds ? page.held.digest : '' },
      page.live ? page.liveSig : '');
    if (reply.same && page.live) return false;
    const value = reply.value;
    let status;
    try {
      status = normaliseStatus(value, holds ? page.held : null, page.side ? sheetPlayerOf : null);
    } catch (error) {
      // Not the state held, or changes that do not fit it: ask once more for the
      // whole reply.
      const partial = isObject(value) && (value.stateHeld === true || value.stateDelta !== undefined);
      if (!partial || attempt > 0) throw error;
      page.held = null;
      page.liveSig = '';
      continue;
    }
    const kept = keepUnchanged(page.live, maskKept(status));
    page.held = heldStateOf(status);
    page.live = kept.live;
    page.liveSig = reply.sig;
    return kept.changed;
  }
}

const refreshLive = serialRunner(async () => {
  const before = { settings: page.settings, live: page.live, failure: page.failure, art: page.art };
  let liveChanged = false;
  try {
    if (!page.settings) page.settings = requireObject(await host.invoke('get_settings'), 'get_settings');
    liveChanged = await readLive();
    await loadCardArt();
    // A failure reported while this run was under way (the event subscription's)
    // stays until the next run.
    if (page.failure === before.failure) page.failure = null;
  } catch (error) {
    page.failure = failureText(error);
  }
  const changed = page.settings !== before.settings || liveChanged
    || page.failure !== before.failure || page.art !== before.art;
  // The viewer's waiting view reads the clock without the 1 s timer.
  if (changed || (!page.side && page.live && !page.live.state)) renderView();
  // Only the time of the last write moved: the viewer's clock items read it,
  // at once, or while the dot pulses in the frame of its next step (at most
  // 450 ms on), so that the plugin's every write costs no frame of its own.
  else if (page.live !== before.live && !page.side && pulse.timer === null) renderClock();
});

// While the viewer shows no match, the setup status tells whether the plugin has
// to be installed first.
async function refreshSetup() {
  if (page.side || (page.live && page.live.state) || document.visibilityState === 'hidden') return;
  let setup = null;
  try {
    const status = await host.invoke('setup_status');
    if (isObject(status)) setup = { installed: status.pluginInstalled === true, busy: status.busy === true };
  } catch {
    setup = null;
  }
  const same = setup === page.setup
    || (setup && page.setup && setup.installed === page.setup.installed && setup.busy === page.setup.busy);
  if (same) return;
  page.setup = setup;
  renderView();
}

// ---- render -----------------------------------------------------------------------

function viewState() {
  return {
    settings: page.settings,
    live: page.live,
    now: Date.now(),
    failure: page.failure,
    version: page.version,
    carddb: page.carddb,
    activeZones: page.activeZones,
    art: page.art,
    cardsByKey: page.cardsByKey,
    setup: page.setup,
    texts: page.texts,
  };
}

// The parts of the page for the view state.
function buildTree(vs) {
  try {
    return page.side ? sheet.tree(vs, page) : viewerTree(vs);
  } catch (error) {
    // A document the page cannot draw: say so instead of freezing on stale markup.
    console.error(error);
    if (page.side) return sheet.brokenTree(failureText(error));
    return brokenTree({ ...vs, failure: `The match could not be drawn: ${failureText(error)}` });
  }
}

const viewerHidden = () => !page.side && document.visibilityState === 'hidden';

// Fits the names of the tiles the last render put in. A grid whose width changed
// since its names were fitted (a scroll bar that came or went with them) has all
// its names fitted again.
function fitNew(made) {
  if (page.side || made.length === 0) return;
  fitNamesIn(made);
  const grids = new Set();
  for (const el of made) {
    if (el.matches('.card-grid')) grids.add(el);
    else if (el.parentElement && el.parentElement.matches('.card-grid')) grids.add(el.parentElement);
    else for (const grid of el.querySelectorAll('.card-grid')) grids.add(grid);
  }
  for (const grid of grids) {
    const width = grid.clientWidth;
    if (grid.qmGridWidth !== undefined && grid.qmGridWidth !== width) fitTileNames(grid);
    grid.qmGridWidth = width;
  }
}

// Brings the page to the parts given, touching only what differs from the parts it
// was written from: an unchanged page keeps every element, and a changed one keeps
// every element whose part did not change, with its scroll offsets, its picture and
// its fitted name. Elements written anew get their scroll offsets, the ticker its
// time and the focus its element back.
function draw(tree) {
  const was = page.lastTree;
  const offsets = new Map();
  for (const el of root.querySelectorAll('[data-scroll]')) {
    offsets.set(el.getAttribute('data-scroll'), { el, top: el.scrollTop, left: el.scrollLeft });
  }
  const oldTrack = root.querySelector('.ticker-track');
  const tickerTime = oldTrack?.getAnimations?.()[0]?.currentTime ?? null;
  const focus = noteFocus(root);
  const statusWas = was ? was.find((part) => part.key === 'status') : undefined;

  const { made, changed } = patchRoot(root, was, tree);
  page.lastTree = tree;
  if (!changed) return;

  for (const el of root.querySelectorAll('[data-scroll]')) {
    const noted = offsets.get(el.getAttribute('data-scroll'));
    if (!noted || noted.el === el) continue;
    if (noted.top > 0) el.scrollTop = noted.top;
    if (noted.left > 0) el.scrollLeft = noted.left;
  }
  const newTrack = root.querySelector('.ticker-track');
  if (tickerTime !== null && newTrack && newTrack !== oldTrack) {
    const animation = newTrack.getAnimations?.()[0];
    if (animation) animation.currentTime = tickerTime;
  }
  restoreFocus(root, focus);
  if (!page.side) {
    pulse.update();
    viewerTimers();
  }
  const statusNow = tree.find((part) => part.key === 'status');
  if (!statusWas || !statusNow || newTrack !== oldTrack || markupOf(statusWas) !== markupOf(statusNow)) measureTicker();
  if (page.side) sheet.reportHitRegion(page);
  else fitNew(made);
  hover.refresh();
}

function renderView() {
  if (viewerHidden()) {
    // Nothing of a hidden window is seen: draw once it shows again.
    page.renderSkipped = true;
    return;
  }
  page.renderSkipped = false;
  if (page.side) sheet.computeUnit(page);
  if (!page.settings) {
    draw(page.side ? sheet.bootScreen() : [leaf('boot', BOOT_SCREEN)]);
    return;
  }
  draw(buildTree(viewState()));
}

// The viewer's 1 s timer: only the status bar's clock items can have changed since
// the last render, so only the status bar is built, and only what differs in it is
// put in (the "updated" text as a change of its text).
function renderClock() {
  if (viewerHidden()) {
    page.renderSkipped = true;
    return;
  }
  const tree = page.lastTree;
  const at = tree && page.settings ? tree.findIndex((part) => part.key === 'status') : -1;
  const el = at >= 0 ? root.children[at] : null;
  if (!el || !el.matches('footer.statusbar')) {
    renderView();
    return;
  }
  const now = statusBar(viewState());
  const { el: put, changed } = patchElement(el, tree[at], now);
  page.lastTree = [...tree.slice(0, at), now, ...tree.slice(at + 1)];
  if (!changed) return;
  if (put !== el) {
    renderView();
    return;
  }
  measureTicker();
  pulse.update();
}

function measureTicker() {
  const ticker = root.querySelector('.ticker');
  const track = ticker?.querySelector('.ticker-track');
  const half = track?.querySelector('.ticker-half');
  if (!ticker || !track || !half) return;
  const style = getComputedStyle(ticker);
  const inner = ticker.clientWidth - parseFloat(style.paddingLeft || '0') - parseFloat(style.paddingRight || '0');
  const motion = tickerMotion(half.getBoundingClientRect().width, inner);
  // Only what differs is written, so that a measure that finds the same
  // motion costs the page no new style.
  const set = (name, value) => {
    if (track.style.getPropertyValue(name) === value) return;
    if (value === '') track.style.removeProperty(name);
    else track.style.setProperty(name, value);
  };
  ticker.classList.toggle('is-static', motion.static);
  set('--ticker-shift', motion.static ? '' : motion.shift);
  set('--ticker-duration', motion.static ? '' : motion.duration);
}

// ---- the live pill's pulse -----------------------------------------------------------

// The dot of a Live pill pulses over 1.8 s in four held steps of 450 ms
// (opacity 1 to 0.55 and back, with a halo widening to 4px and fading). One
// timer sets the steps while such a pill is on screen, so the page is painted
// only when a step changes, and only in the dot's box. A CSS animation, even
// one held in steps, keeps WebKitGTK's display refresh running while it lasts
// (its pages are drawn without a compositor): the web view then wakes on
// every frame. Every step costs the web process and the host a whole frame,
// so the pulse keeps the fewest steps that still read as a pulse on a 7 px
// dot: six or twelve cost a live viewer more for a change no one sees. The
// steps also serve as the viewer's clock (below), so the clock's change is
// drawn in a step's frame and not in one of its own.
const PULSE_STEP_MS = 450;
const PULSE_STEPS = [
  [1, 0, '66'], [0.76, 2.2, '33'], [0.55, 4, '00'], [0.76, 2.2, '33'],
];
const reducedMotion = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;

const pulse = {
  timer: null,
  step: -1,
  // Starts or stops the timer for what the page shows now.
  update() {
    const wanted = !viewerHidden() && !(reducedMotion && reducedMotion.matches)
      && root.querySelector('.pill.live .dot') !== null;
    if (wanted && this.timer === null) {
      this.step = -1;
      this.timer = setInterval(() => this.tick(), PULSE_STEP_MS);
      viewerTimers();
      this.tick();
    } else if (!wanted && this.timer !== null) {
      clearInterval(this.timer);
      this.timer = null;
      for (const dot of root.querySelectorAll('.pill.live .dot')) {
        dot.style.removeProperty('opacity');
        dot.style.removeProperty('box-shadow');
      }
      viewerTimers();
    }
  },
  tick() {
    // While the dot pulses its steps serve as the clock: the "updated" text is
    // read again at every step and its change drawn in the step's frame.
    if (page.live && page.live.state) renderClock();
    if (this.timer === null) return;
    const step = Math.floor((Date.now() % (PULSE_STEP_MS * PULSE_STEPS.length)) / PULSE_STEP_MS);
    const dots = root.querySelectorAll('.pill.live .dot');
    if (dots.length === 0) {
      this.update();
      return;
    }
    const [opacity, spread, alpha] = PULSE_STEPS[step];
    for (const dot of dots) {
      // A dot put in by a redraw starts without a step.
      if (step === this.step && dot.style.opacity !== '') continue;
      dot.style.opacity = String(opacity);
      dot.style.boxShadow = `0 0 0 ${spread}px #46c7a2${alpha}`;
    }
    this.step = step;
  },
};

// ---- the viewer's clock and setup check ----------------------------------------------

// They serve only what is seen: they run while the viewer's window is shown (the
// poll runs regardless). The 1 s clock rests while the pill pulses, whose steps
// read the clock more often; the setup check only serves a viewer without a match.
let clockTimer = null;
let setupTimer = null;
function viewerTimers() {
  if (page.side) return;
  const shown = !viewerHidden();
  const clockWanted = shown && pulse.timer === null;
  if (clockWanted && clockTimer === null) {
    clockTimer = setInterval(() => { if (page.live && page.live.state) renderClock(); }, 1000);
  } else if (!clockWanted && clockTimer !== null) {
    clearInterval(clockTimer);
    clockTimer = null;
  }
  const setupWanted = shown && !(page.live && page.live.state);
  if (setupWanted && setupTimer === null) {
    setupTimer = setInterval(() => { void refreshSetup(); }, 2000);
  } else if (!setupWanted && setupTimer !== null) {
    clearInterval(setupTimer);
    setupTimer = null;
  }
}

// ---- hover card -------------------------------------------------------------------

const hover = makeHoverCard(page, () => { if (page.side) sheet.reportHitRegion(page); });

// ---- actions ----------------------------------------------------------------------

async function chooseFolder() {
  try {
    const options = { directory: true, multiple: false, title: 'Select the CorvaneDeckTracker sessions folder' };
    if (page.settings && page.settings.sessionsRoot) options.defaultPath = page.settings.sessionsRoot;
    const picked = await host.openDialog(options);
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (typeof path !== 'string' || path === '') return;
    page.settings = requireObject(await host.invoke('set_sessions_root', { path }), 'set_sessions_root');
    page.live = null;
    page.liveSig = '';
    page.artFrom = null;
    page.artAsked = null;
    await refreshLive();
  } catch (error) {
    page.failure = failureText(error);
    renderView();
  }
}

function pickZone(el) {
  const player = el.getAttribute('data-player') ?? '';
  const tab = el.getAttribute('data-tab') ?? '';
  if (!/^-?\d+$/.test(player) || tab === '') return;
  page.activeZones.set(Number(player), tab);
  renderView();
}

function onClick(event) {
  const el = event.target.closest ? event.target.closest('[data-action]') : null;
  if (!el || !root.contains(el)) return;
  switch (el.getAttribute('data-action')) {
    case 'choose-folder': chooseFolder(); break;
    case 'retry': refreshLive(); break;
    case 'open-settings': host.invoke('open_settings').catch(() => {}); break;
    case 'pick-zone': pickZone(el); break;
    default: if (page.side) sheet.action(el, page, ctx);
  }
}

// ---- start ------------------------------------------------------------------------

const ctx = {
  host,
  get window() { return ownWindow; },
  renderView: () => renderView(),
  refreshLive: () => refreshLive(),
  hideHover: () => hover.hide(),
};

function start() {
  root = document.getElementById('app');
  if (!root) throw new Error('#app is missing from index.html');
  ownWindow = host.ownWindow();
  page.texts = platformTexts(host.facts().platform);
  const label = host.windowLabel(ownWindow);
  page.side = label === 'overlay-local' ? 'local' : label === 'overlay-opponent' ? 'opponent' : null;

  if (page.side) {
    document.documentElement.classList.add('overlay-body');
    document.body.classList.add('overlay-body');
    sheet.start(page, ctx);
  }
  root.addEventListener('click', onClick);
  if (page.side) sheet.installInput(root, page, ctx);

  Promise.resolve()
    .then(() => host.listen('sessions-changed', () => { refreshLive(); }, ownWindow))
    .catch((error) => {
      page.failure = `Live updates are unavailable: ${failureText(error)}`;
      renderView();
    });

  window.addEventListener('resize', () => {
    if (page.side) sheet.computeUnit(page);
    measureTicker();
    if (page.side) sheet.onResize(page, ctx);
    else {
      fitTileNames(root);
      for (const grid of root.querySelectorAll('.card-grid')) grid.qmGridWidth = grid.clientWidth;
    }
  });
  // The names are measured in the page's fonts.
  if (!page.side && document.fonts) document.fonts.ready.then(() => fitTileNames(root, true), () => {});

  // Only the viewer shows time-dependent text; a sheet's markup holds none.
  if (!page.side) {
    document.addEventListener('visibilitychange', () => {
      viewerTimers();
      // Shown again, the clock items read the time of now.
      if (page.renderSkipped) renderView();
      else if (!viewerHidden() && page.live && page.live.state) renderClock();
      pulse.update();
      void refreshSetup();
    });
    if (reducedMotion && typeof reducedMotion.addEventListener === 'function') {
      reducedMotion.addEventListener('change', () => pulse.update());
    }
    viewerTimers();
    void refreshSetup();
  }
  setInterval(() => { refreshLive(); }, 2000);

  host.invoke('get_version').then((version) => {
    if (typeof version === 'string' && version !== '') {
      page.version = version;
      renderView();
    }
  }, () => {});

  host.invoke('load_carddb').then((db) => {
    if (!isObject(db)) return;
    const cards = Array.isArray(db.cards) ? db.cards.filter(isObject) : [];
    page.carddb = { ...db, health: isObject(db.health) ? db.health : { ok: false }, cards };
    page.cardsByKey = new Map(cards.map((card) => [card.key, card]));
    renderView();
  }, () => {});

  hover.create(root);
  refreshLive();
}

start();
