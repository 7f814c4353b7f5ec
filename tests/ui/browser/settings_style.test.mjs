// The settings and install stylesheet's behavioural rules, read as computed styles
// on the real settings page.

import { test } from 'node:test';
import assert from 'node:assert/strict';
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
