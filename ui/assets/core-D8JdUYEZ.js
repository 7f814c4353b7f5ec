// The call bridge: call a host command, listen to host events, and turn a
// local file path into an asset-protocol URL.
//
// The host installs a transport at document start (`globalThis.__qmHost`):
//   post(text)      sends one call message {id, cmd, args} to the host
//   subscribe(fn)   fn(text) receives every host message (replies and events)
//   label           the label of the window the page runs in
// Host messages are JSON text: {kind:"reply", id, ok, value|error} or
// {kind:"event", event, payload}. They are parsed here, never run as script.

const UNAVAILABLE = 'The host bridge is not available.';

export function createBridge(transport) {
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();

  function receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (!message || typeof message !== 'object') return;
    if (message.kind === 'reply') {
      const waiting = pending.get(message.id);
      if (!waiting) return;
      pending.delete(message.id);
      if (message.ok === true) waiting.resolve(message.value === undefined ? null : message.value);
      else waiting.reject(typeof message.error === 'string' ? message.error : String(message.error));
    } else if (message.kind === 'event' && typeof message.event === 'string') {
      const set = listeners.get(message.event);
      if (!set) return;
      for (const handler of [...set]) {
        try {
          handler({ event: message.event, payload: message.payload === undefined ? null : message.payload });
        } catch (error) {
          console.error(error);
        }
      }
    }
  }

  if (transport) transport.subscribe(receive);

  return {
    get label() {
      return transport ? transport.label : undefined;
    },
    // Resolves with the command's reply; rejects with its sentence (a string).
    invoke(cmd, args = {}) {
      return new Promise((resolve, reject) => {
        if (!transport) {
          reject(UNAVAILABLE);
          return;
        }
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          transport.post(JSON.stringify({ id, cmd, args: args ?? {} }));
        } catch (error) {
          pending.delete(id);
          reject(String(error && error.message ? error.message : error));
        }
      });
    },
    // Calls handler({event, payload}) for each host event of that name; the
    // returned function stops listening.
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (e) => handler(e);
      listeners.get(event).add(entry);
      return () => {
        const set = listeners.get(event);
        if (set) set.delete(entry);
      };
    },
    pendingCount() {
      return pending.size;
    },
  };
}

let defaultBridge;

export function bridge() {
  if (!defaultBridge) defaultBridge = createBridge(globalThis.__qmHost ?? null);
  return defaultBridge;
}

export function invoke(cmd, args = {}) {
  return bridge().invoke(cmd, args);
}

// The asset-protocol URL of a local file. Every byte outside the unreserved
// URI characters is percent-encoded, quotes and parentheses included, so the
// URL is safe inside CSS url('...') and HTML attributes.
export function convertFileSrc(filePath) {
  const bytes = new TextEncoder().encode(String(filePath));
  let out = '';
  for (const byte of bytes) {
    const c = String.fromCharCode(byte);
    if (/[A-Za-z0-9\-._~]/.test(c)) out += c;
    else out += '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return 'qm-asset://localhost/' + out;
}

// Opens a mailto:, tel:, http: or https: URL in the user's default handler;
// the host refuses every other scheme.
export function openUrl(url, b = bridge()) {
  return b.invoke('shell:opener.open_url', { url: String(url) });
}
