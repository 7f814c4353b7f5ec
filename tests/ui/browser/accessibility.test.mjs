// The pages as a keyboard and screen-reader user meets them: axe-core finds no
// serious or critical fault on any page at a wide and a narrow window, every card
// and scrolling pane is reached by the keyboard and shows its hover card on focus,
// a card shows one popup at a time, and its count badge reads over any picture.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  browserSuite, openPage, settle, until, demoReplies, axeFindings, fixture, textContrast,
} from './harness.mjs';
import { settingsReplies, setupStatus } from './settings_fixtures.mjs';

const suite = browserSuite();
const dir = mkdtempSync(path.join(os.tmpdir(), 'qm-access-'));
process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
// The demo match when the build has its generator, else the page fixtures.
const match = demoReplies(dir) ?? {};

const overlaySettings = (mode) => ({
  local: { mode }, opponent: { mode }, prefsPath: null,
  minWidth: 160, maxWidth: 620, horizontalMinWidth: 373, horizontalMaxWidth: 1447,
});
const sheet = (side, mode) => ({
  label: `overlay-${side}`,
  replies: {
    ...match, fit_overlay: { value: null }, get_overlay_settings: { value: overlaySettings(mode) },
    set_overlay_hit_region: { value: null }, set_overlay_collapsed: { value: null },
  },
  ready: `main.ov[data-mode="${mode}"] .ov-face`,
  // The host keeps a sheet's window at its layout's shape.
  height: (w) => Math.round(w * (mode === 'vertical' ? 507 / 280 : 263 / 780)),
});

// Every page, with what it waits for and the height of its window at a width.
const PAGES = [
  ['viewer', { replies: match, ready: '.board .card-face', height: () => 800 }],
  ['vertical sheet', sheet('local', 'vertical')],
  ["opponent's vertical sheet", sheet('opponent', 'vertical')],
  ['horizontal sheet', sheet('local', 'horizontal')],
  ["opponent's horizontal sheet", sheet('opponent', 'horizontal')],
  ['settings', { label: 'settings', path: '/settings.html', replies: settingsReplies(), ready: '#settings .card', height: () => 800 }],
  ['install', {
    label: 'install', path: '/install.html', replies: { setup_status: { value: setupStatus({ busy: true }) } },
    ready: '#install.is-busy', height: () => 250,
  }],
  ['badge', { label: 'overlay-minimal', path: '/minimal.html', ready: '.home-block', height: (w) => Math.round(w * 58 / 283) }],
];

async function open(config, viewport) {
  const result = await openPage(suite.browser, suite.server.origin, { ...config, viewport });
  suite.opened.push(result.context);
  await result.page.waitForSelector(config.ready);
  await settle(result.page);
  return result;
}

test('axe-core finds no serious or critical fault on any page, wide or narrow', async () => {
  const found = [];
  for (const [name, config] of PAGES) {
    for (const width of [1280, 600]) {
      const { page, errors } = await open(config, { width, height: config.height(width) });
      for (const finding of await axeFindings(page)) found.push(`${name} at ${width} px: ${finding}`);
      assert.deepEqual(errors, [], name);
    }
  }
  assert.deepEqual(found, []);
});

// The element that has the focus, as a short description.
const focused = () => {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  return el.getAttribute('data-card-key') !== null ? `card ${el.closest('[data-scroll]')?.getAttribute('data-scroll')} ${el.getAttribute('data-card-key')}`
    : el.getAttribute('data-scroll') !== null ? `pane ${el.getAttribute('data-scroll')}`
      : `${el.tagName.toLowerCase()} ${el.getAttribute('aria-label') ?? el.textContent.trim()}`;
};

// What the hover card shows, and every tooltip that could open with it: a title
// on the card it shows or on anything inside that card.
const popups = () => {
  const card = document.querySelector('.card-hover');
  const shownKey = card.hidden ? null : card.querySelector('[data-card-key]')?.getAttribute('data-card-key');
  const source = document.querySelector('#app [aria-describedby="card-hover"]');
  const titles = source ? [source, ...source.querySelectorAll('*')].filter((el) => el.hasAttribute('title')).length : 0;
  return { shownKey, source: source?.getAttribute('data-card-key') ?? null, titles, notes: card.querySelector('.ch-notes')?.textContent ?? '' };
};

