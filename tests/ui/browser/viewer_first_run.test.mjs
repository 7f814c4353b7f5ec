// The viewer's first run, before any match: when the setup status says the plugin is
// not in the game, the viewer says to install it first and where (Install plugin),
// and opens the settings window on request; once the plugin is in, it waits for a
// match as before. The platform the program names picks the no-folder hint.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, openPage, fixture, count, setReply, waitCalls, settle, until } from './harness.mjs';

const suite = browserSuite();

async function open(config) {
  const result = await openPage(suite.browser, suite.server.origin, { clock: Date.UTC(2026, 11, 15, 5, 0, 0), ...config });
  suite.opened.push(result.context);
  return result;
}

// read_live before the plugin ever wrote: no folder on disk yet.
const noMatch = () => ({
  ...fixture('match-status.json'), state: null, session: null, sessionDir: null,
  error: 'The sessions folder does not exist: /home/player/.local/share/Quillmark/sessions',
});
const setup = (over = {}) => ({ pluginInstalled: false, busy: false, step: 'bepinex', gameOk: true, ...over });
const notice = (page) => page.$eval('.notice', (n) => n.innerText.replace(/\s+/g, ' ').trim());

test('without the plugin the waiting view points to Install plugin first', async () => {
  const { page, errors } = await open({
    replies: { read_live: { value: noMatch() }, setup_status: { value: setup() }, open_settings: { value: null } },
  });
  await until(page, () => document.querySelector('[data-action="open-settings"]') !== null);
  const text = await notice(page);
  assert.match(text, /^Waiting for a match Install the tracker plugin first\. It is not in the game yet, so no match can be recorded\. Choose Install plugin in the tray menu, or in Settings under Plugin Repair\/Install\./);
  assert.match(text, /The sessions folder does not exist: \/home\/player/, 'the reason stays, after the way out');
  await page.click('[data-action="open-settings"]');
  await waitCalls(page, 'open_settings', 1);

  // The install runs: the view says so; once the plugin is in, it waits for a match.
  await setReply(page, 'setup_status', { value: setup({ busy: true }) });
  await page.clock.runFor(2000);
  await until(page, () => /being installed/.test(document.querySelector('.notice').textContent));
  await setReply(page, 'setup_status', { value: setup({ pluginInstalled: true, step: 'ready' }) });
  await page.clock.runFor(2000);
  await until(page, () => !/plugin/i.test(document.querySelector('.notice h1').nextElementSibling.textContent));
  assert.match(await notice(page), /^Waiting for a match The sessions folder does not exist: .* Start a match in the game; this window updates itself\.$/);
  assert.equal(await page.locator('[data-action="open-settings"]').count(), 0);

  // A match stops the setup reads.
  await setReply(page, 'read_live', { value: fixture('match-status.json') });
  await page.clock.runFor(2000);
  await page.waitForSelector('.board');
  const reads = await count(page, 'setup_status');
  await page.clock.runFor(6000);
  await settle(page);
  assert.equal(await count(page, 'setup_status'), reads, 'no setup reads while a match is shown');
  assert.deepEqual(errors, []);
});

test('a setup status that cannot be read leaves the plain waiting view', async () => {
  const { page } = await open({ replies: { read_live: { value: noMatch() }, setup_status: { error: 'Command setup_status not found' } } });
  await waitCalls(page, 'setup_status', 1);
  await page.waitForSelector('.notice');
  assert.match(await notice(page), /^Waiting for a match The sessions folder does not exist/);
});

test('the no-folder hint names the platform\'s own data folder', async () => {
  const rows = [['windows', '%LOCALAPPDATA%\\Quillmark\\sessions'], ['linux', '~/.local/share/Quillmark/sessions']];
  for (const [platform, home] of rows) {
    const { page } = await open({
      facts: { site: 'https://sync.quillmark.test', platform },
      replies: { get_settings: { value: { ...fixture('settings.json'), sessionsRoot: null, detected: null } } },
    });
    await page.waitForSelector('.notice code');
    assert.equal(await page.textContent('.notice code'), home, platform);
  }
});
