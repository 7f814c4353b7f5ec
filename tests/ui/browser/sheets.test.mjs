// The match sheets and the home badge in headless Chromium against a stand-in bridge.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import {
  browserSuite, startServer, openPage, fixture, setReply, emit, release, callsOf, waitCalls, settle, until, count,
} from './harness.mjs';

const suite = browserSuite();

const SHAPES = { vertical: { width: 280, height: 507 }, horizontal: { width: 780, height: 263 } };

const overlaySettings = (local, opponent = local) => ({
  local: { mode: local, vertical: { width: null, x: null, y: null }, horizontal: { width: null, x: null, y: null } },
  opponent: { mode: opponent, vertical: { width: null, x: null, y: null }, horizontal: { width: null, x: null, y: null } },
  prefsPath: null, minWidth: 160, maxWidth: 620, horizontalMinWidth: 373, horizontalMaxWidth: 1447,
});

// Opens a sheet. config: side, mode (the stored mode), dpr, viewport, replies.
async function openSheet(config = {}) {
  const side = config.side ?? 'local';
  const mode = config.mode ?? 'horizontal';
  const result = await openPage(suite.browser, suite.server.origin, {
    label: `overlay-${side}`,
    viewport: config.viewport ?? SHAPES[mode],
    deviceScaleFactor: config.dpr ?? 1,
    replies: {
      fit_overlay: { value: null },
      get_overlay_settings: { value: overlaySettings(mode) },
      set_overlay_mode: { value: overlaySettings(mode === 'vertical' ? 'horizontal' : 'vertical') },
      set_overlay_collapsed: { value: null },
      set_overlay_hit_region: { value: null },
      ...(config.replies ?? {}),
    },
  });
  suite.opened.push(result.context);
  if (config.wait !== false) {
    await result.page.waitForSelector(`main.ov[data-mode="${mode}"]`);
    await settle(result.page);
  }
  return result;
}

const lastHitRegion = async (page) => (await callsOf(page, 'set_overlay_hit_region')).at(-1)?.args;
const gapRect = (page) => page.evaluate(() => {
  const r = document.querySelector('[data-ov-gap]').getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
});

test('the reported gap is the gap element, at both layouts and two pixel ratios', async () => {
  for (const mode of ['vertical', 'horizontal']) {
    for (const dpr of [1, 1.5]) {
      for (const side of ['local', 'opponent']) {
        const label = `${side} ${mode} at ${dpr}`;
        const { page, errors } = await openSheet({ side, mode, dpr });
        await until(page, () => window.__qmStandin.count('set_overlay_hit_region') > 0);
        const rect = await gapRect(page);
        assert.ok(rect.width > 20 && rect.height > 20, label);
        assert.deepEqual(await lastHitRegion(page), { ...rect, dpr, suspend: false }, label);
        // The gap is transparent: nothing of the sheet paints there.
        const painted = await page.evaluate(([x, y]) => document.elementsFromPoint(x, y)
          .filter((el) => el !== document.documentElement && el !== document.body && getComputedStyle(el).backgroundColor !== 'rgba(0, 0, 0, 0)')
          .map((el) => el.className), [rect.x + rect.width / 2, rect.y + rect.height / 2]);
        assert.deepEqual(painted, [], label);
        assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
        // The unit follows the window's width.
        assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ov-u')), '1', label);
        assert.deepEqual(errors, [], label);
      }
    }
  }
  // In the vertical shape the gap sits beside the hero above the title row; in the wide one below the hero.
  const { page } = await openSheet({ mode: 'vertical', viewport: { width: 560, height: 1014 } });
  await until(page, () => window.__qmStandin.count('set_overlay_hit_region') > 0);
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ov-u')), '2');
  const rect = await gapRect(page);
  assert.deepEqual(await lastHitRegion(page), { ...rect, dpr: 1, suspend: false });
  const hero = await page.evaluate(() => document.querySelector('.ov-hero').getBoundingClientRect().toJSON());
  assert.ok(Math.abs(rect.x - hero.right) < 1 && Math.abs(rect.height + 38 - hero.height) < 1.5, JSON.stringify([rect, hero]));
});

