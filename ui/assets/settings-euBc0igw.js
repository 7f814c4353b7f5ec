// The settings page: the service token, the overlay sheets, the plugin setup, the
// sessions folder, the start-up entry, updates and the program's files. Every value
// comes from a host command and every change is one; the page renders the replies,
// keeps them fresh by polling while it is visible, and shows one status line per
// section.

import * as core from './core-D8JdUYEZ.js';
import * as dialogModule from './dist-js-D9gJ2Qw0.js';
import './context-menu-Dve4OBpo.js';
import { settingsMarkup, SETTINGS_IDS } from './settings-markup.js';
import { platformTexts } from './platform-texts.js';
import { createMemory, createRenderers, setStatus } from './settings-render.js';
import { createTokenFlow, wireActions } from './settings-actions.js';
import { errorText, checkOutcome } from './settings-text.js';

const POLL_MS = 3000;

function start(doc, win) {
  const root = doc.getElementById('settings');
  if (!root) throw new Error('#settings is missing from settings.html');
  const facts = typeof core.pageFacts === 'function' ? core.pageFacts() : {};
  root.innerHTML = settingsMarkup(facts);
  const els = {};
  for (const id of SETTINGS_IDS) {
    const el = doc.getElementById(id);
    if (!el) throw new Error(`#${id} is missing from the settings page`);
    els[id] = el;
  }

  const invoke = (cmd, args) => core.invoke(cmd, args ?? {});
  const memory = createMemory();
  const view = createRenderers(doc, els, memory);

  // Update status reads are numbered as they are sent. After Check now, the first
  // reply to a read sent after it that no longer says a check is under way shows
  // the check's outcome in the Updates line.
  const updates = { asked: 0, checkFrom: null };
  const askUpdate = () => {
    const n = ++updates.asked;
    return invoke('update_status').then((value) => ({ value, n }));
  };
  function renderUpdate({ value, n }) {
    view.renderUpdateStatus(value);
    if (updates.checkFrom === null || n < updates.checkFrom) return;
    const outcome = checkOutcome(value);
    if (!outcome) return;
    updates.checkFrom = null;
    setStatus(els['update-status'], outcome.text, outcome.kind);
  }

  // All eight answers or nothing: a failure renders nothing and is shown in the
  // sessions folder's line.
  async function refreshAll() {
    try {
      const [rootInfo, overlay, autostart, version, setup, update, api, advanced] = await Promise.all([
        invoke('get_settings'), invoke('get_overlay_settings'), invoke('get_autostart'), invoke('get_version'),
        invoke('setup_status'), askUpdate(), invoke('api_status'), invoke('advanced'),
      ]);
      view.renderRootInfo(rootInfo);
      view.renderOverlaySettings(overlay);
      view.renderAutostart(autostart);
      view.renderSetupStatus(setup);
      renderUpdate(update);
      token.renderApiStatus(api);
      doc.body.classList.toggle('advanced', advanced === true);
      els.version.textContent = `v${version}`;
    } catch (error) {
      setStatus(els['root-status'], errorText(error), 'error');
    }
  }

  // A control's action: the control is disabled while it runs, its line says
  // "Working…", then the result (and a full refresh) or the error (and none).
  async function runAction(control, line, action) {
    control.disabled = true;
    setStatus(line, 'Working…', 'idle');
    try {
      let result;
      try {
        result = await action();
      } catch (error) {
        setStatus(line, errorText(error), 'error');
        return;
      }
      setStatus(line, result, 'ok');
      await refreshAll();
    } finally {
      control.disabled = false;
    }
  }

  const ctx = {
    doc, els, memory, view, invoke, runAction, refreshAll,
    openDialog: (options) => dialogModule.open(options),
    openUrl: (url) => core.openUrl(url),
    confirm: (text) => win.confirm(text),
    // Check now was asked: the replies to later status reads tell its outcome.
    watchCheck: () => { updates.checkFrom = updates.asked + 1; },
    texts: platformTexts(facts ? facts.platform : null),
  };
  const token = createTokenFlow(ctx);
  wireActions(ctx, token);

  function poll() {
    if (doc.visibilityState !== 'visible') return;
    invoke('setup_status').then(view.renderSetupStatus,
      (error) => setStatus(els['setup-status'], errorText(error), 'error'));
    askUpdate().then(renderUpdate,
      (error) => setStatus(els['update-status'], errorText(error), 'error'));
  }

  win.addEventListener('focus', () => { void refreshAll(); });
  win.setInterval(poll, POLL_MS);
  void refreshAll();
}

start(document, window);
