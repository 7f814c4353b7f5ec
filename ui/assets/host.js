// The page's view of the shell: the command call, the asset URL of a local file, the
// page's own window, host events, the folder dialog and window dragging. The shell's
// page-side modules are passed in, so the page code works the same against a test
// stand-in.

function pick(module, names) {
  for (const name of names) {
    if (module && typeof module[name] === 'function') return module[name].bind(module);
  }
  return null;
}

const missing = (what) => () => Promise.reject(new Error(`The shell offers no ${what}.`));

export function makeHost(core, win, dialog) {
  const invoke = pick(core, ['invoke']) ?? missing('command bridge');
  const invokeSigned = pick(core, ['invokeSigned']);
  const assetUrl = pick(core, ['convertFileSrc', 'assetUrl']) ?? ((path) => path);
  const currentWindow = pick(win, ['getCurrentWindow', 'currentWindow', 'getCurrent']);
  const listen = pick(win, ['listen']);
  const open = pick(dialog, ['open']);
  const facts = pick(core, ['pageFacts']);
  return {
    invoke: (command, args) => invoke(command, args ?? {}),
    // The reply unless it is the one whose signature the page holds:
    // {same: true, sig} or {same: false, sig, value}. A bridge without
    // signatures always gives the value (and an empty signature).
    async invokeFresh(command, args, have) {
      if (invokeSigned) return invokeSigned(command, args ?? {}, have ?? '');
      return { same: false, sig: '', value: await invoke(command, args ?? {}) };
    },
    assetUrl: (path) => assetUrl(path),
    // What the program told the page before it loaded; {} when nothing.
    facts() {
      try {
        const value = facts ? facts() : null;
        return value && typeof value === 'object' ? value : {};
      } catch {
        return {};
      }
    },
    // The page's own window, or null when it cannot be read.
    ownWindow() {
      try {
        return currentWindow ? currentWindow() ?? null : null;
      } catch {
        return null;
      }
    },
    windowLabel(w) {
      if (!w) return null;
      const label = typeof w.label === 'function' ? w.label() : w.label;
      return typeof label === 'string' ? label : null;
    },
    async listen(event, handler, w) {
      if (listen) return listen(event, handler);
      if (w && typeof w.listen === 'function') return w.listen(event, handler);
      throw new Error('the shell offers no event subscription');
    },
    openDialog: open ? (options) => open(options) : missing('file dialog'),
    async startDragging(w) {
      if (w && typeof w.startDragging === 'function') return w.startDragging();
      const drag = pick(win, ['startDragging']);
      if (drag) return drag();
      return undefined;
    },
  };
}

// The text of a failure, as the page shows it: a host's sentence unchanged.
export function failureText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}