test('a shown hover card suspends the hole, and hiding it restores it', async () => {
  const { page } = await openSheet({ mode: 'vertical' });
  const rect = await gapRect(page);
  await page.hover('.ov-grid [data-card-key="ashfang_std"]');
  await until(page, () => !document.querySelector('.card-hover').hidden);
  await settle(page);
  assert.deepEqual(await lastHitRegion(page), { ...rect, dpr: 1, suspend: true });
  await page.mouse.move(rect.x + 5, rect.y + 5);
  await until(page, () => document.querySelector('.card-hover').hidden);
  await settle(page);
  assert.deepEqual(await lastHitRegion(page), { ...rect, dpr: 1, suspend: false });
});

test('collapse draws the restore button before asking the host; restore redraws only after it', async () => {
  const { page, errors } = await openSheet({
    side: 'opponent', mode: 'vertical', dpr: 2, replies: { set_overlay_collapsed: { defer: true } },
  });
  const before = (await page.evaluate(() => window.__qmStandin.calls.length));
  await page.keyboard.press('Escape');
  await waitCalls(page, 'set_overlay_collapsed', 1);
  const calls = (await page.evaluate(() => window.__qmStandin.calls)).slice(before)
    .filter((c) => c.cmd === 'set_overlay_hit_region' || c.cmd === 'set_overlay_collapsed');
  assert.deepEqual(calls, [
    { cmd: 'set_overlay_hit_region', args: { x: 0, y: 0, width: 0, height: 0, dpr: 2, suspend: false } },
    { cmd: 'set_overlay_collapsed', args: { collapsed: true, dpr: 2 } },
  ]);
  assert.equal(await page.locator('#app > .ov-restore').count(), 1);
  // A second collapse does nothing.
  await page.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
  await release(page, 'set_overlay_collapsed', { value: null });
  await settle(page);

  // A refused restore leaves the restore button up.
  await page.click('.ov-restore');
  await waitCalls(page, 'set_overlay_collapsed', 2);
  assert.deepEqual((await callsOf(page, 'set_overlay_collapsed'))[1].args, { collapsed: false, dpr: 2 });
  assert.equal(await page.locator('.ov-restore').count(), 1, 'still collapsed while the host works');
  await release(page, 'set_overlay_collapsed', { error: 'no' });
  await settle(page);
  assert.equal(await page.locator('.ov-restore').count(), 1, 'a refused restore stays collapsed');

  // Escape restores once the host has done it.
  await page.keyboard.press('Escape');
  await waitCalls(page, 'set_overlay_collapsed', 3);
  assert.equal(await page.locator('.ov-restore').count(), 1);
  await release(page, 'set_overlay_collapsed', { value: null });
  await page.waitForSelector('main.ov');
  await settle(page);
  assert.equal(await count(page, 'set_overlay_collapsed'), 3);
  const rect = await gapRect(page);
  assert.deepEqual(await lastHitRegion(page), { ...rect, dpr: 2, suspend: false });
  assert.deepEqual(errors, []);
});

test('the layout button switches the mode through the host, then fits the sheet', async () => {
  const { page } = await openSheet({ mode: 'horizontal' });
  await waitCalls(page, 'fit_overlay', 1);
  await page.click('.ov-h-mode');
  await page.waitForSelector('main.ov[data-mode="vertical"]');
  await waitCalls(page, 'fit_overlay', 2);
  assert.deepEqual((await callsOf(page, 'set_overlay_mode'))[0].args, { side: 'local', mode: 'vertical' });
  // The unit follows the new design width at the same window width (780 / 280).
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ov-u')), String(780 / 280));

  // A refused switch changes nothing.
  await setReply(page, 'set_overlay_mode', { error: 'Unknown overlay side: local' });
  await page.click('.ov-mode');
  await waitCalls(page, 'set_overlay_mode', 2);
  assert.equal(await page.locator('main.ov[data-mode="vertical"]').count(), 1);
  assert.equal(await count(page, 'fit_overlay'), 2);

  // overlay-layout reads the settings again and takes the stored mode.
  await setReply(page, 'get_overlay_settings', { value: overlaySettings('horizontal') });
  const asked = await count(page, 'get_overlay_settings');
  await emit(page, 'overlay-layout');
  await page.waitForSelector('main.ov[data-mode="horizontal"]');
  assert.equal(await count(page, 'get_overlay_settings'), asked + 1);
});

