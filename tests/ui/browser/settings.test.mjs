// The settings page in headless Chromium against the stand-in bridge.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, openPage, count, setReply, release, callsOf, waitCalls, settle, until } from './harness.mjs';
import { settingsReplies, overlaySettings, setupStatus, updateStatus, apiStatus } from './settings_fixtures.mjs';

const suite = browserSuite();
const REFRESH = ['get_settings', 'get_overlay_settings', 'get_autostart', 'get_version', 'setup_status',
  'update_status', 'api_status', 'advanced'];

async function open(config = {}) {
  const result = await openPage(suite.browser, suite.server.origin, {
    label: 'settings', path: '/settings.html', clock: Date.UTC(2026, 11, 15, 5, 0, 0),
    viewport: { width: 720, height: 900 },
    ...config,
    replies: { ...settingsReplies(), ...(config.replies ?? {}) },
  });
  suite.opened.push(result.context);
  if (!config.noWait) await waitCalls(result.page, 'advanced', 1);
  return result;
}

const text = (page, id) => page.$eval(`#${id}`, (el) => el.textContent);
const status = (page, id) => page.$eval(`#${id}`, (el) => ({ text: el.textContent, kind: el.dataset.kind }));
const disabled = (page, id) => page.$eval(`#${id}`, (el) => el.disabled);
const visible = (page, selector) => page.isVisible(selector);

// Clears a field and types into it as a user would (number fields take no fill()).
async function type(page, id, value) {
  await page.$eval(`#${id}`, (el) => { el.value = ''; });
  if (value !== '') await page.type(`#${id}`, value);
}

test('a full refresh fills every section; before it, "v?" and no advanced sections', async () => {
  const replies = Object.fromEntries(REFRESH.map((c) => [c, { defer: true }]));
  const { page, errors } = await open({ replies, noWait: true });
  await waitCalls(page, 'advanced', 1);
  assert.equal(await text(page, 'version'), 'v?');
  assert.equal(await visible(page, '#setup-steps'), false, 'dev-only hidden before the first reply');
  assert.equal(await text(page, 'update-state'), '—');
  assert.equal(await visible(page, '#api-badge'), false);
  assert.equal(await visible(page, '#install-update'), false);
  const all = settingsReplies();
  for (const cmd of REFRESH) await release(page, cmd, all[cmd]);
  await settle(page);
  assert.equal(await text(page, 'version'), 'v0.2.78');
  assert.equal(await page.$eval('body', (b) => b.classList.contains('advanced')), true);
  assert.equal(await visible(page, '#setup-steps'), true);
  assert.equal(await page.inputValue('#root'), '/home/player/.local/share/Quillmark/sessions');
  assert.equal(await text(page, 'detected'), '/home/player/.local/share/Quillmark/sessions');
  assert.equal(await text(page, 'source'), 'the discovery rule');
  assert.equal(await text(page, 'exists'), 'yes');
  assert.equal(await text(page, 'data-root'), '/home/player/.local/share/Quillmark');
  assert.equal(await text(page, 'prefs-path'), '/home/player/.local/share/Quillmark/overlay.json');
  assert.equal(await page.$eval('#autostart', (el) => el.checked), true);
  assert.equal(await page.inputValue('#mode-local'), 'vertical');
  assert.equal(await page.inputValue('#width-local'), '300');
  assert.equal(await page.inputValue('#x-local'), '40');
  assert.equal(await page.inputValue('#mode-opponent'), 'horizontal');
  assert.equal(await page.inputValue('#width-opponent'), '700');
  assert.equal(await page.inputValue('#y-opponent'), '');
  // The X and Y fields carry the width limits of their side's mode.
  assert.deepEqual(await page.$eval('#x-opponent', (el) => [el.min, el.max]), ['373', '1447']);
  assert.deepEqual(await page.$eval('#y-local', (el) => [el.min, el.max]), ['160', '620']);
  assert.equal(await page.getAttribute('#width-local', 'title'), '160–620 px, or empty for automatic');
  assert.equal(await page.inputValue('#game-dir'), '/games/Corvane TCG');
  assert.equal(await text(page, 'update-state'), 'v0.2.78 · Up to date.');
  assert.deepEqual(await status(page, 'api-status'), { text: 'No token saved.', kind: 'idle' });
  assert.equal(await text(page, 'api-host'), 'sync.quillmark.test');
  assert.deepEqual(errors, []);
});

