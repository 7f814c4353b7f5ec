// A match that changes by one card, in the viewer and in a match sheet: the page
// redraws that card's tile and the counts it touches, and every other tile keeps
// its element, its picture and its fitted name, with the focus, the scroll offset
// and a hover card hidden with Escape.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, openPage, fixture, setReply, emit, waitCalls, settle, until } from './harness.mjs';

const suite = browserSuite();
const START = Date.UTC(2026, 11, 15, 5, 0, 0);
const MOVED = 'cinder_imp_std';

async function open(config) {
  const result = await openPage(suite.browser, suite.server.origin, { clock: START, ...config });
  suite.opened.push(result.context);
  return result;
}

// The fixture match after `draws` of the local player's deck cards of MOVED went
// into the hand.
function drawn(draws) {
  const status = fixture('match-status.json');
  const me = status.state.players.find((p) => p.isLocal === true);
  for (let n = 0; n < draws; n += 1) me.hand.push(...me.deck.splice(me.deck.findIndex((c) => c.key === MOVED), 1));
  return status;
}

async function change(page, status) {
  await setReply(page, 'read_live', { value: status });
  const before = await page.evaluate(() => window.__qmStandin.count('read_live'));
  await emit(page);
  await waitCalls(page, 'read_live', before + 1);
}

// Notes every tile of the page with what it shows: its element, its picture and
// its fitted name band, and counts the name bands measured from now on.
const noteTiles = (page) => page.evaluate(() => {
  window.__tiles = [...document.querySelectorAll('#app [data-card-key], #app .card-back, #app .ov-back, #app .ov-unknown')]
    .map((el) => {
      const band = el.querySelector(':scope > .cf-name');
      return {
        el,
        key: el.getAttribute('data-card-key'),
        style: el.getAttribute('style'),
        picture: getComputedStyle(el).backgroundImage,
        band: band ? { html: band.innerHTML, cls: band.className, size: getComputedStyle(band.firstChild).fontSize, fit: band.qmFitWidth } : null,
      };
    });
  window.__measured = new Set();
  const width = Object.getOwnPropertyDescriptor(Element.prototype, 'clientWidth');
  Object.defineProperty(Element.prototype, 'clientWidth', {
    configurable: true,
    get() {
      if (this.classList.contains('cf-name')) window.__measured.add(this.closest('[data-card-key]')?.getAttribute('data-card-key'));
      return width.get.call(this);
    },
  });
});

// The noted tiles that are no longer as they were, by key ("gone" when the element
// left the page).
const changedTiles = (page) => page.evaluate(() => window.__tiles.flatMap((t) => {
  if (!t.el.isConnected) return [`${t.key}: gone`];
  const band = t.el.querySelector(':scope > .cf-name');
  const now = band ? { html: band.innerHTML, cls: band.className, size: getComputedStyle(band.firstChild).fontSize, fit: band.qmFitWidth } : null;
  const out = [];
  if (t.el.getAttribute('style') !== t.style || getComputedStyle(t.el).backgroundImage !== t.picture) out.push(`${t.key}: picture`);
  if (JSON.stringify(now) !== JSON.stringify(t.band)) out.push(`${t.key}: name`);
  return out;
}));

const PAGES = [
  { name: 'viewer', config: { viewport: { width: 900, height: 330 } }, ready: '.board', pane: '.panel.local .panel-body' },
  {
    name: 'local sheet',
    config: {
      label: 'overlay-local',
      viewport: { width: 280, height: 507 },
      replies: {
        fit_overlay: { value: null },
        get_overlay_settings: { value: { local: { mode: 'vertical' }, opponent: { mode: 'vertical' } } },
        set_overlay_collapsed: { value: null },
        set_overlay_hit_region: { value: null },
      },
    },
    ready: 'main.ov[data-mode="vertical"]',
    pane: '.ov-grid',
  },
];

