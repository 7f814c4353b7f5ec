// The viewer's layout as a player sees it, at the window's default size and at its
// minimum size: no tile name or caption broken inside a word, nothing on a tile
// face lying over another part of it, every name whole at the default size and a
// name too long cut visibly, both panels of the same columns, and the ticker's
// first item never cut at the bar's left edge. The match is the demo sessions folder of the fixture generator
// (a hidden opponent), when the build made it, else the page fixtures; each size is
// kept as a screenshot in QM_SCREENSHOT_DIR when it is set.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { browserSuite, openPage, fixture, settle, until, demoReplies } from './harness.mjs';

const suite = browserSuite();
const shots = process.env.QM_SCREENSHOT_DIR;
if (shots) mkdirSync(shots, { recursive: true });

// The viewer window's size when it is made, and its minimum size.
const SIZES = [
  { name: 'default', viewport: { width: 1200, height: 780 } },
  { name: 'minimum', viewport: { width: 640, height: 560 } },
];
const ZONE_KEYS = ['decklist', 'graveyard', 'created', 'hand'];

// The demo match with its card data and pictures, or the page fixtures.
function matchReplies(dir) {
  const demo = demoReplies(dir);
  return demo ? { replies: demo, source: 'the demo' } : { replies: {}, source: 'the page fixtures' };
}

async function openViewer(viewport, replies) {
  const { page, context, errors } = await openPage(suite.browser, suite.server.origin, { viewport, replies });
  suite.opened.push(context);
  await page.waitForSelector('.board .card-face');
  await page.evaluate(() => document.fonts.ready);
  await settle(page);
  return { page, errors };
}

async function showZone(page, zone) {
  for (const side of ['local', 'opponent']) await page.click(`.panel.${side} [data-tab="${zone}"]`);
  await settle(page);
}

// Every tile name of the board as shown: its text, whether it was cut, and whether
// its words stand whole in its two lines.
function tileNames() {
  return [...document.querySelectorAll('.board .card-face > .cf-name')].map((band) => {
    const lines = band.querySelector('.cf-lines');
    const lineHeight = parseFloat(getComputedStyle(lines).lineHeight);
    return {
      shown: lines.textContent,
      whole: band.querySelector('.sr-only')?.textContent ?? lines.textContent,
      cut: band.classList.contains('is-cut'),
      inside: lines.scrollWidth <= lines.clientWidth + 0.5 && lines.scrollHeight <= lineHeight * 2 + 0.5,
      size: parseFloat(getComputedStyle(lines).fontSize),
    };
  });
}

// What the page shows in its current zones: every word of a tile name or caption
// that its lines break apart, every two parts of a face that overlap, every name
// band outside its face.
function layoutFaults() {
  const faults = [];
  const lineCount = (range) => new Set([...range.getClientRects()].filter((r) => r.width > 0)
    .map((r) => Math.round(r.top))).size;
  for (const el of document.querySelectorAll('.board .cf-name, .board .cf-caption')) {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const match of node.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        if (lineCount(range) > 1) faults.push(`"${match[0]}" broken across lines in "${el.textContent}"`);
      }
    }
  }
  // A word wider than its band would stand out of it, unless it is shortened.
  for (const word of document.querySelectorAll('.board .cf-name .w, .board .cf-caption .w')) {
    const band = word.closest('.cf-name, .cf-caption').getBoundingClientRect();
    const r = word.getBoundingClientRect();
    if (r.left < band.left - 0.5 || r.right > band.right + 0.5) faults.push(`"${word.textContent}" stands out of its band`);
  }
  const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  for (const face of document.querySelectorAll('.board .card-face')) {
    const box = face.getBoundingClientRect();
    const parts = [...face.querySelectorAll('.cf-name, .cf-mana, .cf-count, .cf-stat')]
      .map((el) => ({ el, r: el.getBoundingClientRect() }));
    const name = face.querySelector('.cf-name')?.textContent ?? face.getAttribute('aria-label');
    for (let i = 0; i < parts.length; i += 1) {
      for (let j = i + 1; j < parts.length; j += 1) {
        if (overlap(parts[i].r, parts[j].r)) faults.push(`${parts[i].el.className} over ${parts[j].el.className} on "${name}"`);
      }
      const r = parts[i].r;
      if (r.left < box.left || r.right > box.right || r.top < box.top || r.bottom > box.bottom) {
        faults.push(`${parts[i].el.className} outside its face on "${name}"`);
      }
    }
  }
  return faults;
}