test('a refresh where one command is refused renders nothing and names the refusal', async () => {
  const { page } = await open({ replies: { setup_status: { error: 'Command setup_status not found' } } });
  assert.equal(await text(page, 'version'), 'v?');
  assert.equal(await page.$eval('body', (b) => b.classList.contains('advanced')), false);
  assert.equal(await page.inputValue('#root'), '');
  assert.equal(await page.inputValue('#width-local'), '');
  assert.deepEqual(await status(page, 'root-status'), { text: 'Command setup_status not found', kind: 'error' });
  // A later focus with every command answering renders everything.
  await setReply(page, 'setup_status', settingsReplies().setup_status);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await waitCalls(page, 'advanced', 2);
  assert.equal(await text(page, 'version'), 'v0.2.78');
});

test('Apply reads both widths and places before it stops or sends', async () => {
  const cases = [
    { name: 'empty widths are automatic, empty places stay', inputs: { 'width-local': '', 'width-opponent': '', 'x-local': '', 'y-local': '' },
      sent: [['set_overlay_width', { side: 'local', mode: 'vertical', width: null }],
        ['set_overlay_width', { side: 'opponent', mode: 'horizontal', width: null }]],
      line: { text: 'Applied.', kind: 'ok' }, refreshed: true },
    { name: 'a fraction', inputs: { 'width-local': '250.5' }, sent: [],
      line: { text: 'Error: A width has to be a whole number of pixels.', kind: 'error' } },
    { name: 'text the number field cannot read is no empty width', inputs: { 'width-local': '3e' }, sent: [],
      line: { text: 'Error: A width has to be a whole number of pixels.', kind: 'error' } },
    { name: 'out of range', inputs: { 'width-local': '700' }, sent: [],
      line: { text: 'Error: Your vertical sheet is 160–620 px wide.', kind: 'error' } },
    { name: 'both limits pass', inputs: { 'width-local': '160', 'width-opponent': '1447' },
      sent: [['set_overlay_width', { side: 'local', mode: 'vertical', width: 160 }],
        ['set_overlay_width', { side: 'opponent', mode: 'horizontal', width: 1447 }],
        ['set_overlay_position', { side: 'local', mode: 'vertical', x: 40, y: 60 }]],
      line: { text: 'Applied.', kind: 'ok' }, refreshed: true },
    { name: 'a good local width with a bad opponent width', inputs: { 'width-local': '620', 'width-opponent': '372' },
      sent: [['set_overlay_width', { side: 'local', mode: 'vertical', width: 620 }]],
      line: { text: "Error: The opponent's horizontal sheet is 373–1447 px wide.", kind: 'error' } },
    { name: 'X without Y sends no place', inputs: { 'x-local': '10', 'y-local': '', 'x-opponent': '5' },
      sent: [['set_overlay_width', { side: 'local', mode: 'vertical', width: 300 }],
        ['set_overlay_width', { side: 'opponent', mode: 'horizontal', width: 700 }]],
      line: { text: 'Applied.', kind: 'ok' }, refreshed: true },
    { name: 'a bad place stops after both widths', inputs: { 'y-opponent': '1.5', 'x-opponent': '3' },
      sent: [['set_overlay_width', { side: 'local', mode: 'vertical', width: 300 }],
        ['set_overlay_width', { side: 'opponent', mode: 'horizontal', width: 700 }]],
      line: { text: 'Error: A position has to be a whole number of pixels.', kind: 'error' } },
  ];
  const { page } = await open();
  for (const c of cases) {
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitCalls(page, 'advanced', (await count(page, 'advanced')) + 0);
    await settle(page);
    const before = await page.evaluate(() => window.__qmStandin.calls.length);
    const refreshes = await count(page, 'get_settings');
    for (const [id, value] of Object.entries(c.inputs)) await type(page, id, value);
    await page.click('#apply-widths');
    await until(page, () => !document.getElementById('apply-widths').disabled);
    await settle(page);
    const calls = await page.evaluate((n) => window.__qmStandin.calls.slice(n), before);
    const sent = calls.filter((x) => x.cmd.startsWith('set_overlay')).map((x) => [x.cmd, x.args]);
    assert.deepEqual(sent, c.sent, c.name);
    assert.deepEqual(await status(page, 'overlay-status'), c.line, c.name);
    assert.equal((await count(page, 'get_settings')) > refreshes, Boolean(c.refreshed), `${c.name}: refresh`);
  }
});

