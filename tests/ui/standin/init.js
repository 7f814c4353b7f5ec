// Stand-in for the shell: installed into the page before any of its scripts run.
// The test scripts every command's reply, reads the call log and emits host events.
// config: { label, facts, replies, listenError }
(config) => {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const s = {
    label: config.label ?? 'main',
    facts: Object.freeze(config.facts ?? {}),
    replies: config.replies ?? {},
    listenError: config.listenError ?? null,
    calls: [],
    pending: [],
    listeners: {},
    dialogCalls: [],
    dialogReply: config.dialogReply ?? null,
    dragCalls: 0,
    hideCalls: 0,
    openedUrls: [],
    invoke(cmd, args) {
      this.calls.push({ cmd, args: clone(args ?? {}) });
      const r = this.replies[cmd];
      if (!r) return Promise.reject(`Command ${cmd} not found`);
      if (r.defer) {
        return new Promise((resolve, reject) => this.pending.push({ cmd, args, resolve, reject }));
      }
      if ('error' in r) return Promise.reject(r.error);
      if (r.artDir !== undefined) {
        const out = {};
        for (const key of args.keys) {
          if (!(r.missing ?? []).includes(key)) out[key] = `${r.artDir}/${key}.png`;
        }
        return Promise.resolve(out);
      }
      return Promise.resolve(this.heldForm(cmd, args, clone(r.value)));
    },
    // Like the host, a read_live call that gives the digest of the state it holds
    // gets the reply with `stateDigest`, and without its state when that is the
    // one held. The state's own text stands in for the host's digest.
    heldForm(cmd, args, value) {
      if (cmd !== 'read_live' || typeof args?.heldState !== 'string' || !value || typeof value !== 'object') return value;
      const digest = value.state ? JSON.stringify(value.state) : null;
      const full = { ...value, stateDigest: digest };
      if (digest === null || digest !== args.heldState) return full;
      this.heldReplies += 1;
      const { state, ...rest } = value;
      const held = { ...rest, stateHeld: true, stateDigest: digest };
      // To a page that holds the state both forms are the same reply: one signature.
      this.fullText.set(held, JSON.stringify(full));
      return held;
    },
    heldReplies: 0,
    fullText: new WeakMap(),
    // Answers the oldest deferred call of a command with a value (or a rejection).
    release(cmd, reply) {
      const at = this.pending.findIndex((p) => p.cmd === cmd);
      if (at < 0) return false;
      const [call] = this.pending.splice(at, 1);
      if (reply && 'error' in reply) call.reject(reply.error);
      else call.resolve(this.heldForm(cmd, call.args, clone(reply ? reply.value : null)));
      return true;
    },
    count(cmd) {
      return this.calls.filter((c) => c.cmd === cmd).length;
    },
    emit(event) {
      for (const handler of this.listeners[event] ?? []) handler({ event, payload: null });
      // Like the host, the transport sends an event only to a page that listens to it.
      if (!this.hostListens.includes(event)) return;
      for (const receive of this.hostSubscribers) receive(JSON.stringify({ kind: 'event', event, payload: null }));
    },
    hostSubscribers: [],
    // The events the page told the transport it listens to, and the replies the
    // transport answered as unchanged.
    hostListens: [],
    sameReplies: 0,
    assetUrl(path) {
      return `${location.origin}/asset/${encodeURIComponent(path)}`;
    },
  };
  window.__qmStandin = s;
  // The transport the shell's own call bridge expects from the host: call messages go
  // to the scripted replies above, replies and events come back as JSON text.
  if (config.realBridge) {
    window.__qmHost = {
      label: s.label,
      facts: s.facts,
      post(text) {
        const { id, cmd, args, have } = JSON.parse(text);
        const answer = (message) => {
          for (const receive of s.hostSubscribers) receive(JSON.stringify({ kind: 'reply', id, ...message }));
        };
        if (cmd === 'shell:event.listen' || cmd === 'shell:event.unlisten') {
          s.hostListens = s.hostListens.filter((e) => e !== args.event);
          if (cmd === 'shell:event.listen') s.hostListens.push(args.event);
          answer({ ok: true, value: null });
          return;
        }
        // A call carrying the signature it holds: the value's own text stands in for
        // the host's signature.
        const signed = (value) => {
          if (typeof have !== 'string') return { ok: true, value };
          const sig = s.fullText.get(value) ?? JSON.stringify(value ?? null);
          if (sig === have) {
            s.sameReplies += 1;
            return { ok: true, same: true };
          }
          return { ok: true, sig, value };
        };
        s.invoke(cmd, args).then((value) => answer(signed(value)), (error) => answer({ ok: false, error }));
      },
      subscribe(fn) {
        s.hostSubscribers.push(fn);
      },
    };
  }
}
