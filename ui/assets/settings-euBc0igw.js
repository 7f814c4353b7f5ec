// The settings page: the service token, the overlay sheets, the plugin setup, the
// sessions folder, the start-up entry, updates and the program's files. Every value
// comes from a host command and every change is one; the page renders the replies,
// keeps them fresh by polling while it is visible, and shows one status line per
// section.

import * as core from './core-D8JdUYEZ.js';
import * as dialogModule from './dist-js-D9gJ2Qw0.js';
import './context-menu-Dve4OBpo.js';
import { SETTINGS_MARKUP, SETTINGS_IDS } from './settings-markup.js';
import { createMemory, createRenderers, setStatus } from './settings-render.js';
import { createTokenFlow, wireActions } from './settings-actions.js';
import { errorText } from './settings-text.js';

const POLL_MS = 3000;

function start(doc, win) {
  const root = doc.getElementById('settings');
  if (!root) throw new Error('#settings is missing from settings.html');
  root.innerHTML = SETTINGS_MARKUP;
  const els = {};
  for (const id of SETTINGS_IDS) {
    const el = doc.getElementById(id);
    if (!el) throw new Error(`#${id} is missing from the settings page`);
    els[id] = el;
  }

  const invoke = (cmd, args) => core.invoke(cmd, args ?? {});
  const memory = createMemory();
  const view = createRenderers(doc, els, memory);

  // All eight answers or nothing: a failure renders nothing and is shown in the
  // sessions folder's line.
  async function refreshAll() {
    try {
      const [rootInfo, overlay, autostart, version, setup, update, api, advanced] = await Promise.all([
        invoke('get_settings'), invoke('get_overlay_settings'), invoke('get_autostart'), invoke('get_version'),
        invoke('setup_status'), invoke('update_status'), invoke('api_status'), invoke('advanced'),
      ]);
      view.renderRootInfo(rootInfo);
      view.renderOverlaySettings(overlay);
      view.renderAutostart(autostart);
      view.renderSetupStatus(setup);
      view.renderUpdateStatus(update);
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
  };
  const token = createTokenFlow(ctx);
  wireActions(ctx, token);

  function poll() {
    if (doc.visibilityState !== 'visible') return;
    invoke('setup_status').then(view.renderSetupStatus,
      (error) => setStatus(els['setup-status'], errorText(error), 'error'));
    invoke('update_status').then(view.renderUpdateStatus,
      (error) => setStatus(els['update-status'], errorText(error), 'error'));
  }

  win.addEventListener('focus', () => { void refreshAll(); });
  win.setInterval(poll, POLL_MS);
  void refreshAll();
}

start(document, window);
