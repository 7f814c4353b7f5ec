// The settings page's decisions, apart from the page: what each setup step shows, the
// plugin sections' status line and buttons, the width and position readers, and the
// texts built from host replies. Nothing here touches the page or the host.

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const textOr = (v, fallback) => (v === undefined || v === null ? fallback : String(v));

// A failure as the page shows it: a host's sentence exactly as it came, an error the
// page raised itself as "Error: {message}".
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return `Error: ${error.message}`;
  return String(error);
}

// A failed check of a token that is saved: the token stays saved, only the check
// failed. The service's own reasons are short lower-case phrases.
export function savedButRefused(reason) {
  const text = String(reason ?? '').trim();
  if (text === 'no token saved yet') return text;
  const sentence = text === '' ? 'the service gave no reason' : text;
  return `Token saved, but the check failed: ${sentence}${/[.!?…]$/.test(sentence) ? '' : '.'}`;
}

// ---- setup status ---------------------------------------------------------------

const NEXT_STEP = {
  game: 'pick the game folder',
  bepinex: 'install the pinned BepInEx',
  config: 'write the two log settings',
  interop: 'start the game once to build the interop assemblies',
  plugin: 'install the tracker plugin',
  ready: 'everything is in place',
};

// One step row of a plugin section: whether the step is in place and its detail.
export function stepState(status, key) {
  const s = isObject(status) ? status : {};
  switch (key) {
    case 'game':
      if (s.gameOk === true) {
        const detail = s.gameSource === 'steam' ? 'found by Steam'
          : s.gameSource === 'env' ? 'from CORVANE_GAME_DIR' : 'picked';
        return { done: true, detail };
      }
      return { done: false, detail: 'not found' };
    case 'bepinex':
      if (s.bepinex === true && s.bepinexPinned === true) {
        return { done: true, detail: textOr(s.bepinexVersion, 'installed') };
      }
      if (s.bepinex === true) {
        return { done: false, detail: `${textOr(s.bepinexVersion, 'unrecorded')} — pinned build differs` };
      }
      return { done: false, detail: 'not installed' };
    case 'config':
      // Both settings must be known to be off; an unknown one (null) still needs writing.
      if (s.unityLogListening === false && s.consoleEnabled === false) {
        return { done: true, detail: 'console off, unity log off' };
      }
      return { done: false, detail: 'needs writing' };
    case 'prepare':
      return s.interopReady === true
        ? { done: true, detail: 'ready' }
        : { done: false, detail: 'the first launch does it' };
    case 'interop':
      return s.interopReady === true
        ? { done: true, detail: `${textOr(s.interopCount, '?')} assemblies` }
        : { done: false, detail: 'the first launch generates them' };
    default: {
      const payload = textOr(s.payloadVersion, '?');
      if (s.pluginUpToDate === true) return { done: true, detail: `v${payload}` };
      if (s.pluginInstalled === true) {
        return { done: false, detail: `v${textOr(s.pluginVersion, '?')} → v${payload}` };
      }
      return { done: false, detail: 'not installed' };
    }
  }
}

const present = (v) => v !== undefined && v !== null;

// The one status line of both plugin sections: the first rule that applies.
export function setupStatusLine(status) {
  const s = isObject(status) ? status : {};
  if (s.busy === true) {
    const progress = textOr(s.progress, '');
    return { text: progress === '' ? 'Working…' : progress, kind: 'idle' };
  }
  if (present(s.lastError)) return { text: String(s.lastError), kind: 'error' };
  if (present(s.logError)) return { text: String(s.logError), kind: 'error' };
  if (s.gameOk === true && s.writable !== true) {
    return { text: 'The game folder needs administrator rights.', kind: 'error' };
  }
  if (s.step === 'ready') {
    if (s.logHooks === true) {
      const text = `Plugin ${textOr(s.logLoadedVersion, '')} loaded, hooks installed.`.replace('  ', ' ');
      return { text, kind: 'ok' };
    }
    return { text: 'Ready — start the game and the plugin loads.', kind: 'ok' };
  }
  const next = Object.hasOwn(NEXT_STEP, s.step) ? NEXT_STEP[s.step] : textOr(s.step, '');
  return { text: `Next: ${next}.`, kind: 'idle' };
}