test('Enter in a width field applies; a layout switch and the reset report their sheets', async () => {
  const { page } = await open();
  await type(page, 'width-opponent', '800');
  await page.press('#width-opponent', 'Enter');
  await waitCalls(page, 'set_overlay_width', 2);
  assert.equal((await callsOf(page, 'set_overlay_width'))[1].args.width, 800);
  await until(page, () => document.getElementById('overlay-status').textContent === 'Applied.');
  await page.selectOption('#mode-opponent', 'vertical');
  await waitCalls(page, 'set_overlay_mode', 1);
  assert.deepEqual((await callsOf(page, 'set_overlay_mode'))[0].args, { side: 'opponent', mode: 'vertical' });
  await until(page, () => document.getElementById('overlay-status').textContent === "The opponent's sheet switched.");
  await page.click('#reset-widths');
  await until(page, () => document.getElementById('overlay-status').textContent
    === 'Both sheets are back on the automatic size and position.');
});

test('the token states: none, checking, good, refused, removed', async () => {
  const { page } = await open({ replies: { api_status: { value: apiStatus({ hasToken: true }) }, api_check: { defer: true } } });
  await waitCalls(page, 'api_check', 1);
  // Checking.
  assert.deepEqual(await status(page, 'api-status'), { text: 'Checking the token...', kind: 'idle' });
  for (const id of ['api-token', 'api-save', 'api-test']) assert.equal(await disabled(page, id), true, id);
  // Good.
  await release(page, 'api_check', { value: apiStatus({ hasToken: true, email: 'player@example.com', baseUrl: 'http://sync.test' }) });
  await settle(page);
  assert.deepEqual(await status(page, 'api-status'), { text: 'Synced as player@example.com.', kind: 'ok' });
  assert.equal(await visible(page, '#api-badge'), true);
  assert.equal(await page.$eval('#sync-card', (el) => el.classList.contains('synced')), true);
  assert.equal(await text(page, 'api-host'), 'sync.test');
  for (const id of ['api-token', 'api-save']) assert.equal(await disabled(page, id), true, id);
  assert.equal(await disabled(page, 'api-test'), false);
  // Refused, from Test connection.
  await page.click('#api-test');
  await release(page, 'api_check', { error: 'the token is invalid or revoked' });
  await settle(page);
  assert.deepEqual(await status(page, 'api-status'),
    { text: 'Token saved, but the check failed: the token is invalid or revoked.', kind: 'error' });
  assert.equal(await visible(page, '#api-badge'), false);
  assert.equal(await page.$eval('#sync-card', (el) => el.classList.contains('synced')), false);
  for (const id of ['api-token', 'api-save', 'api-test']) assert.equal(await disabled(page, id), false, id);
  // Saved as typed, then emptied.
  await page.fill('#api-token', '  tok en ');
  await setReply(page, 'api_check', { error: 'could not reach https://x: down' });
  await page.click('#api-save');
  await waitCalls(page, 'api_save_token', 1);
  assert.deepEqual((await callsOf(page, 'api_save_token'))[0].args, { token: '  tok en ' });
  // The token is saved even though its check failed, and the line says so.
  await until(page, () => document.getElementById('api-status').textContent
    === 'Token saved, but the check failed: could not reach https://x: down.');
  assert.equal((await status(page, 'api-status')).kind, 'error');
  assert.equal(await page.inputValue('#api-token'), '');
  // Without a saved token the service's phrase stands alone.
  await setReply(page, 'api_status', { value: apiStatus() });
  await setReply(page, 'api_check', { error: 'no token saved yet' });
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await until(page, () => document.getElementById('api-status').textContent === 'No token saved.');
  await page.click('#api-test');
  await until(page, () => document.getElementById('api-status').textContent === 'no token saved yet');
  // Removed: one call, then "No token saved."
  await setReply(page, 'api_status', { value: apiStatus() });
  await page.click('#api-clear');
  await until(page, () => document.getElementById('api-status').textContent === 'No token saved.');
  assert.equal(await count(page, 'api_clear_token'), 1);
  assert.equal(await disabled(page, 'api-token'), false);
});

