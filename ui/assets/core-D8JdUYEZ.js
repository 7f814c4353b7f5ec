// The call bridge: call a host command, listen to host events, and turn a
// local file path into an asset-protocol URL.
//
// The host installs a transport at document start (`globalThis.__qmHost`):
//   post(text)      sends one call message {id, cmd, args} to the host
//   subscribe(fn)   fn(text) receives every host message (replies and events)
//   label           the label of the window the page runs in
// Host messages are JSON text: {kind:"reply", id, ok, value|error} or
// {kind:"event", event, payload}. They are parsed here, never run as script.
//
// A call made with `invokeSigned` carries the signature of the reply the page
// holds ("have"); the host answers {…, sig, value} or, when the value is the
// one the page holds, only {…, same: true}. A page's first listener of an
// event tells the host ("shell:event.listen"), which sends events only to
// windows that listen; the last one gone tells it again ("shell:event.unlisten").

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
      const value = message.value === undefined ? null : message.value;
      if (message.ok !== true) {
        waiting.reject(typeof message.error === 'string' ? message.error : String(message.error));
      } else if (waiting.signed) {
        if (message.same === true) waiting.resolve({ same: true, sig: waiting.have, value: null });
        else waiting.resolve({ same: false, sig: typeof message.sig === 'string' ? message.sig : '', value });
      } else {
        waiting.resolve(value);
      }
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

  function call(cmd, args, have) {
    return new Promise((resolve, reject) => {
      if (!transport) {
        reject(UNAVAILABLE);
        return;
      }
      const id = nextId++;
      const signed = typeof have === 'string';
      pending.set(id, { resolve, reject, signed, have });
      const message = { id, cmd, args: args ?? {} };
      if (signed) message.have = have;
      try {
        transport.post(JSON.stringify(message));
      } catch (error) {
        pending.delete(id);
        reject(String(error && error.message ? error.message : error));
      }
    });
  }

  const tellHost = (cmd, event) => { call(cmd, { event }).catch(() => {}); };

  return {
    get label() {
      return transport ? transport.label : undefined;
    },
    // Resolves with the command's reply; rejects with its sentence (a string).
    invoke(cmd, args = {}) {
      return call(cmd, args);
    },
    // Like invoke, given the signature of the reply the caller holds ('' for
    // none). Resolves with {same: true, sig} when the reply is unchanged, else
    // with {same: false, sig, value}.
    invokeSigned(cmd, args = {}, have = '') {
      return call(cmd, args, String(have ?? ''));
    },
    // Calls handler({event, payload}) for each host event of that name; the
    // returned function stops listening.
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const set = listeners.get(event);
      const entry = (e) => handler(e);
      if (set.size === 0 && transport) tellHost('shell:event.listen', event);
      set.add(entry);
      return () => {
        if (!set.delete(entry) || set.size > 0) return;
        if (listeners.get(event) === set) listeners.delete(event);
        if (transport) tellHost('shell:event.unlisten', event);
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

export function invokeSigned(cmd, args = {}, have = '') {
  return bridge().invokeSigned(cmd, args, have);
}

// What each byte of a path becomes in an asset URL: itself when unreserved,
// else its percent escape.
const URL_BYTES = Array.from({ length: 256 }, (_, byte) => {
  const c = String.fromCharCode(byte);
  return /[A-Za-z0-9\-._~]/.test(c) ? c : '%' + byte.toString(16).toUpperCase().padStart(2, '0');
});

// The asset-protocol URL of a local file. Every byte outside the unreserved
// URI characters is percent-encoded, quotes and parentheses included, so the
// URL is safe inside CSS url('...') and HTML attributes. It is joined in one
// piece: a page keeps thousands of them (one per card picture), and a text
// grown a character at a time stays, in the script engine, a chain of as many
// pieces until something reads it.
export function convertFileSrc(filePath) {
  const bytes = new TextEncoder().encode(String(filePath));
  const out = new Array(bytes.length + 1);
  out[0] = 'qm-asset://localhost/';
  for (let i = 0; i < bytes.length; i += 1) out[i + 1] = URL_BYTES[bytes[i]];
  return out.join('');
}

// What the program told the page before its scripts ran (the transport's frozen
// `facts` object): an empty object without a host or facts.
export function pageFacts() {
  const facts = globalThis.__qmHost ? globalThis.__qmHost.facts : null;
  return facts && typeof facts === 'object' && !Array.isArray(facts) ? facts : {};
}

// Opens a mailto:, tel:, http: or https: URL in the user's default handler;
// the host refuses every other scheme.
export function openUrl(url, b = bridge()) {
  return b.invoke('shell:opener.open_url', { url: String(url) });
}