for (const { name, config, ready, pane } of PAGES) {
  test(`the ${name}: a card drawn into the hand redraws its tile and counts alone`, async () => {
    const { page, errors } = await open(config);
    await page.waitForSelector(ready);
    await until(page, () => document.querySelector('[data-card-key].has-art') !== null);
    await settle(page);
    const decklistTab = `${name === 'viewer' ? '.panel.local ' : ''}[data-tab="decklist"]`;
    const handTab = `${name === 'viewer' ? '.panel.local ' : ''}[data-tab="hand"]`;
    const counts = () => page.evaluate(([d, h]) => [d, h].map((sel) => document.querySelector(sel).textContent), [decklistTab, handTab]);
    assert.deepEqual(await counts(), ['6', '4']);
    await noteTiles(page);
    const tabs = await page.$$(`${decklistTab}, ${handTab}`);

    await change(page, drawn(1));
    assert.deepEqual(await counts(), ['5', '5'], 'the counts the card touches');
    const moved = await page.$$eval(`${pane} [data-card-key="${MOVED}"]`, (els) => els.map((el) => [
      window.__tiles.some((t) => t.el === el), el.textContent.includes('×'),
    ]));
    assert.deepEqual(moved, [[false, false]], 'the moved card\'s tile is drawn anew, without its ×2');
    assert.deepEqual(await changedTiles(page), [`${MOVED}: gone`], 'every other tile is the same element, picture and name');
    if (name === 'viewer') {
      assert.deepEqual([...await page.evaluate(() => [...window.__measured])], [MOVED], 'only the new tile\'s name is fitted');
      assert.equal(await page.textContent('.panel.local .zone-head .zone-count'), '5 left / 15 cards');
    }
    for (const tab of tabs) assert.equal(await tab.evaluate((el) => el.isConnected), true, 'a tab keeps its element');
    assert.deepEqual(errors, []);
  });
}

async function openViewer() {
  const { page, errors } = await open(PAGES[0].config);
  await page.waitForSelector('.board');
  await settle(page);
  return {
    page,
    errors,
    body: await page.$('.panel.local .panel-body'),
    tile: (key) => page.$(`.panel.local [data-card-key="${key}"]`),
    shown: () => page.evaluate(() => !document.querySelector('.card-hover').hidden),
    focused: () => page.evaluate(() => document.activeElement.getAttribute('data-card-key')),
  };
}

test('the viewer: the focus, the scroll offset and a hidden hover card survive a change of the panel', async () => {
  const { page, errors, body, tile, shown } = await openViewer();

  // The focus on a tile the change leaves alone: the same element keeps it, and the
  // pane its offset.
  await body.evaluate((el) => { el.scrollTop = 40; });
  const kept = await tile('ember_sentinel_std');
  await kept.evaluate((el) => el.focus({ preventScroll: true }));
  await settle(page);
  assert.equal(await shown(), true, 'the focused tile shows its card');
  await page.keyboard.press('Escape');
  assert.equal(await shown(), false, 'Escape hides it');
  await change(page, drawn(1));
  await settle(page);
  assert.equal(await kept.evaluate((el) => el === document.activeElement), true, 'the same element keeps the focus');
  assert.equal(await body.evaluate((el) => el.scrollTop), 40);
  assert.equal(await shown(), false, 'the hidden card stays hidden');
  assert.deepEqual(errors, []);
});

test('the viewer: a hover card hidden with Escape stays hidden through a change until another tile has the focus or the pointer', async () => {
  const { page, errors, body, tile, shown, focused } = await openViewer();
  // The focus on the tile that changes: drawn anew, it gets the focus back, and
  // its card stays hidden.
  await (await tile(MOVED)).evaluate((el) => el.focus({ preventScroll: true }));
  await settle(page);
  assert.equal(await shown(), true);
  await page.keyboard.press('Escape');
  await change(page, drawn(2));
  await settle(page);
  assert.equal(await focused(), MOVED);
  assert.equal(await shown(), false, 'a tile drawn anew does not bring back the card hidden with Escape');
  // Until the focus moves to another tile.
  await (await tile('ashfang_std')).evaluate((el) => el.focus({ preventScroll: true }));
  await settle(page);
  assert.equal(await shown(), true, 'another tile shows its card again');

  // The same with the pointer: hidden over a tile, it stays hidden over that tile
  // through a change, and comes back over another one.
  await page.keyboard.press('Escape');
  await body.evaluate((el) => { el.scrollTop = 0; });
  await (await tile(MOVED)).hover();
  await settle(page);
  await page.keyboard.press('Escape');
  assert.equal(await shown(), false);
  await change(page, drawn(1));
  await settle(page);
  await page.mouse.move(...await (await tile(MOVED)).evaluate((el) => {
    const r = el.getBoundingClientRect();
    return [r.left + r.width / 2 + 3, r.top + r.height / 2 + 3];
  }));
  await settle(page);
  assert.equal(await shown(), false, 'the pointer still over the redrawn tile');
  await (await tile('kaela_std')).hover();
  await settle(page);
  assert.equal(await shown(), true, 'the pointer over another tile');
  assert.deepEqual(errors, []);
});