test('the setup status table: rows, the five buttons and both status lines', async () => {
  const rows = (id) => (page) => page.$$eval(`#${id} li`, (lis) => lis.map((li) => [li.dataset.step, li.dataset.ok, li.querySelector('.detail').textContent]));
  const buttons = (page) => page.evaluate(() => ['setup-run', 'setup-launch', 'setup-remove', 'repair-run', 'repair-launch']
    .map((id) => document.getElementById(id)).map((b) => [b.id, b.textContent, !b.disabled]));
  const cases = [
    { name: 'plugin behind', status: setupStatus(),
      setup: [['game', 'yes', 'found by Steam'], ['bepinex', 'yes', '6.0.0-be.791'], ['config', 'yes', 'console off, unity log off'],
        ['interop', 'yes', '212 assemblies'], ['plugin', 'no', 'v1.4.0 → v1.5.0']],
      repair: [['game', 'yes', 'found by Steam'], ['bepinex', 'yes', '6.0.0-be.791'], ['prepare', 'yes', 'ready'], ['plugin', 'no', 'v1.4.0 → v1.5.0']],
      buttons: [['setup-run', 'Set up game', true], ['setup-launch', 'Start game', true], ['setup-remove', 'Remove plugin', true],
        ['repair-run', 'Repair plugin', true], ['repair-launch', 'Start game', true]],
      line: { text: 'Next: install the tracker plugin.', kind: 'idle' } },
    { name: 'nothing found', status: setupStatus({ gameDir: null, gameSource: 'none', gameOk: false, bepinex: false, bepinexVersion: null,
      bepinexPinned: false, unityLogListening: null, consoleEnabled: null, interopReady: false, interopCount: 0,
      pluginInstalled: false, pluginVersion: null, payloadVersion: null, step: 'game' }),
      setup: [['game', 'no', 'not found'], ['bepinex', 'no', 'not installed'], ['config', 'no', 'needs writing'],
        ['interop', 'no', 'the first launch generates them'], ['plugin', 'no', 'not installed']],
      buttons: [['setup-run', 'Set up game', false], ['setup-launch', 'Start game', false], ['setup-remove', 'Remove plugin', false],
        ['repair-run', 'Install plugin', false], ['repair-launch', 'Start game', false]],
      line: { text: 'Next: pick the game folder.', kind: 'idle' }, gameDir: '' },
    { name: 'busy without progress, game running', status: setupStatus({ busy: true, progress: '', gameRunning: true, gameSource: 'saved' }),
      buttons: [['setup-run', 'Set up game', false], ['setup-launch', 'Game running', false], ['setup-remove', 'Remove plugin', false],
        ['repair-run', 'Repair plugin', false], ['repair-launch', 'Game running', false]],
      line: { text: 'Working…', kind: 'idle' }, gameRow: 'picked' },
    { name: 'busy with progress', status: setupStatus({ busy: true, progress: 'Downloading BepInEx…', lastError: 'old' }),
      line: { text: 'Downloading BepInEx…', kind: 'idle' } },
    { name: 'last error', status: setupStatus({ lastError: 'The game folder was not found.', logError: 'hooks' }),
      line: { text: 'The game folder was not found.', kind: 'error' } },
    { name: 'log error', status: setupStatus({ logError: 'The plugin loaded but its hooks failed — see BepInEx\\LogOutput.log.' }),
      line: { text: 'The plugin loaded but its hooks failed — see BepInEx\\LogOutput.log.', kind: 'error' } },
    { name: 'read-only folder, from the environment', status: setupStatus({ writable: false, gameSource: 'env' }),
      line: { text: 'The game folder needs administrator rights.', kind: 'error' }, gameRow: 'from CORVANE_GAME_DIR' },
    { name: 'ready, hooks without a version', status: setupStatus({ step: 'ready', pluginUpToDate: true, logHooks: true }),
      buttons: [['setup-run', 'Re-run setup', true], ['setup-launch', 'Start game', true], ['setup-remove', 'Remove plugin', true],
        ['repair-run', 'Repair plugin', true], ['repair-launch', 'Start game', true]],
      line: { text: 'Plugin loaded, hooks installed.', kind: 'ok' }, pluginRow: ['yes', 'v1.5.0'] },
    { name: 'ready, hooks with a version', status: setupStatus({ step: 'ready', pluginUpToDate: true, logHooks: true, logLoadedVersion: '1.5.0' }),
      line: { text: 'Plugin 1.5.0 loaded, hooks installed.', kind: 'ok' } },
    { name: 'ready, not loaded yet', status: setupStatus({ step: 'ready', pluginUpToDate: true }),
      line: { text: 'Ready — start the game and the plugin loads.', kind: 'ok' } },
    { name: 'another BepInEx build', status: setupStatus({ bepinexPinned: false, bepinexVersion: null, step: 'bepinex', unityLogListening: true }),
      setup: [['game', 'yes', 'found by Steam'], ['bepinex', 'no', 'unrecorded — pinned build differs'], ['config', 'no', 'needs writing'],
        ['interop', 'yes', '212 assemblies'], ['plugin', 'no', 'v1.4.0 → v1.5.0']],
      line: { text: 'Next: install the pinned BepInEx.', kind: 'idle' } },
  ];
  const { page } = await open();
  for (const c of cases) {
    await setReply(page, 'setup_status', { value: c.status });
    await page.clock.runFor(3000);
    await settle(page);
    if (c.setup) assert.deepEqual(await rows('setup-steps')(page), c.setup, c.name);
    if (c.repair) assert.deepEqual(await rows('repair-steps')(page), c.repair, c.name);
    if (c.buttons) assert.deepEqual(await buttons(page), c.buttons, c.name);
    assert.deepEqual(await status(page, 'setup-status'), c.line, c.name);
    assert.deepEqual(await status(page, 'repair-status'), c.line, c.name);
    if (c.gameDir !== undefined) assert.equal(await page.inputValue('#repair-game-dir'), c.gameDir, c.name);
    if (c.gameRow) assert.equal(await page.$eval('#setup-steps li[data-step="game"] .detail', (e) => e.textContent), c.gameRow, c.name);
    if (c.pluginRow) {
      assert.deepEqual(await page.$eval('#repair-steps li[data-step="plugin"]', (li) => [li.dataset.ok, li.querySelector('.detail').textContent]), c.pluginRow, c.name);
    }
  }
});

