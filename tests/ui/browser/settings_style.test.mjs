// The settings and install stylesheet's behavioural rules, read as computed styles
// on the real settings page.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { browserSuite, openPage, waitCalls, setReply } from './harness.mjs';
import { settingsReplies } from './settings_fixtures.mjs';

const suite = browserSuite();

async function open(width, replies = {}) {
  const result = await openPage(suite.browser, suite.server.origin, {
    label: 'settings', path: '/settings.html', viewport: { width, height: 800 },
    replies: { ...settingsReplies(), ...replies },
  });
  suite.opened.push(result.context);
  await waitCalls(result.page, 'advanced', 1);
  return result;
}

const MUTED = 'rgb(131, 148, 172)';
const LOCAL = 'rgb(70, 199, 162)';
const DANGER = 'rgb(255, 155, 155)';

test('dev-only sections show only under body.advanced', async () => {
  const { page } = await open(720, { advanced: { value: false } });
  const shown = () => page.$$eval('.dev-only', (els) => els.map((e) => getComputedStyle(e).display !== 'none'));
  assert.deepEqual(await shown(), [false, false, false, false]);
  await page.evaluate(() => document.body.classList.add('advanced'));
  assert.deepEqual(await shown(), [true, true, true, true]);
});

test('status colours follow data-kind and step ticks follow data-ok', async () => {
  const { page } = await open(720);
  const colours = await page.evaluate(() => {
    const p = document.getElementById('api-status');
    const out = {};
    for (const kind of ['idle', 'ok', 'error', null]) {
      if (kind === null) p.removeAttribute('data-kind');
      else p.dataset.kind = kind;
      out[kind ?? 'none'] = getComputedStyle(p).color;
    }
    return out;
  });
  assert.deepEqual(colours, { idle: MUTED, ok: LOCAL, error: DANGER, none: MUTED });
  const ticks = await page.evaluate(() => {
    const row = document.querySelector('#setup-steps li');
    const tick = row.querySelector('.tick');
    const out = {};
    for (const ok of ['yes', 'no', null]) {
      if (ok === null) row.removeAttribute('data-ok');
      else row.dataset.ok = ok;
      const after = getComputedStyle(tick, '::after');
      out[ok ?? 'none'] = {
        border: getComputedStyle(tick).borderTopColor,
        mark: after.content,
        markBorder: after.borderRightColor,
        dot: after.backgroundColor,
        markWidth: after.width,
      };
    }
    return out;
  });
  assert.equal(ticks.yes.border, LOCAL);
  assert.equal(ticks.yes.mark, '""');
  assert.equal(ticks.yes.markBorder, LOCAL);
  assert.equal(ticks.yes.markWidth, '4px');
  assert.equal(ticks.no.mark, '""');
  assert.equal(ticks.no.dot, MUTED);
  assert.equal(ticks.none.mark, 'none', 'a row without data-ok shows an empty circle');
  assert.notEqual(ticks.none.border, LOCAL);
});

test('at 560 px a fact stacks its term above its value; at 561 px the columns return', async () => {
  for (const [width, columns] of [[560, 1], [561, 2]]) {
    const { page } = await open(width);
    const layout = await page.$eval('.facts > div', (e) => {
      const [dt, dd] = e.children;
      return { columns: getComputedStyle(e).gridTemplateColumns.split(' ').length, stacked: dd.getBoundingClientRect().top > dt.getBoundingClientRect().top + 5 };
    });
    assert.equal(layout.columns, columns, `${width} px`);
    assert.equal(layout.stacked, columns === 1, `${width} px`);
    const padding = await page.$eval('#settings', (e) => getComputedStyle(e).padding);
    assert.equal(padding, width === 560 ? '14px 14px 22px' : '18px 20px 26px');
  }
});

test('the install bar shimmers only while busy', async () => {
  const result = await openPage(suite.browser, suite.server.origin, {
    label: 'install', path: '/install.html', viewport: { width: 420, height: 250 },
    replies: { setup_status: { value: { step: 'bepinex', busy: true, lastError: null } } },
  });
  suite.opened.push(result.context);
  const { page } = result;
  await page.waitForSelector('#install.is-busy');
  const busy = await page.$eval('#install-fill', (e) => [getComputedStyle(e).animationName, getComputedStyle(e).backgroundSize]);
  assert.deepEqual(busy, ['install-run', '200% 100%']);
  await setReply(page, 'setup_status', { value: { step: 'bepinex', busy: false, lastError: 'stopped' } });
  await page.waitForSelector('#install:not(.is-busy)');
  assert.equal(await page.$eval('#install-fill', (e) => getComputedStyle(e).animationName), 'none');
  assert.equal(await page.$eval('body', (e) => getComputedStyle(e).overflow), 'hidden');
});

// Where the browser tests keep their screenshots (the build's artifacts folder), or
// none.
const shots = process.env.QM_SCREENSHOT_DIR;
if (shots) mkdirSync(shots, { recursive: true });

test('each overlay row fits the window on one line, its captions level, from the minimum width up', async () => {
  // 600 px is the window's width when it is made, 420 px its minimum.
  for (const width of [420, 600, 720]) {
    const { page } = await open(width);
    const rows = await page.$$eval('#mode-local, #mode-opponent', (els) => els.map((select) => {
      const row = select.closest('.row');
      const card = row.closest('.card').getBoundingClientRect();
      const fields = [...row.children].map((f) => ({
        caption: f.querySelector(':scope > span').getBoundingClientRect(),
        control: f.querySelector('select, input').getBoundingClientRect(),
      }));
      return {
        captionTops: fields.map((f) => f.caption.top),
        controlTops: fields.map((f) => f.control.top),
        controlBottoms: fields.map((f) => f.control.bottom),
        right: Math.max(...fields.map((f) => f.control.right)),
        cardRight: card.right - 16,
      };
    }));
    assert.equal(rows.length, 2, 'one row per sheet');
    for (const [n, row] of rows.entries()) {
      const spread = (v) => Math.max(...v) - Math.min(...v);
      assert.ok(spread(row.captionTops) < 1, `${width} px, row ${n}: captions level (${row.captionTops})`);
      assert.ok(spread(row.controlTops) < 1, `${width} px, row ${n}: fields on one line (${row.controlTops})`);
      assert.ok(spread(row.controlBottoms) < 1, `${width} px, row ${n}: controls equally high (${row.controlBottoms})`);
      assert.ok(row.right <= row.cardRight + 0.5, `${width} px, row ${n}: inside its card (${row.right} > ${row.cardRight})`);
    }
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true,
      `${width} px: no sideways scrolling`);
    if (shots && width === 600) {
      await page.setViewportSize({ width: 600, height: 760 });
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: `${shots}/chromium-settings-600.png` });
    }
  }
});