// What the plugin sections' five buttons say and whether they can be pressed.
export function setupButtons(status) {
  const s = isObject(status) ? status : {};
  const busy = s.busy === true;
  const canRun = !busy && s.step !== 'game';
  const canLaunch = !busy && s.gameRunning !== true && s.gameOk === true;
  const launchText = s.gameRunning === true ? 'Game running' : 'Start game';
  return {
    'setup-run': { enabled: canRun, text: s.step === 'ready' ? 'Re-run setup' : 'Set up game' },
    'setup-launch': { enabled: canLaunch, text: launchText },
    'setup-remove': { enabled: !busy && s.pluginInstalled !== false },
    'repair-run': { enabled: canRun, text: s.pluginInstalled === true ? 'Repair plugin' : 'Install plugin' },
    'repair-launch': { enabled: canLaunch, text: launchText },
  };
}

// The confirmation asked before the plugin is removed.
export function removeQuestion(status) {
  const version = isObject(status) ? status.pluginVersion : null;
  return present(version) && String(version) !== ''
    ? `Remove the tracker plugin v${version} from the game?`
    : 'Remove the tracker plugin from the game?';
}

// ---- overlay sheets -------------------------------------------------------------

// The width limits of a mode from the last overlay settings reply, or null before any.
export function widthLimits(settings, mode) {
  if (!isObject(settings)) return null;
  return mode === 'horizontal'
    ? { min: settings.horizontalMinWidth, max: settings.horizontalMaxWidth }
    : { min: settings.minWidth, max: settings.maxWidth };
}

// Whose sheet a side's is, as a sentence begins: "Your", "The opponent's".
export function sheetOwner(side) {
  if (side === 'local') return 'Your';
  if (side === 'opponent') return "The opponent's";
  return 'A';
}

// Reads a width field: null for automatic, else a whole number within the mode's
// limits; a refusal names the side's sheet. `badInput` is the field's own verdict
// that its text is not a number (a number field reports such text as empty; it must
// not pass for "automatic", which would erase the stored width).
export function readWidth(text, mode, settings, badInput = false, side = null) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '' && !badInput) return null;
  const value = Number(trimmed);
  if (badInput || !Number.isFinite(value) || !Number.isInteger(value)) {
    throw new Error('A width has to be a whole number of pixels.');
  }
  const limits = widthLimits(settings, mode);
  if (limits && Number.isFinite(limits.min) && Number.isFinite(limits.max)
      && (value < limits.min || value > limits.max)) {
    throw new Error(`${sheetOwner(side)} ${mode} sheet is ${limits.min}–${limits.max} px wide.`);
  }
  return value;
}

// Reads an X or Y field: null when empty, else a whole number (no range check).
export function readPosition(text, badInput = false) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '' && !badInput) return null;
  const value = Number(trimmed);
  if (badInput || !Number.isFinite(value) || !Number.isInteger(value)) {
    throw new Error('A position has to be a whole number of pixels.');
  }
  return value;
}

// ---- other sections -------------------------------------------------------------

export function withoutScheme(url) {
  return String(url ?? '').replace(/^https?:\/\//, '');
}

export function sourceText(source) {
  if (source === 'override') return 'override (this run)';
  if (source === 'detected') return 'the discovery rule';
  return 'nothing resolved';
}

export function updateStateText(status) {
  const s = isObject(status) ? status : {};
  const message = textOr(s.message, '');
  return `v${textOr(s.version, '')} · ${message === '' ? 'no check yet' : message}`;
}

// How the update line looks: a failed check as a failure, anything else neutral.
export function updateStateKind(status) {
  return isObject(status) && status.failed === true ? 'error' : 'idle';
}

// What Check now ended with, once a status no longer says a check is under way:
// its message, a failure as a failure; null while it is still checking.
export function checkOutcome(status) {
  const s = isObject(status) ? status : {};
  if (s.checking === true) return null;
  const message = textOr(s.message, '');
  if (s.failed === true) return { text: message === '' ? 'The check failed.' : message, kind: 'error' };
  return { text: message === '' ? 'The check ended.' : message, kind: 'ok' };
}

export function installTooltip(status) {
  const policy = isObject(status) ? status.policy : null;
  return present(policy) ? `${policy} update` : 'Install the staged update';
}
