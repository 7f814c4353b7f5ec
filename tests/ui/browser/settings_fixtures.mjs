// Host replies for the settings and install pages, as the commands give them.

import { fixture } from './harness.mjs';

export const overlaySettings = (local = {}, opponent = {}) => ({
  local: {
    mode: 'vertical',
    vertical: { width: 300, x: 40, y: 60 },
    horizontal: { width: null, x: null, y: null },
    ...local,
  },
  opponent: {
    mode: 'horizontal',
    vertical: { width: null, x: null, y: null },
    horizontal: { width: 700, x: null, y: null },
    ...opponent,
  },
  prefsPath: '/home/player/.local/share/Quillmark/overlay.json',
  minWidth: 160,
  maxWidth: 620,
  horizontalMinWidth: 373,
  horizontalMaxWidth: 1447,
});

// A game that is set up but whose plugin is one version behind.
export const setupStatus = (over = {}) => ({
  gameDir: '/games/Corvane TCG',
  gameSource: 'steam',
  gameOk: true,
  gameRunning: false,
  writable: true,
  bepinex: true,
  bepinexVersion: '6.0.0-be.791',
  bepinexPinned: true,
  unityLogListening: false,
  consoleEnabled: false,
  interopReady: true,
  interopCount: 212,
  pluginInstalled: true,
  pluginVersion: '1.4.0',
  pluginUpToDate: false,
  payloadVersion: '1.5.0',
  logLoadedVersion: null,
  logHooks: false,
  logError: null,
  step: 'plugin',
  busy: false,
  progress: '',
  lastError: null,
  ...over,
});

export const updateStatus = (over = {}) => ({
  version: '0.2.78',
  enabled: true,
  prereleases: false,
  latest: null,
  message: 'Up to date.',
  ready: false,
  policy: null,
  ...over,
});

export const apiStatus = (over = {}) => ({
  baseUrl: 'https://sync.quillmark.test',
  hasToken: false,
  tokenTail: null,
  ...over,
});

export function settingsReplies() {
  return {
    get_settings: { value: fixture('settings.json') },
    get_overlay_settings: { value: overlaySettings() },
    get_autostart: { value: { enabled: true, markerPath: '/opt/quillmark/autostart-off' } },
    get_version: { value: '0.2.78' },
    setup_status: { value: setupStatus() },
    update_status: { value: updateStatus() },
    api_status: { value: apiStatus() },
    advanced: { value: true },
    set_overlay_width: { value: overlaySettings() },
    set_overlay_position: { value: overlaySettings() },
    set_overlay_mode: { value: overlaySettings() },
    reset_overlay_size: { value: overlaySettings() },
    set_sessions_root: { value: fixture('settings.json') },
    setup_pick_game_dir: { value: setupStatus() },
    setup_remove_plugin: { value: setupStatus({ pluginInstalled: false, pluginVersion: null, step: 'plugin' }) },
    setup_run: { value: null },
    setup_launch_game: { value: null },
    set_autostart: { value: { enabled: false, markerPath: '/opt/quillmark/autostart-off' } },
    set_update_prereleases: { value: updateStatus({ prereleases: true }) },
    update_check_now: { value: null },
    install_update: { value: null },
    api_save_token: { value: null },
    api_clear_token: { value: null },
    api_check: { value: apiStatus({ hasToken: true, tokenTail: 'a1b2', email: 'player@example.com' }) },
  };
}