test('the keyboard reaches every card and pane of the viewer, each card showing its hover card', async () => {
  for (const zone of ['decklist', 'graveyard']) {
    const { page } = await open(PAGES[0][1], { width: 1200, height: 780 });
    for (const side of ['local', 'opponent']) await page.click(`.panel.${side} [data-tab="${zone}"]`);
    await page.evaluate(() => document.activeElement.blur());
    const expected = await page.evaluate(() => [
      ...[...document.querySelectorAll('#app [data-card-key]')]
        .map((el) => `card ${el.closest('[data-scroll]').getAttribute('data-scroll')} ${el.getAttribute('data-card-key')}`),
      ...[...document.querySelectorAll('#app .panel-body')].map((el) => `pane ${el.getAttribute('data-scroll')}`),
    ]);
    const reached = new Set();
    for (let i = 0; i < expected.length + 12; i += 1) {
      await page.keyboard.press('Tab');
      const now = await page.evaluate(focused);
      if (now) reached.add(now);
      if (now && now.startsWith('card ')) {
        const shown = await page.evaluate(popups);
        assert.equal(shown.shownKey, now.split(' ')[2], `${now}: its hover card shows`);
        assert.equal(shown.source, shown.shownKey, `${now}: described by its hover card`);
      }
    }
    assert.deepEqual(expected.filter((x) => !reached.has(x)), [], `${zone}: not reached by Tab`);
  }
});

test('a zone tab picked with the keyboard keeps the focus over the redraw', async () => {
  const { page } = await open(PAGES[0][1], { width: 1200, height: 780 });
  await page.focus('.panel.local [data-tab="graveyard"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.panel.local [data-tab="graveyard"][aria-selected="true"]');
  assert.equal(await page.evaluate(() => document.activeElement.matches('.panel.local [data-tab="graveyard"]')), true);
  await page.keyboard.press('Tab');
  assert.match(await page.evaluate(focused), /^button Created \d+$/, 'Tab goes on to the next tab');
});

test('a card shows one popup: its hover card, with the tooltips of its parts on it', async () => {
  const status = fixture('match-status.json');
  const viewer = { replies: { read_live: { value: status } }, ready: '.board .card-face' };
  const hero = sheet('opponent', 'vertical');
  // The fixture's graveyard card of two copies carries a count badge; the sheet's
  // hero of a won match a crown.
  status.state.result = { source: 'test', didAbort: false, players: [{ index: 0, didWin: true }, { index: 1, didWin: false }] };
  const cases = [
    ['viewer, count badge', viewer, { width: 1200, height: 780 }, '.panel.local [data-tab="graveyard"]', '.panel.local .card-face:has(.cf-count)', '.cf-count'],
    ['sheet, crown', { ...hero, replies: { ...hero.replies, read_live: { value: status }, load_carddb: { value: fixture('carddb.json') } } },
      { width: 280, height: 507 }, null, '.ov-face[data-crown]', '.of-crown'],
  ];
  for (const [what, config, viewport, tab, cardSel, partSel] of cases) {
    const { page } = await open(config, viewport);
    if (tab) await page.click(tab);
    const card = page.locator(cardSel).first();
    const key = await card.getAttribute('data-card-key');
    const title = await card.locator(partSel).getAttribute('title');
    assert.ok(title, `${what}: the part has its tooltip`);
    for (const how of ['hover', 'focus']) {
      if (how === 'hover') await card.locator(partSel).hover();
      else await card.focus();
      await until(page, () => document.querySelector('.card-hover.show') !== null);
      const { notes, ...shown } = await page.evaluate(popups);
      assert.deepEqual(shown, { shownKey: key, source: key, titles: 0 }, `${what} on ${how}`);
      assert.ok(notes.includes(title), `${what} on ${how}: the hover card says "${title}" (${notes})`);
      if (how === 'hover') await page.mouse.move(1, 1);
      else await page.evaluate(() => document.activeElement.blur());
      await until(page, () => document.querySelector('.card-hover').hidden);
      assert.equal(await card.locator(partSel).getAttribute('title'), title, `${what}: the tooltip is back after ${how}`);
    }
  }
});

// A white picture under a count badge, the worst a card picture can be.
const WHITE_ART = `url("data:image/svg+xml,${encodeURIComponent("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' height='4' fill='#fff'/></svg>")}")`;

test('a count badge reads at 4.5:1 over the lightest picture, in the viewer and in a sheet', async () => {
  const sheetConfig = sheet('local', 'vertical');
  const cases = [
    ['viewer', { replies: { read_live: { value: fixture('match-status.json') } }, ready: '.board .card-face' }, { width: 1200, height: 780 },
      '.panel.local [data-tab="graveyard"]', '.card-face.has-art:has(.cf-count)', '.cf-count'],
    ['sheet', { ...sheetConfig, replies: { ...sheetConfig.replies, read_live: { value: fixture('match-status.json') }, load_carddb: { value: fixture('carddb.json') } } },
      { width: 280, height: 507 }, null, '.ov-face.has-art:has(.of-count)', '.of-count'],
  ];
  for (const [what, config, viewport, tab, faceSel, badgeSel] of cases) {
    const { page } = await open(config, viewport);
    if (tab) await page.click(tab);
    await page.waitForSelector(faceSel);
    await page.$eval(faceSel, (el, art) => { el.style.setProperty('--card-art', art); el.id = 'badge-face'; }, WHITE_ART);
    const ratio = await textContrast(page, `#badge-face ${badgeSel}`);
    assert.ok(ratio >= 4.5, `${what}: the badge reads at ${ratio.toFixed(2)}:1`);
  }
});
