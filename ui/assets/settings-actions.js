// The settings page's controls: what each button, select, check box, link and key
// does. Every change is a host command; the page keeps nothing of its own.

import {
  errorText, readWidth, readPosition, removeQuestion, sheetOwner, savedButRefused,
} from './settings-text.js';
import { setStatus } from './settings-render.js';

const SIDES = ['local', 'opponent'];

// ctx: { doc, els, memory, view, invoke, openDialog, openUrl, confirm, runAction, refreshAll,
//        texts (the platform's page texts) }
export function createTokenFlow(ctx) {
  const { els, view, invoke } = ctx;
  // Whether the last account status had a token saved.
  let saved = false;

  async function checkToken() {
    els['api-test'].disabled = true;
    els['api-token'].disabled = true;
    els['api-save'].disabled = true;
    setStatus(els['api-status'], 'Checking the token...', 'idle');
    try {
      const reply = await invoke('api_check');
      view.renderApiHost(reply);
      const email = reply && typeof reply.email === 'string' && reply.email !== '' ? reply.email : 'your account';
      // The token input and Save stay disabled while the token is good.
      view.setTokenUi(false, `Synced as ${email}.`, 'ok', true);
    } catch (error) {
      view.setTokenUi(true, saved ? savedButRefused(errorText(error)) : errorText(error), 'error', false);
    } finally {
      els['api-test'].disabled = false;
    }
  }

  function renderApiStatus(status) {
    view.renderApiHost(status);
    const hasToken = Boolean(status && status.hasToken === true);
    saved = hasToken;
    view.setTokenUi(true, hasToken ? 'Token saved - checking...' : 'No token saved.', 'idle', false);
    if (hasToken) void checkToken();
  }

  return { checkToken, renderApiStatus };
}