test('a poll leaves a focused field alone and check boxes follow the reply', async () => {
  const { page } = await open();
  await page.fill('#game-dir', 'C:/Games/typing');
  await setReply(page, 'setup_status', { value: setupStatus({ gameDir: '/elsewhere' }) });
  await setReply(page, 'update_status', { value: updateStatus({ prereleases: true }) });
  await page.clock.runFor(3000);
  await settle(page);
  assert.equal(await page.inputValue('#game-dir'), 'C:/Games/typing');
  assert.equal(await page.inputValue('#repair-game-dir'), '/elsewhere');
  assert.equal(await page.$eval('#prereleases', (el) => el.checked), true);
  // A failing poll writes only its own line.
  await setReply(page, 'setup_status', { error: 'The setup status could not be read.' });
  await setReply(page, 'update_status', { error: 'Updates are unwell.' });
  await page.clock.runFor(3000);
  await settle(page);
  assert.deepEqual(await status(page, 'setup-status'), { text: 'The setup status could not be read.', kind: 'error' });
  assert.deepEqual(await status(page, 'update-status'), { text: 'Updates are unwell.', kind: 'error' });
  assert.notEqual((await status(page, 'repair-status')).kind, 'error');
});

test('polls run every 3000 ms only while visible and do not wait for each other', async () => {
  const { page } = await open({ replies: { update_status: { value: updateStatus({ message: '', ready: true, policy: 'recommended' }) } } });
  assert.equal(await text(page, 'update-state'), 'v0.2.78 · no check yet');
  assert.equal(await visible(page, '#install-update'), true);
  assert.equal(await page.getAttribute('#install-update', 'title'), 'recommended update');
  await setReply(page, 'setup_status', { defer: true });
  await page.clock.runFor(2999);
  assert.equal(await count(page, 'setup_status'), 1);
  await page.clock.runFor(1);
  await page.clock.runFor(3000);
  assert.equal(await count(page, 'setup_status'), 3, 'a second poll while the first is unanswered');
  assert.equal(await count(page, 'update_status'), 3);
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  });
  await page.clock.runFor(9000);
  assert.equal(await count(page, 'setup_status'), 3, 'no polls while hidden');
  assert.equal(await count(page, 'get_settings'), 1, 'polls read only the setup and update status');
  await setReply(page, 'update_status', { value: updateStatus({ ready: false }) });
  await page.evaluate(() => { delete document.visibilityState; });
  await page.clock.runFor(3000);
  await settle(page);
  assert.equal(await count(page, 'update_status'), 4);
  assert.equal(await visible(page, '#install-update'), false);
  assert.equal(await disabled(page, 'install-update'), true);
});