test('a stored mode taken at start, and the mode re-checked on resize', async () => {
  const { page } = await openSheet({ side: 'opponent', mode: 'vertical' });
  await setReply(page, 'get_overlay_settings', { value: overlaySettings('vertical', 'horizontal') });
  await page.setViewportSize(SHAPES.horizontal);
  await page.waitForSelector('main.ov.opponent[data-mode="horizontal"]');
  await settle(page);
  const rect = await gapRect(page);
  assert.deepEqual(await lastHitRegion(page), { ...rect, dpr: 1, suspend: false });
});

test('the wide bar reads hide, layout, hand, created, graveyard, decklist, title from the outer edge', async () => {
  for (const side of ['local', 'opponent']) {
    const { page } = await openSheet({ side, mode: 'horizontal' });
    const order = await page.evaluate((s) => {
      const parts = [...document.querySelectorAll('.ov-h-bar .ov-hide, .ov-h-bar .ov-mode, .ov-h-bar .zone-tab, .ov-h-bar .ov-title')];
      const edge = (el) => {
        const r = el.getBoundingClientRect();
        return s === 'local' ? r.left : window.innerWidth - r.right;
      };
      return parts.sort((a, b) => edge(a) - edge(b)).map((el) => el.getAttribute('data-tab') ?? el.classList[0]);
    }, side);
    assert.deepEqual(order, ['ov-hide', 'ov-mode', 'hand', 'created', 'graveyard', 'decklist', 'ov-title'], side);
    // The hero stands at the inner edge, next to the gap below it.
    const [hero, gap] = await page.evaluate(() => ['.ov-h-hero', '.ov-h-gap'].map((s) => document.querySelector(s).getBoundingClientRect().toJSON()));
    assert.equal(hero.left, gap.left, side);
    assert.ok(Math.abs(side === 'local' ? hero.right - 780 : hero.left) < 0.5, side);
  }
});

test('a pending match with a hidden opponent draws its loading deck of hidden cards', async () => {
  for (const mode of ['vertical', 'horizontal']) {
    const { page, errors } = await openSheet({ side: 'opponent', mode, replies: { read_live: { value: fixture('pending-status.json') } } });
    await page.waitForSelector('main.ov.is-loading[data-loading="true"]');
    assert.equal(await page.textContent('[data-tab="decklist"] .tab-count'), '25', mode);
    assert.equal(await page.locator('.ov-face.ov-unknown').count(), 11, mode);
    assert.equal(await page.locator('.ov-unknown [data-card-key], .ov-unknown[data-card-key]').count(), 0);
    assert.equal(await page.locator('.ov-mana').count(), 0, mode);
    assert.equal(await page.textContent('.ov-name'), 'Morgath the Hollow');
    // The unknown-card picture is loaded and fills its cell.
    await page.waitForFunction(() => [...document.querySelectorAll('.ov-unknown img')].every((img) => img.complete && img.naturalWidth > 0));
    const fill = await page.evaluate(() => {
      const cell = document.querySelector('.ov-unknown').getBoundingClientRect();
      const img = document.querySelector('.ov-unknown img').getBoundingClientRect();
      return [cell.width - img.width, cell.height - img.height];
    });
    assert.ok(fill.every((d) => Math.abs(d) < 3), JSON.stringify(fill));
    // The twelve cells fill the grid: a 3 × 4 grid without scrolling, or two rows of six.
    const grid = mode === 'vertical' ? '.ov-grid' : '.ov-h-cards';
    assert.ok(await page.evaluate((g) => document.querySelector(g).classList.contains('is-decklist'), grid));
    assert.ok(await page.evaluate((g) => { const el = document.querySelector(g); return el.scrollHeight <= el.clientHeight && el.scrollWidth <= el.clientWidth; }, grid));
    // Clicking a zone tab keeps the deck while loading.
    await page.click('[data-tab="hand"]');
    await settle(page);
    assert.equal(await page.locator('.ov-face.ov-unknown').count(), 11);
    assert.deepEqual(errors, [], mode);
  }
  const { page } = await openSheet({ side: 'local', mode: 'vertical', replies: { read_live: { value: fixture('pending-status.json') } } });
  await page.waitForSelector('main.ov.is-loading');
  assert.equal(await page.textContent('.ov-name'), 'Emberline Aggro');
  assert.equal(await page.textContent('[data-tab="decklist"] .tab-count'), '4');
});

