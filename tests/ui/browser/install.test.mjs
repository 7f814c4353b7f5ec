// The install page in headless Chromium against the stand-in bridge.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, openPage, count, setReply, release, waitCalls, settle } from './harness.mjs';
import { setupStatus } from './settings_fixtures.mjs';

const suite = browserSuite();

async function open(config = {}) {
  const result = await openPage(suite.browser, suite.server.origin, {
    label: 'install', path: '/install.html', clock: Date.UTC(2026, 11, 15, 5, 0, 0),
    viewport: { width: 420, height: 250 },
    ...config,
    replies: { setup_status: { value: setupStatus() }, setup_run: { value: null }, ...(config.replies ?? {}) },
  });
  suite.opened.push(result.context);
  return result;
}

function shown(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const bar = $('install-bar');
    return {
      line: $('install-line').textContent,
      hint: $('install-hint').hidden ? null : $('install-hint').textContent,
      fill: parseFloat($('install-fill').style.width || '0'),
      now: bar.getAttribute('aria-valuenow'),
      busy: $('install').classList.contains('is-busy'),
      ok: !$('install-ok').hidden,
      retry: !$('install-retry').hidden,
    };
  });
}

const STARTING = { line: 'Starting…', hint: 'This can take a few minutes.' };

test('the page follows each setup status', async () => {
  const cases = [
    { name: 'the first step, busy', status: { step: 'game', busy: true },
      want: { line: 'Step 1 of 5', hint: 'This can take a few minutes.', fill: 0, now: '0', busy: true, ok: false, retry: false } },
    { name: 'fetching BepInEx', status: { step: 'bepinex', busy: true },
      want: { line: 'Step 2 of 5', hint: 'This can take a few minutes.', fill: 20, now: '1', busy: true, ok: false, retry: false } },
    { name: 'ready while the run checks the plugin', status: { step: 'ready', busy: true },
      want: { line: 'Step 5 of 5', hint: 'This can take a few minutes.', fill: 100, now: '5', busy: true, ok: false, retry: false } },
    { name: 'an unknown step', status: { step: 'somewhere', busy: true },
      want: { line: 'Step 1 of 5', hint: 'This can take a few minutes.', fill: 0, now: '0', busy: true, ok: false, retry: false } },
    { name: 'stopped', status: { step: 'interop', busy: false, lastError: 'The game did not start.' },
      want: { line: 'Setup stopped', hint: 'Open Settings from the tray for details.', fill: 60, now: '3', busy: false, ok: false, retry: true } },
    { name: 'stopped while still busy', status: { step: 'plugin', busy: true, lastError: 'x' },
      want: { line: 'Setup stopped', hint: 'Open Settings from the tray for details.', fill: 80, now: '4', busy: false, ok: false, retry: false } },
    { name: 'ready', status: { step: 'ready', busy: false },
      want: { line: 'Ready', hint: null, fill: 100, now: '5', busy: false, ok: true, retry: false } },
    { name: 'idle and not ready keeps the texts', status: { step: 'config', busy: false },
      want: { line: 'Ready', hint: null, fill: 40, now: '2', busy: false, ok: false, retry: false } },
  ];
  const { page, errors } = await open({ replies: { setup_status: { defer: true } } });
  await waitCalls(page, 'setup_status', 1);
  const first = await shown(page);
  assert.deepEqual({ line: first.line, hint: first.hint }, STARTING, 'before the first reply');
  assert.deepEqual([first.fill, first.ok, first.retry], [0, false, false]);
  for (const c of cases) {
    await setReply(page, 'setup_status', { value: setupStatus(c.status) });
    await page.clock.runFor(700);
    await settle(page);
    assert.deepEqual(await shown(page), c.want, c.name);
  }
  assert.deepEqual(errors, []);
});

test('an idle, unfinished setup keeps "Starting…"; × and OK hide the window', async () => {
  const { page } = await open({ replies: { setup_status: { value: setupStatus({ step: 'plugin', busy: false }) } } });
  await waitCalls(page, 'setup_status', 1);
  const s = await shown(page);
  assert.deepEqual({ line: s.line, hint: s.hint, ok: s.ok, retry: s.retry }, { ...STARTING, ok: false, retry: false });
  assert.equal(await page.getAttribute('#install-close', 'aria-label'), 'Close');
  assert.equal(await page.textContent('#install-close'), '×');
  assert.equal(await page.getAttribute('#install-head', 'data-drag-region'), '');
  await page.click('#install-close');
  await setReply(page, 'setup_status', { value: setupStatus({ step: 'ready', busy: false }) });
  await page.clock.runFor(700);
  await settle(page);
  await page.click('#install-ok');
  assert.equal(await page.evaluate(() => window.__qmStandin.hideCalls), 2);
  assert.equal(await page.evaluate(() => {
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    return document.body.dispatchEvent(e);
  }), true, 'the web view\'s own menu stays available here');
});

test('Retry starts a run, ignores a refusal and polls once', async () => {
  const { page } = await open({
    replies: { setup_status: { value: setupStatus({ lastError: 'The game did not start.' }) }, setup_run: { defer: true } },
  });
  await waitCalls(page, 'setup_status', 1);
  assert.equal((await shown(page)).retry, true);
  await page.click('#install-retry');
  await waitCalls(page, 'setup_run', 1);
  assert.equal(await page.$eval('#install-retry', (b) => b.disabled), true);
  const polls = await count(page, 'setup_status');
  await setReply(page, 'setup_status', { value: setupStatus({ step: 'bepinex', busy: true }) });
  await release(page, 'setup_run', { error: 'Setup is already running.' });
  await waitCalls(page, 'setup_status', polls + 1);
  assert.equal(await count(page, 'setup_status'), polls + 1);
  assert.equal(await page.$eval('#install-retry', (b) => b.disabled), false);
  const s = await shown(page);
  assert.deepEqual([s.line, s.retry], ['Step 2 of 5', false]);
});

test('polls run every 700 ms, on focus, only while visible; a failing poll changes nothing', async () => {
  const { page } = await open({ replies: { setup_status: { value: setupStatus({ step: 'bepinex', busy: true }) } } });
  await waitCalls(page, 'setup_status', 1);
  await page.clock.runFor(2100);
  assert.equal(await count(page, 'setup_status'), 4);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal(await count(page, 'setup_status'), 5);
  await setReply(page, 'setup_status', { error: 'Command setup_status not found' });
  await page.clock.runFor(700);
  await settle(page);
  assert.equal((await shown(page)).line, 'Step 2 of 5');
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  });
  await page.clock.runFor(7000);
  assert.equal(await count(page, 'setup_status'), 6);
});