test('the file dialogs and the removal question, cancelled and confirmed', async () => {
  const { page } = await open({ replies: { setup_status: { value: setupStatus({ pluginVersion: null }) } } });
  const linesBefore = [await status(page, 'setup-status'), await status(page, 'repair-status')];
  // Cancelled: nothing is sent, nothing changes.
  await page.click('#repair-browse');
  await settle(page);
  assert.equal(await count(page, 'setup_pick_game_dir'), 0);
  assert.deepEqual([await status(page, 'setup-status'), await status(page, 'repair-status')], linesBefore);
  const dialog = await page.evaluate(() => window.__qmStandin.dialogCalls[0]);
  assert.equal(dialog.title, 'Select CorvaneTCG.exe');
  assert.equal(dialog.directory, false);
  assert.deepEqual(dialog.filters, [{ name: 'Corvane TCG', extensions: ['exe'] }]);
  assert.equal(dialog.defaultPath, '/games/Corvane TCG');
  // Picked.
  await page.evaluate(() => { window.__qmStandin.dialogReply = { value: '/games/New/CorvaneTCG.exe' }; });
  await page.click('#browse-game');
  await waitCalls(page, 'setup_pick_game_dir', 1);
  assert.deepEqual((await callsOf(page, 'setup_pick_game_dir'))[0].args, { path: '/games/New/CorvaneTCG.exe' });
  assert.deepEqual(await status(page, 'setup-status'), { text: 'Game folder remembered.', kind: 'ok' });
  // A refused pick.
  await setReply(page, 'setup_pick_game_dir', { error: '/games/New does not contain CorvaneTCG.exe.' });
  await page.click('#repair-browse');
  await waitCalls(page, 'setup_pick_game_dir', 2);
  assert.deepEqual(await status(page, 'repair-status'), { text: '/games/New does not contain CorvaneTCG.exe.', kind: 'error' });
  // The sessions folder: chosen into the field, sent only by Apply.
  await page.evaluate(() => { window.__qmStandin.dialogReply = { value: '/data/sessions' }; });
  await page.click('#browse');
  await settle(page);
  assert.equal(await page.inputValue('#root'), '/data/sessions');
  assert.deepEqual(await status(page, 'root-status'), { text: 'Ready to apply.', kind: 'idle' });
  assert.equal(await count(page, 'set_sessions_root'), 0);
  await page.press('#root', 'Enter');
  await waitCalls(page, 'set_sessions_root', 1);
  assert.deepEqual((await callsOf(page, 'set_sessions_root'))[0].args, { path: '/data/sessions' });
  await until(page, () => document.getElementById('root-status').textContent === 'Reading /home/player/.local/share/Quillmark/sessions.');
  // Removal: the question names no version; declined sends nothing, accepted removes.
  const questions = [];
  let answer = false;
  page.on('dialog', (d) => { questions.push(d.message()); void (answer ? d.accept() : d.dismiss()); });
  await page.click('#setup-remove');
  await settle(page);
  assert.deepEqual(questions, ['Remove the tracker plugin from the game?']);
  assert.equal(await count(page, 'setup_remove_plugin'), 0);
  answer = true;
  await setReply(page, 'advanced', { defer: true }); // holds the refresh that would redraw the line
  await page.click('#setup-remove');
  await waitCalls(page, 'setup_remove_plugin', 1);
  await until(page, () => document.getElementById('setup-status').dataset.kind === 'ok');
  assert.equal(await text(page, 'setup-status'),
    'Plugin removed. BepInEx stays, so reinstalling is quick; the automatic install stays off until you press Install.');
  assert.equal(await page.$eval('#repair-steps li[data-step="plugin"] .detail', (e) => e.textContent), 'not installed',
    'the reply is rendered');
});

