// The settings page's fixed markup, written once at load. No host reply is ever
// part of it: every value the host gives is set later as element text. What the
// program told the page before it loaded (its facts) picks the service's site and
// the platform's texts.

import { escapeHtml } from './escape.js';
import { platformTexts, siteOf } from './platform-texts.js';

// The header's site link and the Sync hint's sync page link: the service's site,
// or no address when the program named none.
function siteLink(id, site, path, text) {
  if (!site) return `<a id="${id}">${text ?? '—'}</a>`;
  const url = escapeHtml(site + path);
  return `<a id="${id}" href="${url}" data-url="${url}">${text ?? url}</a>`;
}

const step = (key, label) =>
  `<li data-step="${key}"><span class="tick"></span><span class="label">${label}</span>`
  + '<span class="detail">—</span></li>';

const sideRow = (side, caption) => `
      <div class="row sheet-row">
        <label class="field small"><span>${caption}</span>
          <select id="mode-${side}">
            <option value="vertical">Vertical</option>
            <option value="horizontal">Horizontal</option>
          </select>
        </label>
        <label class="field small"><span>Width (px)</span><input id="width-${side}" type="number" step="1" placeholder="auto"></label>
        <label class="field small"><span>X</span><input id="x-${side}" type="number" step="1" placeholder="auto"></label>
        <label class="field small"><span>Y</span><input id="y-${side}" type="number" step="1" placeholder="auto"></label>
      </div>`;

const gameFolder = (input, button) => `
      <div class="field"><span>Game folder</span>
        <div class="row tight">
          <input id="${input}" type="text" spellcheck="false" autocomplete="off" aria-label="Game folder">
          <button type="button" id="${button}" class="ghost">Browse…</button>
        </div>
      </div>`;

const status = (id) => `<p id="${id}" class="status" role="status" data-kind="idle"></p>`;

