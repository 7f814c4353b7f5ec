// The viewer's layout as a player sees it, at the window's default size and at its
// minimum size: no tile name or caption broken inside a word, nothing on a tile
// face lying over another part of it, and the ticker's first item never cut at the
// bar's left edge. The match is the demo sessions folder of the fixture generator
// (a hidden opponent), when the build made it, else the page fixtures; each size is
// kept as a screenshot in QM_SCREENSHOT_DIR when it is set.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { browserSuite, openPage, fixture, settle } from './harness.mjs';

const suite = browserSuite();
const shots = process.env.QM_SCREENSHOT_DIR;
if (shots) mkdirSync(shots, { recursive: true });

// The viewer window's size when it is made, and its minimum size.
const SIZES = [
  { name: 'default', viewport: { width: 1200, height: 780 } },
  { name: 'minimum', viewport: { width: 640, height: 560 } },
];

// The card records of a card cache, as `load_carddb` gives them (the fields a tile
// face reads).
function cacheRecords(cache) {
  const read = (dir) => readdirSync(path.join(cache, dir)).sort()
    .map((f) => JSON.parse(readFileSync(path.join(cache, dir, f), 'utf8')));
  const bases = new Map(read('CardBaseData').map((b) => [b.Key, b]));
  return read('CardVariantData').map((v) => {
    const b = bases.get(v.BaseKey);
    return {
      key: `${v.BaseKey}_${v.VariantSuffix}`,
      name: v.Name === 'Inherit' ? b.Name : v.Name,
      type: b.Type, rarity: b.Rarity, mana: b.ManaCost, power: b.Power, health: b.Health,
    };
  });
}

// The demo match with its card data and pictures, or the page fixtures.
function matchReplies(dir) {
  if (!process.env.QM_MAKE_FIXTURE) {
    return { replies: {}, source: 'the page fixtures' };
  }
  execFileSync(process.env.QM_MAKE_FIXTURE, [dir]);
  const root = path.join(dir, 'sessions');
  const session = readFileSync(path.join(root, 'current'), 'utf8').trim();
  const statePath = path.join(root, session, 'state.json');
  const cards = cacheRecords(path.join(dir, 'carddb'));
  return {
    source: 'the demo',
    replies: {
      read_live: {
        value: {
          sessionsRoot: root, session, sessionSource: 'current', sessionDir: path.join(root, session), statePath,
          stateModifiedMs: statSync(statePath).mtimeMs, stateSize: statSync(statePath).size,
          state: JSON.parse(readFileSync(statePath, 'utf8')), pending: null,
          art: { dir: path.join(dir, 'cardart'), version: 'demo' }, hideOpponent: true, error: null,
        },
      },
      load_carddb: { value: { health: { ok: true, baseVersion: 1042, variantVersion: 1043, cards: cards.length }, cards } },
      card_art: { artDir: path.join(dir, 'cardart') },
    },
  };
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
      const { page, context, errors } = await openPage(suite.browser, suite.server.origin, { viewport: size.viewport, replies });
      suite.opened.push(context);
      await page.waitForSelector('.board .card-face');
      await page.evaluate(() => document.fonts.ready);
      await settle(page);
      const faults = [];
      let faces = 0;
      for (const zone of ['decklist', 'graveyard', 'created', 'hand']) {
        for (const side of ['local', 'opponent']) await page.click(`.panel.${side} [data-tab="${zone}"]`);
        await settle(page);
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

test('a word too wide for its tile is shortened with an ellipsis, the whole name in the tooltip', async () => {
  const status = fixture('match-status.json');
  const db = fixture('carddb.json');
  const long = 'Pebblebrookwarden Saltmarshstrider';
  const target = db.cards.find((c) => c.key === 'ember_sentinel_std') ?? db.cards[0];
  target.name = long;
  const { page, context } = await openPage(suite.browser, suite.server.origin, {
    viewport: SIZES[0].viewport, replies: { read_live: { value: status }, load_carddb: { value: db } },
  });
  suite.opened.push(context);
  await page.waitForSelector(`.board [data-card-key="${target.key}"] .cf-name`);
  await page.evaluate(() => document.fonts.ready);
  const name = await page.$eval(`.board [data-card-key="${target.key}"] .cf-name`, (el) => ({
    title: el.title,
    words: [...el.querySelectorAll('.w')].map((w) => ({
      text: w.textContent, cut: w.scrollWidth > w.clientWidth, overflow: getComputedStyle(w).textOverflow,
      inside: w.getBoundingClientRect().right <= el.getBoundingClientRect().right + 0.5,
    })),
  }));
  assert.equal(name.title, long);
  assert.deepEqual(name.words.map((w) => w.text), long.split(' '));
  for (const w of name.words) {
    assert.equal(w.cut, true, `${w.text} is wider than the tile`);
    assert.equal(w.overflow, 'ellipsis');
    assert.equal(w.inside, true, `${w.text} stays inside the name band`);
  }
  assert.deepEqual(await page.evaluate(layoutFaults), []);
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