test('the other actions report their results; a refused one keeps its line and is not refreshed', async () => {
  const { page } = await open({ replies: { setup_status: { value: setupStatus({ pluginVersion: '1.4.0' }) } } });
  const refreshes = await count(page, 'get_settings');
  await setReply(page, 'setup_launch_game', { error: 'Corvane TCG is already running.' });
  await page.click('#repair-launch');
  await until(page, () => document.getElementById('repair-status').dataset.kind === 'error');
  assert.equal(await text(page, 'repair-status'), 'Corvane TCG is already running.');
  assert.equal(await count(page, 'get_settings'), refreshes);
  assert.equal(await disabled(page, 'repair-launch'), false);
  await page.click('#autostart');
  await waitCalls(page, 'set_autostart', 1);
  assert.deepEqual((await callsOf(page, 'set_autostart'))[0].args, { enabled: false });
  await until(page, () => document.getElementById('autostart-status').textContent === 'Windows will not start it; an update keeps it that way.');
  await page.click('#prereleases');
  await until(page, () => document.getElementById('update-status').textContent === 'Pre-release versions are included.');
  await setReply(page, 'update_status', { value: updateStatus({ message: 'Checking…', checking: true }) });
  await page.click('#check-update');
  await until(page, () => document.getElementById('update-status').textContent === 'Checking the release page…');
  assert.ok((await count(page, 'get_settings')) > refreshes, 'a successful action refreshes');
  const questions = [];
  page.on('dialog', (d) => { questions.push(d.message()); void d.dismiss(); });
  await page.click('#setup-remove');
  await settle(page);
  assert.deepEqual(questions, ['Remove the tracker plugin v1.4.0 from the game?']);
});

