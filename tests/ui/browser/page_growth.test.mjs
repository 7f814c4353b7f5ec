// The viewer and a match sheet over a long live match: each changed refresh
// replaces what it draws and keeps no more elements, listeners or timers than
// the first one left.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, openPage, fixture, setReply, waitCalls, count } from './harness.mjs';

const suite = browserSuite();
const START = Date.UTC(2026, 11, 15, 5, 0, 0);

// Runs in the page before its scripts (after the test's clock): counts the listeners on targets still
// in use (the window, the document, connected nodes; those of replaced nodes
// go with them), the intervals running and the timeouts not yet run.
function countHolds() {
  const listeners = [];
  const captureOf = (options) => Boolean(typeof options === 'object' && options !== null ? options.capture : options);
  const add = EventTarget.prototype.addEventListener;
  const remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.addEventListener = function addEventListener(type, fn, options) {
    listeners.push({ target: new WeakRef(this), type, fn, capture: captureOf(options) });
    return add.call(this, type, fn, options);
  };
  EventTarget.prototype.removeEventListener = function removeEventListener(type, fn, options) {
    const capture = captureOf(options);
    const at = listeners.findIndex((l) => l.target.deref() === this && l.type === type && l.fn === fn && l.capture === capture);
    if (at >= 0) listeners.splice(at, 1);
    return remove.call(this, type, fn, options);
  };
  const intervals = new Set();
  const timeouts = new Set();
  const { setInterval: setI, clearInterval: clearI, setTimeout: setT, clearTimeout: clearT } = window;
  window.setInterval = (...args) => { const id = setI(...args); intervals.add(id); return id; };
  window.clearInterval = (id) => { intervals.delete(id); return clearI(id); };
  window.setTimeout = (fn, ...rest) => {
    let id;
    const run = typeof fn === 'function' ? (...a) => { timeouts.delete(id); return fn(...a); } : fn;
    id = setT(run, ...rest);
    timeouts.add(id);
    return id;
  };
  window.clearTimeout = (id) => { timeouts.delete(id); return clearT(id); };
  window.__qmHolds = () => ({
    elements: document.getElementsByTagName('*').length,
    listeners: listeners.filter((l) => {
      const t = l.target.deref();
      return t && (!(t instanceof Node) || t === document || t.isConnected);
    }).length,
    intervals: intervals.size,
    timeouts: timeouts.size,
  });
}

const sheetSettings = {
  local: { mode: 'horizontal', vertical: { width: null, x: null, y: null }, horizontal: { width: null, x: null, y: null } },
  opponent: { mode: 'horizontal', vertical: { width: null, x: null, y: null }, horizontal: { width: null, x: null, y: null } },
  prefsPath: null, minWidth: 160, maxWidth: 620, horizontalMinWidth: 373, horizontalMaxWidth: 1447,
};

const PAGES = [
  { name: 'viewer', config: {}, ready: '.board' },
  {
    name: 'local sheet',
    config: {
      label: 'overlay-local',
      viewport: { width: 780, height: 263 },
      replies: {
        fit_overlay: { value: null },
        get_overlay_settings: { value: sheetSettings },
        set_overlay_collapsed: { value: null },
        set_overlay_hit_region: { value: null },
      },
    },
    ready: 'main.ov[data-mode]',
  },
];

for (const { name, config, ready } of PAGES) {
  test(`the ${name} holds no more after 40 changed refreshes than after the first`, async () => {
    const result = await openPage(suite.browser, suite.server.origin, { clock: START, initScript: countHolds, ...config });
    suite.opened.push(result.context);
    const { page, errors } = result;
    await page.waitForSelector(ready);
    // A changed match every poll: a new write time and a counter that moves.
    const refresh = async (i) => {
      const status = fixture('match-status.json');
      status.stateModifiedMs = START + i * 2000;
      status.state.players[1].mana = i % 10;
      await setReply(page, 'read_live', { value: status });
      const before = await count(page, 'read_live');
      await page.clock.runFor(2000);
      await waitCalls(page, 'read_live', before + 1);
    };
    await refresh(1);
    const first = await page.evaluate(() => window.__qmHolds());
    assert.ok(first.intervals > 0, 'the page polls from an interval that is counted');
    for (let i = 2; i <= 41; i += 1) await refresh(i);
    assert.deepEqual(await page.evaluate(() => window.__qmHolds()), first);
    assert.deepEqual(errors, []);
  });
}