test('dragging starts from the title, never from a button or a collapsed sheet', async () => {
  const { page } = await openSheet({ mode: 'vertical' });
  const drags = () => page.evaluate(() => window.__qmStandin.dragCalls);
  await page.locator('.ov-name').dispatchEvent('pointerdown', { button: 0 });
  await settle(page);
  assert.equal(await drags(), 1);
  await page.locator('.ov-hide').dispatchEvent('pointerdown', { button: 0 });
  await page.locator('.ov-grid').dispatchEvent('pointerdown', { button: 0 });
  await settle(page);
  assert.equal(await drags(), 1);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.ov-restore');
  await page.locator('.ov-restore').dispatchEvent('pointerdown', { button: 0 });
  await settle(page);
  assert.equal(await drags(), 1);
});

test('the wheel turns the wide card strip sideways when it overflows', async () => {
  const status = fixture('match-status.json');
  const local = status.state.players.find((p) => p.isLocal === true);
  for (let i = 0; i < 14; i += 1) local.decklist.push({ key: `extra_${i}`, name: `Extra ${i}`, copies: 1, role: 'Card' });
  const { page } = await openSheet({ mode: 'horizontal', replies: { read_live: { value: status } } });
  const strip = page.locator('.ov-h-cards');
  assert.ok(await strip.evaluate((el) => el.scrollWidth > el.clientWidth));
  await strip.hover();
  await page.mouse.wheel(0, 150);
  await until(page, () => document.querySelector('.ov-h-cards').scrollLeft > 0);
  assert.equal(await page.evaluate(() => window.scrollY), 0);
});

test('a sheet draws nothing for a state rewritten with the same bytes and draws a changed one', async () => {
  const { page, errors } = await openSheet({ side: 'local', mode: 'vertical' });
  await page.evaluate(() => {
    window.__writes = 0;
    new MutationObserver((m) => { window.__writes += m.length; })
      .observe(document.getElementById('app'), { childList: true, subtree: true, characterData: true, attributes: true });
  });
  const rewritten = fixture('match-status.json');
  rewritten.stateModifiedMs += 2000;
  await setReply(page, 'read_live', { value: rewritten });
  const calls = await count(page, 'read_live');
  const held = await page.evaluate(() => window.__qmStandin.heldReplies);
  await emit(page);
  await waitCalls(page, 'read_live', calls + 1);
  assert.ok(await page.evaluate(() => window.__qmStandin.heldReplies) > held, 'the state was left out of the reply');
  assert.equal(await page.evaluate(() => window.__writes), 0, 'nothing is drawn again');

  const changed = fixture('match-status.json');
  const local = changed.state.players.find((p) => p.isLocal === true);
  local.decklist.push({ key: 'extra_card', name: 'Extra Card', copies: 1, role: 'Card' });
  await setReply(page, 'read_live', { value: changed });
  await emit(page);
  await waitCalls(page, 'read_live', calls + 2);
  assert.ok(await page.evaluate(() => window.__writes) > 0);
  assert.equal(await page.locator('[data-card-key="extra_card"]').count() > 0, true, 'the changed state is drawn');
  assert.deepEqual(errors, []);
});

test('no right-click menu on a sheet or on the badge', async () => {
  const probe = () => {
    const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
    (document.querySelector('.ov-title, .home-block') ?? document.body).dispatchEvent(ev);
    return ev.defaultPrevented;
  };
  const { page } = await openSheet({ mode: 'vertical' });
  assert.equal(await page.evaluate(probe), true);
  const badge = await openPage(suite.browser, suite.server.origin, { path: '/minimal.html', viewport: { width: 283, height: 58 } });
  suite.opened.push(badge.context);
  await badge.page.waitForSelector('svg.home-block');
  assert.equal(await badge.page.evaluate(probe), true);
});