test('replies carrying markup are shown as plain text', async () => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
  const { page } = await open({
    replies: {
      get_settings: { value: { sessionsRoot: evil, detected: evil, dataRoot: evil, exists: false, source: evil } },
      get_overlay_settings: { value: { ...overlaySettings(), prefsPath: evil } },
      update_status: { value: updateStatus({ message: evil, policy: evil, ready: true }) },
      setup_status: { value: setupStatus({ lastError: evil, bepinexPinned: false, bepinexVersion: evil, gameDir: evil }) },
      api_status: { value: apiStatus({ hasToken: true, baseUrl: `https://${evil}` }) },
      api_check: { value: apiStatus({ hasToken: true, email: evil }) },
      get_version: { value: evil },
    },
  });
  await until(page, () => document.getElementById('api-status').dataset.kind === 'ok');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#settings img').length), 1, 'only the header icon');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#settings b').length), 0);
  assert.equal(await text(page, 'update-state'), `v0.2.78 · ${evil}`);
  assert.equal(await text(page, 'setup-status'), evil);
  assert.equal(await text(page, 'detected'), evil);
  assert.equal(await text(page, 'prefs-path'), evil);
  assert.equal(await text(page, 'api-status'), `Synced as ${evil}.`);
  assert.equal(await text(page, 'version'), `v${evil}`);
  assert.equal(await page.inputValue('#game-dir'), evil);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('the site links open in the browser and the page stays', async () => {
  const { page } = await open();
  const url = page.url();
  await page.click('#site-link');
  await page.click('#sync-link');
  await settle(page);
  assert.equal(page.url(), url);
  assert.deepEqual(await page.evaluate(() => window.__qmStandin.openedUrls),
    ['https://sync.quillmark.test', 'https://sync.quillmark.test/#/sync']);
  assert.equal(await page.evaluate(() => {
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    return document.body.dispatchEvent(e);
  }), false, 'the right-click menu is suppressed');
});

test('the site is the address the program gives the page; without one there is no link', async () => {
  const links = (page) => page.evaluate(() => ['site-link', 'sync-link'].map((id) => {
    const a = document.getElementById(id);
    return [a.textContent, a.getAttribute('href'), a.dataset.url ?? null];
  }));
  const api = { defer: true }; // the service's own answer comes later
  const given = await open({ facts: { site: 'https://api.quillmark.example/', platform: 'windows' }, replies: { api_status: api }, noWait: true });
  await waitCalls(given.page, 'api_status', 1);
  assert.deepEqual(await links(given.page), [
    ['https://api.quillmark.example', 'https://api.quillmark.example', 'https://api.quillmark.example'],
    ["the site's sync page", 'https://api.quillmark.example/#/sync', 'https://api.quillmark.example/#/sync'],
  ]);
  assert.equal(await text(given.page, 'api-host'), 'api.quillmark.example');
  await given.page.click('#site-link');
  await settle(given.page);
  assert.deepEqual(await given.page.evaluate(() => window.__qmStandin.openedUrls), ['https://api.quillmark.example']);
  for (const facts of [{}, { site: 'javascript:alert(1)' }, { site: 'https://x.test/"><b>x</b>' }]) {
    const none = await open({ facts });
    assert.deepEqual(await links(none.page), [['—', null, null], ["the site's sync page", null, null]], JSON.stringify(facts));
    await none.page.click('#site-link');
    assert.deepEqual(await none.page.evaluate(() => window.__qmStandin.openedUrls), []);
    assert.equal(await none.page.evaluate(() => document.querySelectorAll('#settings b').length), 0);
  }
  // No address of the site is written into the page scripts.
  const { readdirSync, readFileSync } = await import('node:fs');
  const { repo } = await import('./harness.mjs');
  for (const name of readdirSync(`${repo}/ui/assets`).filter((n) => n.endsWith('.js'))) {
    assert.doesNotMatch(readFileSync(`${repo}/ui/assets/${name}`, 'utf8'), /https:\/\/[a-z0-9.-]+\.(com|app|net|org)/i, name);
  }
});

test('the start-up entry speaks of the platform the program names', async () => {
  const rows = [
    { platform: 'windows', label: 'Start with Windows', hint: /^Starts with Windows in the notification area\./,
      on: 'Starts with Windows from the next sign-in.', off: 'Windows will not start it; an update keeps it that way.' },
    { platform: 'linux', label: 'Start when I sign in', hint: /^Starts in the notification area when you sign in, through the desktop's start-up entry\./,
      on: "Starts from the next sign-in, through the desktop's start-up entry.", off: 'The desktop will not start it; an update keeps it that way.' },
  ];
  for (const row of rows) {
    const { page } = await open({ facts: { site: 'https://sync.quillmark.test', platform: row.platform } });
    const card = page.locator('.card', { has: page.locator('#autostart') });
    assert.equal(await card.locator('.check span').textContent(), row.label, row.platform);
    assert.match(await card.locator('.hint').textContent(), row.hint, row.platform);
    for (const [enabled, want] of [[true, row.on], [false, row.off]]) {
      await setReply(page, 'set_autostart', { value: { enabled, markerPath: null } });
      await page.click('#autostart');
      await until(page, (w) => document.getElementById('autostart-status').textContent === w, want);
    }
    if (row.platform === 'linux') assert.doesNotMatch(await page.textContent('#settings'), /Windows/);
  }
});

test('Check now shows how the check ended, a failure as a failure; a failed check is no neutral line', async () => {
  const line = () => status(page, 'update-status');
  const { page } = await open();
  // Under way: the reply of the refresh after the request still says so.
  await setReply(page, 'update_status', { value: updateStatus({ message: 'Checking…', checking: true }) });
  await page.click('#check-update');
  await waitCalls(page, 'update_check_now', 1);
  await until(page, () => document.getElementById('check-update').disabled === false);
  assert.deepEqual(await line(), { text: 'Checking the release page…', kind: 'ok' });
  assert.deepEqual(await status(page, 'update-state'), { text: 'v0.2.78 · Checking…', kind: 'idle' });
  // Ended in a failure: the next poll shows it as one, in both lines.
  const failure = 'The release check failed: Could not resolve host: api.github.test';
  await setReply(page, 'update_status', { value: updateStatus({ message: failure, failed: true }) });
  await page.clock.runFor(3000);
  await settle(page);
  assert.deepEqual(await line(), { text: failure, kind: 'error' });
  assert.deepEqual(await status(page, 'update-state'), { text: `v0.2.78 · ${failure}`, kind: 'error' });
  // Only once: a later outcome of the automatic checks leaves the line alone, the
  // update line follows it.
  await setReply(page, 'update_status', { value: updateStatus({ message: 'Up to date.' }) });
  await page.clock.runFor(3000);
  await settle(page);
  assert.deepEqual(await line(), { text: failure, kind: 'error' });
  assert.deepEqual(await status(page, 'update-state'), { text: 'v0.2.78 · Up to date.', kind: 'idle' });
  // A check that ends at once shows its outcome with the refresh after the request.
  await page.click('#check-update');
  await until(page, () => document.getElementById('update-status').dataset.kind === 'ok'
    && document.getElementById('update-status').textContent === 'Up to date.');
  // A poll sent before Check now cannot tell its outcome.
  await setReply(page, 'update_status', { defer: true });
  await page.clock.runFor(3000);
  await setReply(page, 'update_status', { value: updateStatus({ message: 'Checking…', checking: true }) });
  await page.click('#check-update');
  await until(page, () => document.getElementById('update-status').textContent === 'Checking the release page…'
    && document.getElementById('check-update').disabled === false);
  await release(page, 'update_status', { value: updateStatus({ message: 'Up to date.' }) });
  await settle(page);
  assert.deepEqual(await line(), { text: 'Checking the release page…', kind: 'ok' });
});