// Where the ticker's first item starts against the bar's left edge (negative: cut).
function tickerStart() {
  const ticker = document.querySelector('.ticker');
  const first = ticker.querySelector('.ticker-half > *');
  return first.getBoundingClientRect().left - ticker.getBoundingClientRect().left;
}

test('names and captions break between words only, nothing on a tile overlaps, at the default and the minimum size', async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'qm-viewer-layout-'));
  try {
    const { replies, source } = matchReplies(dir);
    for (const size of SIZES) {
      const { page, errors } = await openViewer(size.viewport, replies);
      const faults = [];
      let faces = 0;
      for (const zone of ZONE_KEYS) {
        await showZone(page, zone);
        faces += await page.locator('.board .card-face').count();
        for (const fault of await page.evaluate(layoutFaults)) faults.push(`${zone}: ${fault}`);
        if (zone === 'decklist' && shots) {
          await page.screenshot({ path: path.join(shots, `chromium-viewer-${size.name}.png`) });
        }
      }
      assert.ok(faces > 20, `${source} at ${size.name} size draws its tiles (${faces})`);
      assert.deepEqual(faults, [], `${source} at the ${size.name} size`);
      assert.deepEqual(errors, []);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('at the default size every name of the match reads whole on its tile', async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'qm-viewer-names-'));
  try {
    const { replies, source } = matchReplies(dir);
    const { page } = await openViewer(SIZES[0].viewport, replies);
    const names = [];
    for (const zone of ZONE_KEYS) {
      await showZone(page, zone);
      names.push(...await page.evaluate(tileNames));
    }
    assert.ok(names.length > 20, `${source} draws its names (${names.length})`);
    const notWhole = names.filter((n) => n.cut || !n.inside).map((n) => n.whole);
    assert.deepEqual(notWhole, [], `${source}: names not whole at 1200 x 780`);
    assert.ok(names.every((n) => n.size >= 8.5), 'no name below the smallest type step');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a name too long for its tile is cut with "…", and the hover card shows it whole', async () => {
  const cases = [
    { name: 'Larkspur Minstrel of the Unending Midnight Tides' },
    { name: 'Pebblebrookwarden Saltmarshstrider' },
    { name: 'Thistlewickbramblethornwoodsman' },
  ];
  const status = fixture('match-status.json');
  const db = fixture('carddb.json');
  const targets = db.cards.slice(0, cases.length);
  cases.forEach((c, i) => { targets[i].name = c.name; });
  const { page } = await openViewer(SIZES[0].viewport, { read_live: { value: status }, load_carddb: { value: db } });
  for (const [i, { name }] of cases.entries()) {
    const face = page.locator(`.panel [data-card-key="${targets[i].key}"]`).first();
    await face.waitFor();
    const band = await face.evaluate((el) => {
      const b = el.querySelector('.cf-name');
      const lines = b.querySelector('.cf-lines');
      return {
        shown: lines.textContent, whole: b.querySelector('.sr-only')?.textContent ?? null,
        inside: lines.scrollWidth <= lines.clientWidth + 0.5
          && lines.scrollHeight <= parseFloat(getComputedStyle(lines).lineHeight) * 2 + 0.5,
      };
    });
    assert.ok(band.shown.endsWith('…'), `${name}: the cut name ends in "…" (${band.shown})`);
    const start = band.shown.slice(0, -1);
    assert.ok(start.length > 0 && name.startsWith(start), `${name}: shows its start (${band.shown})`);
    assert.equal(band.inside, true, `${name}: the cut name stands in its two lines`);
    assert.equal(band.whole, name, `${name}: kept whole for screen readers`);

    await face.hover();
    await until(page, (k) => document.querySelector('.card-hover.show')?.querySelector(`[data-card-key="${k}"]`) != null, targets[i].key);
    const hover = await page.evaluate(() => {
      const card = document.querySelector('.card-hover');
      const nameEl = card.querySelector('.cf-name');
      const box = card.getBoundingClientRect();
      const r = nameEl.getBoundingClientRect();
      return { text: nameEl.textContent, clipped: nameEl.scrollWidth > nameEl.clientWidth + 0.5 || r.right > box.right + 0.5 };
    });
    assert.equal(hover.text, name);
    assert.equal(hover.clipped, false, `${name}: the hover card holds every word`);
  }
  assert.deepEqual(await page.evaluate(layoutFaults), []);
});

