// The match state as the page keeps it: the plugin's documents made safe to read,
// hidden information masked, the card-art request and the serialised refresh.
// Nothing here touches the page or the host.

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function objectList(value) {
  return Array.isArray(value) ? value.filter(isObject) : [];
}

// Array members the pages read from a MatchPlayer and a PendingPlayer. The plugin's
// documents are outside input: a member that is missing or is not an array becomes an
// empty list, and list elements that are not objects are dropped, so that a partial
// document draws what it has instead of stopping the page.
const PLAYER_LISTS = ['decklist', 'deck', 'hand', 'graveyard', 'created'];

function normalisePlayer(player) {
  const out = { ...player };
  for (const name of PLAYER_LISTS) out[name] = objectList(player[name]);
  if (isObject(player.mulligan)) {
    out.mulligan = { ...player.mulligan, thrown: objectList(player.mulligan.thrown) };
  } else {
    out.mulligan = null;
  }
  return out;
}

function normaliseState(state) {
  if (!isObject(state)) return null;
  const out = { ...state, players: objectList(state.players).map(normalisePlayer) };
  if (isObject(state.result)) {
    out.result = { ...state.result, players: objectList(state.result.players) };
  } else {
    out.result = null;
  }
  out.flags = isObject(state.flags) ? state.flags : null;
  return out;
}

function normalisePending(pending) {
  if (!isObject(pending)) return null;
  return {
    ...pending,
    players: objectList(pending.players).map((p) => ({ ...p, decklist: objectList(p.decklist) })),
  };
}

// A read_live reply in the shape the page reads. A reply that is not an object is a
// failure of the refresh. A page that asked with the digest of the state it keeps may
// get a reply that leaves the state out (`stateHeld`): `held` ({digest, state}, the
// state as this function made it from an earlier reply) then gives it, the same
// object, so nothing of it is parsed or normalised again.
export function normaliseStatus(status, held = null) {
  if (!isObject(status)) throw new Error('The tracker answered with something that is not a session status.');
  let state;
  if (status.stateHeld === true) {
    if (!held || typeof status.stateDigest !== 'string' || held.digest !== status.stateDigest) {
      throw new Error('The tracker answered with a match state the page does not hold.');
    }
    state = held.state;
  } else {
    state = normaliseState(status.state);
  }
  return {
    ...status,
    state,
    pending: normalisePending(status.pending),
    art: isObject(status.art) ? status.art : null,
  };
}

// What a page keeps of a normalised reply to be given back to normaliseStatus:
// the state with the digest the host gave it, or null when it gave none.
export function heldStateOf(status) {
  if (!status || !status.state || typeof status.stateDigest !== 'string' || status.stateDigest === '') return null;
  return { digest: status.stateDigest, state: status.state };
}

// The members of a reply that say when state.json was last written, and the
// digest: they change on a rewrite with the same bytes, and nothing but the
// viewer's clock items reads the time.
const CLOCK_MEMBERS = new Set(['stateModifiedMs', 'stateSize', 'stateDigest', 'stateHeld']);

const sameValue = (a, b) => a === b || (a !== null && b !== null && typeof a === 'object'
  && typeof b === 'object' && JSON.stringify(a) === JSON.stringify(b));

// `next` with every member that equals the one of `previous` taken from `previous`
// (the state only when it is the same object), and whether anything but the
// clock members differs. A page whose reply differs only there redraws its clock
// items alone.
export function keepUnchanged(previous, next) {
  if (!isObject(previous) || !isObject(next)) return { live: next, changed: true };
  let changed = false;
  const out = { ...next };
  const names = new Set([...Object.keys(previous), ...Object.keys(next)]);
  for (const name of names) {
    if (CLOCK_MEMBERS.has(name)) continue;
    const was = previous[name];
    const now = next[name];
    if (name === 'state' ? was === now : sameValue(was, now)) {
      if (name in next) out[name] = was;
    } else {
      changed = true;
    }
  }
  return { live: out, changed };
}

const keepsEntry = (entry) => entry.role === 'Commander' || entry.deduced === true;
const hideCard = (card) => ({ ...card, key: null, name: null });

function maskMatchPlayer(player) {
  return {
    ...player,
    hidden: true,
    deckName: '',
    decklist: player.decklist.filter(keepsEntry),
    hand: player.hand.map(hideCard),
    deck: player.deck.map(hideCard),
  };
}

function maskPendingPlayer(player) {
  return { ...player, hidden: true, deckName: '', decklist: player.decklist.filter(keepsEntry) };
}

function maskPlayers(players, hideAll, mask) {
  let changed = false;
  const out = players.map((p) => {
    if (p.isLocal === true || !(hideAll || p.hidden === true)) return p;
    changed = true;
    return mask(p);
  });
  return changed ? out : null;
}

// Hides what the player at this machine may not see: a player the plugin marks hidden,
// and, unless the opponent-hiding preference is exactly false, every player but the
// local one. The reply is not changed; only what is masked is copied.
export function maskHiddenOpponent(status) {
  if (!status) return status;
  const hideAll = status.hideOpponent !== false;
  let out = status;
  if (status.state) {
    const players = maskPlayers(status.state.players, hideAll, maskMatchPlayer);
    if (players) out = { ...out, state: { ...status.state, players } };
  }
  if (status.pending) {
    const players = maskPlayers(status.pending.players, hideAll, maskPendingPlayer);
    if (players) out = { ...out, pending: { ...status.pending, players } };
  }
  return out;
}

const nonEmptyText = (v) => typeof v === 'string' && v !== '';

// The card keys whose pictures the page needs, in a fixed order: player by player the
// deck list, then the hand, deck, graveyard and created cards; then the pending deck lists.
export function collectArtKeys(live) {
  const keys = new Set();
  const add = (key) => { if (nonEmptyText(key)) keys.add(key); };
  for (const player of live?.state?.players ?? []) {
    for (const entry of player.decklist) add(entry.key);
    for (const zone of ['hand', 'deck', 'graveyard', 'created']) {
      for (const card of player[zone]) add(card.key);
    }
  }
  for (const player of live?.pending?.players ?? []) {
    for (const entry of player.decklist) add(entry.key);
  }
  return [...keys];
}

export function artSignature(version, keys) {
  return `${version}|${keys.join(',')}`;
}

// The page's art map after a card_art reply: every key of the reply gets the asset URL
// of its path with the art version, and keys the reply lacks are dropped.
export function artFromReply(reply, version, assetUrl) {
  const art = new Map();
  if (!isObject(reply)) return art;
  for (const [key, path] of Object.entries(reply)) {
    if (typeof path !== 'string') continue;
    art.set(key, `${assetUrl(path)}?v=${version}`);
  }
  return art;
}

// Runs an async task one at a time. Requests made while a run is under way fold into
// exactly one further run, started when the running one has finished.
export function serialRunner(task) {
  let running = false;
  let queued = false;
  async function run() {
    if (running) {
      queued = true;
      return;
    }
    running = true;
    try {
      await task();
    } finally {
      running = false;
    }
    if (queued) {
      queued = false;
      await run();
    }
  }
  run.isRunning = () => running;
  return run;
}