// RGBA pixels of a PNG screenshot (8-bit, colour type 6, not interlaced).
function decodePng(buf) {
  let at = 8;
  let width = 0;
  let height = 0;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.equal(data[8], 8);
      assert.equal(data[9], 6);
    }
    if (type === 'IDAT') idat.push(data);
    at += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x += 1) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= 4 ? out[y * stride + x - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
      let p;
      if (filter === 0) p = 0;
      else if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else {
        const q = a + b - c;
        const pa = Math.abs(q - a);
        const pb = Math.abs(q - b);
        const pc = Math.abs(q - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = (v + p) & 255;
    }
  }
  return { width, height, at: (x, y) => [...out.subarray(y * stride + x * 4, y * stride + x * 4 + 4)] };
}

test('the badge draws the plate with its cut corner and the wordmark, scaled to the window', async () => {
  const { page, context, errors } = await openPage(suite.browser, suite.server.origin, { path: '/minimal.html', viewport: { width: 566, height: 116 } });
  suite.opened.push(context);
  await page.waitForSelector('svg.home-block');
  await page.evaluate(() => document.fonts.ready);
  assert.equal(await page.title(), 'Corvane Deck Tracker — Home');
  const info = await page.evaluate(() => {
    const svg = document.querySelector('svg.home-block');
    const text = svg.querySelector('text');
    return {
      role: svg.getAttribute('role'),
      label: svg.getAttribute('aria-label'),
      path: svg.querySelector('path').getAttribute('d'),
      box: svg.getBoundingClientRect().toJSON(),
      scale: svg.getScreenCTM().a,
      size: getComputedStyle(text).fontSize,
      family: getComputedStyle(text).fontFamily,
      word: text.textContent,
      fontLoaded: document.fonts.check('700 19px Montserrat'),
      root: getComputedStyle(document.documentElement).backgroundColor,
    };
  });
  assert.equal(info.role, 'img');
  assert.equal(info.label, 'Quillmark');
  assert.equal(info.path, 'M 0 0 H 283 V 38 L 263 58 H 0 Z');
  assert.deepEqual([info.box.x, info.box.y, info.box.width, info.box.height], [0, 0, 566, 116]);
  assert.equal(info.scale * parseFloat(info.size), 38, 'the wordmark is drawn at size 38');
  assert.equal(info.word, 'Quillmark');
  assert.ok(info.family.startsWith('Montserrat'));
  assert.ok(info.fontLoaded, 'Montserrat Bold is served');
  assert.equal(info.root, 'rgba(0, 0, 0, 0)');

  const png = decodePng(await page.screenshot({ omitBackground: true }));
  const plate = [0x37, 0x1a, 0x64, 255];
  assert.deepEqual(png.at(4, 4), plate);
  assert.deepEqual(png.at(560, 70), plate, 'above the cut');
  assert.deepEqual(png.at(500, 110), plate, 'left of the cut');
  assert.equal(png.at(563, 113)[3], 0, 'the cut corner is transparent');
  assert.equal(png.at(545, 105)[3], 0, 'beyond the diagonal');
  // White wordmark pixels lie on the centre line.
  let white = 0;
  for (let x = 150; x < 420; x += 1) if (png.at(x, 58)[0] > 240 && png.at(x, 58)[3] === 255) white += 1;
  assert.ok(white > 20, `${white} white pixels across the wordmark`);
  assert.deepEqual(errors, []);

  // Other proportions: centred, uniformly scaled, transparent margins.
  await page.setViewportSize({ width: 600, height: 58 });
  const wide = decodePng(await page.screenshot({ omitBackground: true }));
  assert.equal(wide.at(100, 30)[3], 0, 'left margin');
  assert.deepEqual(wide.at(170, 30), plate);
  assert.equal(wide.at(500, 30)[3], 0, 'right margin');
});

test('a badge page without its element draws nothing and raises no error', async () => {
  const { page, context, errors } = await openPage(suite.browser, suite.server.origin, { path: '/minimal.html', viewport: { width: 283, height: 58 } });
  suite.opened.push(context);
  await page.waitForSelector('svg.home-block');
  await page.evaluate(async () => {
    document.getElementById('minimal').remove();
    const { renderBadge } = await import('/assets/minimal-BTnaYjBU.js');
    renderBadge();
  });
  assert.equal(await page.locator('svg.home-block').count(), 0);
  assert.deepEqual(errors, []);
  assert.equal(await page.evaluate(() => window.__qmStandin.calls.length), 0, 'the badge calls nothing');
});