test('at the minimum size both panels lay out the same columns and tiles, whether or not one scrolls', async () => {
  const status = fixture('match-status.json');
  const db = fixture('carddb.json');
  const [local, opponent] = [status.state.players.find((p) => p.isLocal), status.state.players.find((p) => !p.isLocal)];
  // The opponent's graveyard of every card of the data scrolls; the player's one card does not.
  opponent.graveyard = db.cards.map((c, i) => ({ id: 100 + i, key: c.key, name: c.name }));
  local.graveyard = local.graveyard.slice(0, 1);
  const dir = mkdtempSync(path.join(os.tmpdir(), 'qm-viewer-columns-'));
  try {
    const demo = matchReplies(dir);
    const cases = [
      ['one panel scrolls', { read_live: { value: status }, load_carddb: { value: db } }, 'graveyard', [false, true]],
      [demo.source, demo.replies, 'decklist', null],
    ];
    for (const [what, replies, zone, scrolls] of cases) {
      const { page } = await openViewer(SIZES[1].viewport, replies);
      await showZone(page, zone);
      const panels = await page.evaluate(() => ['local', 'opponent'].map((side) => {
        const body = document.querySelector(`.panel.${side} .panel-body`);
        const grid = body.querySelector('.card-grid');
        const tile = grid.querySelector('.card-face');
        return {
          scrolls: body.scrollHeight > body.clientHeight,
          columns: getComputedStyle(grid).gridTemplateColumns.split(' ').length,
          tile: Math.round(tile.getBoundingClientRect().width * 10) / 10,
        };
      }));
      if (scrolls) assert.deepEqual(panels.map((p) => p.scrolls), scrolls, `${what}: the case scrolls as meant`);
      assert.equal(panels[0].columns, panels[1].columns, `${what}: columns ${JSON.stringify(panels)}`);
      assert.equal(panels[0].tile, panels[1].tile, `${what}: tile widths ${JSON.stringify(panels)}`);
      assert.ok(panels[0].columns >= 3, `${what}: three columns at 640 px (${panels[0].columns})`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the ticker starts inside the bar, static or moving, also after its items have grown', async () => {
  for (const width of [1600, 640]) {
    const { page, context } = await openPage(suite.browser, suite.server.origin, {
      viewport: { width, height: 600 }, clock: Date.UTC(2026, 11, 15, 5, 0, 0),
    });
    suite.opened.push(context);
    await page.waitForSelector('.board');
    await settle(page);
    const moving = await page.evaluate(() => !document.querySelector('.ticker').classList.contains('is-static'));
    assert.equal(moving, width < 1000, `${width} px: the ticker ${width < 1000 ? 'moves' : 'stands'}`);
    if (moving) await page.evaluate(() => { document.querySelector('.ticker-track').getAnimations()[0].currentTime = 0; });
    assert.ok((await page.evaluate(tickerStart)) >= 0, `${width} px: the first item starts inside the bar`);
    // Items that grow after the last measure (a longer "updated" text) on a bar that
    // was measured as static.
    await page.evaluate(() => {
      document.querySelector('.ticker').classList.add('is-static');
      for (const half of document.querySelectorAll('.ticker-half')) {
        half.insertAdjacentHTML('beforeend', '<span class="tick">' + 'updated a long while ago · '.repeat(12) + '</span>');
      }
    });
    assert.ok((await page.evaluate(tickerStart)) >= 0, `${width} px: grown items still start inside the bar`);
  }
});