export function settingsMarkup(facts) {
  const site = siteOf(facts);
  const host = site ? escapeHtml(site.replace(/^https?:\/\//, '')) : '';
  const t = platformTexts(facts ? facts.platform : null);
  return `
    <header id="head" class="head">
      <img class="mark" src="/assets/app-icon-rokO7uuC.png" alt="" width="32" height="32">
      <div>
        <h1>Settings</h1>
        <div class="sub">Quillmark - The Corvane TCG Deck Tracker<br><span id="version">v?</span></div>
        <div class="sites">Official Site: ${siteLink('site-link', site, '')}</div>
      </div>
    </header>

    <section id="sync-card" class="card">
      <h2>Sync<span id="api-badge" class="badge" hidden>Synced</span></h2>
      <p class="hint">Uploads your finished matches to <span id="api-host">${host}</span> so the site can show your stats. Create a tracker token on ${siteLink('sync-link', site, '/#/sync', "the site's sync page")} and paste it here — the site shows it once and stores it only on this PC.</p>
      <label class="field"><span>Tracker token</span>
        <input id="api-token" type="password" autocomplete="off" spellcheck="false" placeholder="paste the token from the site">
      </label>
      <div class="row">
        <button type="button" id="api-save" class="primary">Save token</button>
        <button type="button" id="api-clear" class="ghost">Remove token</button>
        <button type="button" id="api-test" class="ghost">Test connection</button>
      </div>
      ${status('api-status')}
    </section>

    <section class="card">
      <h2>Overlay sheets</h2>
      <p class="hint">Each sheet has two layouts: the vertical sheet and the horizontal bar. The width and position below apply to the layout selected beside each sheet; the other layout keeps its own values. Empty means automatic: a 253-px vertical sheet or a 590-px horizontal bar at a 1080-px anchor, scaled with the anchor and clamped. The sheets come and go with a match on their own, and the layout button on the sheet switches it too.</p>
      ${sideRow('local', 'You')}
      ${sideRow('opponent', 'Opponent')}
      <div class="row">
        <button type="button" id="apply-widths" class="primary">Apply</button>
        <button type="button" id="reset-widths" class="ghost">Reset to automatic</button>
      </div>
      ${status('overlay-status')}
    </section>

    <section class="card">
      <h2>Plugin Repair/Install</h2>
      <p class="hint">Installs the tracker plugin into your game, or repairs it after an update. Close the game first — the first install starts it once to finish setting up.</p>
      ${gameFolder('repair-game-dir', 'repair-browse')}
      <ul id="repair-steps" class="steps">
        ${step('game', 'Step 1 — Game folder')}
        ${step('bepinex', 'Step 2 — Download components')}
        ${step('prepare', 'Step 3 — Prepare the game')}
        ${step('plugin', 'Step 5 — Install plugin')}
      </ul>
      <div class="row">
        <button type="button" id="repair-run" class="primary">Install plugin</button>
        <button type="button" id="repair-launch" class="ghost">Start game</button>
      </div>
      ${status('repair-status')}
    </section>

    <section class="card dev-only">
      <h2>Plugin Install</h2>
      <p class="hint">Puts BepInEx and the tracker plugin into the game. The first run starts the game once to build its interop assemblies, so it takes a few minutes, needs the game closed, and downloads BepInEx from the pinned build. The plugin itself is carried by this installer.</p>
      ${gameFolder('game-dir', 'browse-game')}
      <ul id="setup-steps" class="steps">
        ${step('game', 'Game folder')}
        ${step('bepinex', 'BepInEx')}
        ${step('config', 'Log settings')}
        ${step('interop', 'Interop assemblies')}
        ${step('plugin', 'Tracker plugin')}
      </ul>
      <div class="row">
        <button type="button" id="setup-run" class="primary">Set up game</button>
        <button type="button" id="setup-launch" class="ghost">Start game</button>
        <button type="button" id="setup-remove" class="ghost">Remove plugin</button>
      </div>
      ${status('setup-status')}
    </section>

    <section class="card dev-only">
      <h2>Sessions folder</h2>
      <p class="hint">Where the plugin writes matches. A choice made here lasts for this run only — a restart returns to the rule the plugin follows.</p>
      <div class="field"><span>Folder</span>
        <div class="row tight">
          <input id="root" type="text" spellcheck="false" autocomplete="off" aria-label="Folder">
          <button type="button" id="browse" class="ghost">Browse…</button>
        </div>
      </div>
      <div class="row">
        <button type="button" id="apply-root" class="primary">Apply</button>
        <button type="button" id="use-detected" class="ghost">Use detected</button>
      </div>
      <dl class="facts">
        <div><dt>Detected</dt><dd id="detected" class="path">—</dd></div>
        <div><dt>Source</dt><dd id="source">—</dd></div>
        <div><dt>On disk</dt><dd id="exists">—</dd></div>
      </dl>
      ${status('root-status')}
    </section>

    <section class="card dev-only">
      <h2>Startup</h2>
      <p class="hint">${escapeHtml(t.autostartHint)}</p>
      <label class="check"><input id="autostart" type="checkbox"><span>${escapeHtml(t.autostartLabel)}</span></label>
      ${status('autostart-status')}
    </section>

    <section class="card">
      <h2>Updates</h2>
      <p class="hint">Checks the signed update manifest on the release page every 15 minutes. Recommended and required updates install once the game is closed; an optional update waits for <em>Install update</em> here. The window comes back in the notification area.</p>
      <p id="update-state" class="status" data-kind="idle">—</p>
      <label class="check"><input id="prereleases" type="checkbox"><span>Include pre-release versions</span></label>
      <div class="row">
        <button type="button" id="check-update" class="ghost">Check now</button>
        <button type="button" id="install-update" class="primary" hidden disabled>Install update</button>
      </div>
      ${status('update-status')}
    </section>

    <section class="card dev-only">
      <h2>Files</h2>
      <dl class="facts">
        <div><dt>Data root</dt><dd id="data-root" class="path">—</dd></div>
        <div><dt>Overlay sizes</dt><dd id="prefs-path" class="path">—</dd></div>
      </dl>
    </section>
`;
}

// Every element the page script reaches by id.
export const SETTINGS_IDS = [
  'head', 'version', 'site-link',
  'sync-card', 'api-badge', 'api-host', 'sync-link', 'api-token', 'api-save', 'api-clear', 'api-test', 'api-status',
  'mode-local', 'width-local', 'x-local', 'y-local',
  'mode-opponent', 'width-opponent', 'x-opponent', 'y-opponent',
  'apply-widths', 'reset-widths', 'overlay-status',
  'repair-game-dir', 'repair-browse', 'repair-steps', 'repair-run', 'repair-launch', 'repair-status',
  'game-dir', 'browse-game', 'setup-steps', 'setup-run', 'setup-launch', 'setup-remove', 'setup-status',
  'root', 'browse', 'apply-root', 'use-detected', 'detected', 'source', 'exists', 'root-status',
  'autostart', 'autostart-status',
  'update-state', 'prereleases', 'check-update', 'install-update', 'update-status',
  'data-root', 'prefs-path',
];
