// The settings page's renderers: each takes one host reply and writes it into the
// page as element text and attributes, never as markup. A field that has the
// keyboard focus is left alone, so typing is never disturbed by a reply.

import {
  stepState, setupStatusLine, setupButtons, widthLimits, withoutScheme, sourceText,
  updateStateText, updateStateKind, installTooltip,
} from './settings-text.js';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const SIDES = ['local', 'opponent'];

// A status line: its text and its kind ("idle", "ok" or "error") always together.
export function setStatus(el, text, kind = 'idle') {
  el.textContent = String(text ?? '');
  el.dataset.kind = kind;
}

// The three values kept between renders: the last overlay settings, the last
// detected sessions folder and the last setup status.
export function createMemory() {
  return { overlay: null, detected: null, setup: null };
}

export function createRenderers(doc, els, memory) {
  const focused = (el) => doc.activeElement === el;
  const setUnlessFocused = (el, value) => {
    if (!focused(el)) el.value = value;
  };

  function renderSetupStatus(status) {
    const s = isObject(status) ? status : {};
    memory.setup = s;
    const dir = s.gameDir === undefined || s.gameDir === null ? '' : String(s.gameDir);
    setUnlessFocused(els['game-dir'], dir);
    setUnlessFocused(els['repair-game-dir'], dir);
    for (const list of [els['setup-steps'], els['repair-steps']]) {
      for (const row of list.querySelectorAll('li[data-step]')) {
        const state = stepState(s, row.dataset.step);
        row.dataset.ok = state.done ? 'yes' : 'no';
        const detail = row.querySelector('.detail');
        if (detail) detail.textContent = state.detail;
      }
    }
    for (const [id, button] of Object.entries(setupButtons(s))) {
      els[id].disabled = !button.enabled;
      if (button.text !== undefined) els[id].textContent = button.text;
    }
    const line = setupStatusLine(s);
    setStatus(els['setup-status'], line.text, line.kind);
    setStatus(els['repair-status'], line.text, line.kind);
  }

  function renderRootInfo(info) {
    const r = isObject(info) ? info : {};
    setUnlessFocused(els.root, r.sessionsRoot === undefined || r.sessionsRoot === null ? '' : String(r.sessionsRoot));
    memory.detected = r.detected === undefined || r.detected === null ? null : String(r.detected);
    els.detected.textContent = memory.detected ?? 'none — the data root is the rule';
    els.source.textContent = sourceText(r.source);
    els.exists.textContent = r.exists === true ? 'yes' : 'not yet';
    els['use-detected'].disabled = memory.detected === null;
    els['data-root'].textContent = r.dataRoot === undefined || r.dataRoot === null ? 'not resolved' : String(r.dataRoot);
  }

  function renderAutostart(state) {
    els.autostart.checked = isObject(state) && state.enabled === true;
  }

  function renderUpdateStatus(status) {
    const s = isObject(status) ? status : {};
    els.prereleases.checked = s.prereleases === true;
    els['check-update'].disabled = s.enabled === false;
    const ready = s.ready === true;
    els['install-update'].hidden = !ready;
    els['install-update'].disabled = !ready;
    els['install-update'].title = installTooltip(s);
    setStatus(els['update-state'], updateStateText(s), updateStateKind(s));
  }

  function renderOverlaySettings(settings) {
    if (!isObject(settings)) return;
    memory.overlay = settings;
    for (const side of SIDES) {
      const sheet = isObject(settings[side]) ? settings[side] : {};
      const mode = sheet.mode === 'vertical' ? 'vertical' : 'horizontal';
      const values = isObject(sheet[mode]) ? sheet[mode] : {};
      const select = els[`mode-${side}`];
      if (!focused(select)) select.value = mode;
      const inputs = { width: els[`width-${side}`], x: els[`x-${side}`], y: els[`y-${side}`] };
      const limits = widthLimits(settings, mode);
      for (const [key, input] of Object.entries(inputs)) {
        const v = values[key];
        setUnlessFocused(input, v === undefined || v === null ? '' : String(v));
        // The X and Y fields carry the width limits as their bounds too.
        if (Number.isFinite(limits.min)) input.min = String(limits.min);
        if (Number.isFinite(limits.max)) input.max = String(limits.max);
      }
      inputs.width.title = `${limits.min}–${limits.max} px, or empty for automatic`;
      inputs.x.title = 'Physical screen x, or empty for the automatic corner';
      inputs.y.title = 'Physical screen y, or empty for the automatic corner';
    }
    els['prefs-path'].textContent = settings.prefsPath === undefined || settings.prefsPath === null
      ? 'not resolved — nothing is remembered' : String(settings.prefsPath);
  }

  // The Sync section's four looks: editable or not, its line, and the synced marks.
  function setTokenUi(editable, text, kind, synced) {
    els['api-token'].disabled = !editable;
    els['api-save'].disabled = !editable;
    els['api-badge'].hidden = !synced;
    els['sync-card'].classList.toggle('synced', synced);
    setStatus(els['api-status'], text, kind);
  }

  function renderApiHost(status) {
    if (isObject(status) && typeof status.baseUrl === 'string') {
      els['api-host'].textContent = withoutScheme(status.baseUrl);
    }
  }

  return {
    renderSetupStatus, renderRootInfo, renderAutostart, renderUpdateStatus, renderOverlaySettings,
    setTokenUi, renderApiHost,
  };
}