export function wireActions(ctx, token) {
  const { doc, els, memory, view, invoke, runAction } = ctx;

  // ---- overlay sheets

  const modeOf = (side) => els[`mode-${side}`].value;
  const field = (el) => ({ text: el.value, bad: Boolean(el.validity && el.validity.badInput) });

  els['apply-widths'].addEventListener('click', () => runAction(els['apply-widths'], els['overlay-status'], async () => {
    const modes = { local: modeOf('local'), opponent: modeOf('opponent') };
    for (const side of SIDES) {
      const w = field(els[`width-${side}`]);
      const width = readWidth(w.text, modes[side], memory.overlay, w.bad, side);
      await invoke('set_overlay_width', { side, mode: modes[side], width });
    }
    const positions = {};
    for (const side of SIDES) {
      const x = field(els[`x-${side}`]);
      const y = field(els[`y-${side}`]);
      positions[side] = { x: readPosition(x.text, x.bad), y: readPosition(y.text, y.bad) };
    }
    for (const side of SIDES) {
      const { x, y } = positions[side];
      // A side with one coordinate sends nothing; empty never clears a stored place.
      if (x !== null && y !== null) await invoke('set_overlay_position', { side, mode: modes[side], x, y });
    }
    view.renderOverlaySettings(await invoke('get_overlay_settings'));
    return 'Applied.';
  }));

  for (const side of SIDES) {
    const select = els[`mode-${side}`];
    select.addEventListener('change', () => runAction(els['apply-widths'], els['overlay-status'], async () => {
      view.renderOverlaySettings(await invoke('set_overlay_mode', { side, mode: select.value }));
      return `${sheetOwner(side)} sheet switched.`;
    }));
  }

  els['reset-widths'].addEventListener('click', () => runAction(els['reset-widths'], els['overlay-status'], async () => {
    view.renderOverlaySettings(await invoke('reset_overlay_size'));
    return 'Both sheets are back on the automatic size and position.';
  }));

  // ---- plugin sections

  async function pickGameExe(input, line) {
    try {
      const start = input.value.trim();
      const chosen = await ctx.openDialog({
        title: 'Select CorvaneTCG.exe',
        directory: false,
        multiple: false,
        filters: [{ name: 'Corvane TCG', extensions: ['exe'] }],
        ...(start !== '' ? { defaultPath: start } : {}),
      });
      if (chosen === null || chosen === undefined) return;
      view.renderSetupStatus(await invoke('setup_pick_game_dir', { path: String(chosen) }));
      setStatus(line, 'Game folder remembered.', 'ok');
    } catch (error) {
      setStatus(line, errorText(error), 'error');
    }
  }
  els['browse-game'].addEventListener('click', () => pickGameExe(els['game-dir'], els['setup-status']));
  els['repair-browse'].addEventListener('click', () => pickGameExe(els['repair-game-dir'], els['repair-status']));

  for (const [run, launch, line] of [['setup-run', 'setup-launch', 'setup-status'], ['repair-run', 'repair-launch', 'repair-status']]) {
    els[run].addEventListener('click', () => runAction(els[run], els[line], async () => {
      await invoke('setup_run');
      return 'Working…';
    }));
    els[launch].addEventListener('click', () => runAction(els[launch], els[line], async () => {
      await invoke('setup_launch_game');
      return 'Game starting…';
    }));
  }

  els['setup-remove'].addEventListener('click', () => {
    if (!ctx.confirm(removeQuestion(memory.setup))) return;
    runAction(els['setup-remove'], els['setup-status'], async () => {
      view.renderSetupStatus(await invoke('setup_remove_plugin'));
      return 'Plugin removed. BepInEx stays, so reinstalling is quick; the automatic install stays off until you press Install.';
    });
  });

  // ---- sessions folder

  els.browse.addEventListener('click', async () => {
    try {
      const start = els.root.value.trim();
      const chosen = await ctx.openDialog({
        title: 'Select the CorvaneDeckTracker sessions folder',
        directory: true,
        multiple: false,
        ...(start !== '' ? { defaultPath: start } : {}),
      });
      if (chosen === null || chosen === undefined) return;
      els.root.value = String(chosen);
      setStatus(els['root-status'], 'Ready to apply.', 'idle');
    } catch (error) {
      setStatus(els['root-status'], errorText(error), 'error');
    }
  });

  els['apply-root'].addEventListener('click', () => runAction(els['apply-root'], els['root-status'], async () => {
    const info = await invoke('set_sessions_root', { path: els.root.value.trim() });
    view.renderRootInfo(info);
    const root = info && info.sessionsRoot !== undefined && info.sessionsRoot !== null ? String(info.sessionsRoot) : 'the folder';
    return `Reading ${root}.`;
  }));

  els['use-detected'].addEventListener('click', () => {
    const detected = memory.detected;
    if (detected === null) return;
    els.root.value = detected;
    runAction(els['use-detected'], els['root-status'], async () => {
      view.renderRootInfo(await invoke('set_sessions_root', { path: detected }));
      return 'Back on the discovery rule.';
    });
  });

  // ---- start-up entry and updates

  els.autostart.addEventListener('change', () => runAction(els.autostart, els['autostart-status'], async () => {
    const state = await invoke('set_autostart', { enabled: els.autostart.checked });
    view.renderAutostart(state);
    return state && state.enabled === true ? ctx.texts.autostartOn : ctx.texts.autostartOff;
  }));

  els.prereleases.addEventListener('change', () => runAction(els.prereleases, els['update-status'], async () => {
    const status = await invoke('set_update_prereleases', { enabled: els.prereleases.checked });
    view.renderUpdateStatus(status);
    return status && status.prereleases === true ? 'Pre-release versions are included.' : 'Only full releases.';
  }));

  els['check-update'].addEventListener('click', () => runAction(els['check-update'], els['update-status'], async () => {
    await invoke('update_check_now');
    ctx.watchCheck();
    return 'Checking the release page…';
  }));

  els['install-update'].addEventListener('click', () => runAction(els['install-update'], els['update-status'], async () => {
    await invoke('install_update');
    return 'Installing the update…';
  }));

  // ---- service token

  els['api-save'].addEventListener('click', () => runAction(els['api-save'], els['api-status'], async () => {
    await invoke('api_save_token', { token: els['api-token'].value });
    els['api-token'].value = '';
    return 'Token saved - checking...';
  }));

  els['api-clear'].addEventListener('click', () => runAction(els['api-clear'], els['api-status'], async () => {
    await invoke('api_clear_token');
    return 'Token removed.';
  }));

  els['api-test'].addEventListener('click', () => { void token.checkToken(); });

  // ---- links and keys

  for (const link of doc.querySelectorAll('a[data-url]')) {
    link.addEventListener('click', (event) => {
      event.preventDefault();
      Promise.resolve().then(() => ctx.openUrl(link.dataset.url)).catch(() => {});
    });
  }

  const enterClicks = (input, button) => input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    if (!button.disabled) button.click();
  });
  enterClicks(els.root, els['apply-root']);
  enterClicks(els['width-local'], els['apply-widths']);
  enterClicks(els['width-opponent'], els['apply-widths']);
}