test("with the shell's own page modules: one drag request, the layout event, the hole", async () => {
  const realServer = await startServer({ realBridge: true });
  try {
    const result = await openPage(suite.browser, realServer.origin, {
      realBridge: true,
      label: 'overlay-opponent',
      viewport: SHAPES.vertical,
      replies: {
        fit_overlay: { value: null },
        get_overlay_settings: { value: overlaySettings('vertical') },
        set_overlay_hit_region: { value: null },
        set_overlay_collapsed: { value: null },
        'shell:window.start_dragging': { value: null },
        card_art: { value: {} },
      },
    });
    suite.opened.push(result.context);
    const { page, errors } = result;
    await page.waitForSelector('main.ov.opponent[data-mode="vertical"]');
    await settle(page);
    assert.deepEqual((await page.evaluate(() => window.__qmStandin.hostListens)).sort(), ['overlay-layout', 'sessions-changed']);
    const rect = await gapRect(page);
    assert.deepEqual(await lastHitRegion(page), { ...rect, dpr: 1, suspend: false });
    await page.mouse.move(rect.x + rect.width + 20, 10);
    const title = await page.locator('.ov-name').boundingBox();
    await page.mouse.move(title.x + 10, title.y + title.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await waitCalls(page, 'shell:window.start_dragging', 1);
    assert.equal(await count(page, 'shell:window.start_dragging'), 1, 'the window is asked to move once per press');
    await setReply(page, 'get_overlay_settings', { value: overlaySettings('vertical', 'horizontal') });
    await emit(page, 'overlay-layout');
    await page.waitForSelector('main.ov.opponent[data-mode="horizontal"]');
    assert.deepEqual(errors, []);
  } finally {
    await realServer.close();
  }
});

// The loading match that the demo fixture generator writes, when the build made it.
test('the demo loading match from the fixture generator', { skip: !process.env.QM_MAKE_FIXTURE && 'QM_MAKE_FIXTURE is not set' }, async () => {
  const { execFileSync } = await import('node:child_process');
  const { mkdtempSync, readFileSync, rmSync } = await import('node:fs');
  const os = await import('node:os');
  const path = await import('node:path');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'qm-sheets-demo-'));
  try {
    execFileSync(process.env.QM_MAKE_FIXTURE, ['--in-progress', '--loading', dir]);
    const root = path.join(dir, 'sessions');
    const session = readFileSync(path.join(root, 'current'), 'utf8').trim();
    const statePath = path.join(root, session, 'state.json');
    const pending = JSON.parse(readFileSync(path.join(root, 'pending.json'), 'utf8'));
    const status = {
      sessionsRoot: root, session, sessionSource: 'current', sessionDir: path.join(root, session), statePath,
      stateModifiedMs: Date.now(), stateSize: 1, state: JSON.parse(readFileSync(statePath, 'utf8')), pending,
      art: { dir: path.join(dir, 'cardart'), version: 'demo' }, hideOpponent: true, error: null,
    };
    const replies = { read_live: { value: status }, card_art: { artDir: path.join(dir, 'cardart') } };
    const me = pending.players.find((p) => p.isLocal === true);
    const them = pending.players.find((p) => p.isLocal === false);
    for (const side of ['local', 'opponent']) {
      const { page, errors } = await openSheet({ side, mode: 'vertical', replies, wait: false });
      await page.waitForSelector('main.ov.is-loading');
      const player = side === 'local' ? me : them;
      const cards = side === 'local' ? player.decklist.reduce((n, e) => n + e.copies, 0) : player.deckSize;
      assert.equal(await page.textContent('[data-tab="decklist"] .tab-count'), String(cards), side);
      if (side === 'local') {
        const text = await page.textContent('.ov-grid');
        for (const entry of me.decklist.filter((e) => e.role !== 'Commander')) assert.ok(text.includes(entry.name), entry.name);
        await page.waitForSelector('.ov-face.has-art');
      } else {
        assert.equal(await page.locator('.ov-face.ov-unknown').count(), 12);
        assert.equal(await page.locator('.ov-hero-empty').count(), 1);
      }
      if (process.env.QM_SCREENSHOT_DIR) {
        await page.screenshot({ path: path.join(process.env.QM_SCREENSHOT_DIR, `sheet-demo-${side}.png`) });
      }
      assert.deepEqual(errors, [], side);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
