// The match state as the page keeps it: the plugin's documents made safe to read,
// hidden information masked, the card-art request and the serialised refresh.
// Nothing here touches the page or the host.

import {
  CardList, CardListEdit, cardList, cardListsOfShortForm, faceTable, faceAt, hiddenCards, putMember, withoutOdd,
} from './card-list.js';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Array members the pages read from a MatchPlayer and a PendingPlayer. The plugin's
// documents are outside input: a member that is missing or is not an array becomes an
// empty list, and list elements that are not objects are dropped, so that a partial
// document draws what it has instead of stopping the page.
//
// The document is made readable where it stands: the page keeps the state it draws
// once, as the browser parsed it, and the host's changes apply to that same state.
// `out.exact` stays true while nothing was dropped from a list, so that every path
// of the host's document still names the same member of this one.
const PLAYER_LISTS = ['decklist', 'deck', 'hand', 'graveyard', 'created'];
// The lists of cards, kept as card lists (card-list.js).
const CARD_ZONES = new Set(['deck', 'hand', 'graveyard', 'created']);

// The lists and players found readable with nothing dropped. The states the page
// holds are never changed once made (a change copies what it touches), so a list or
// a player a change left as it was (the same object) is not walked again.
const readableLists = new WeakSet();
const readablePlayers = new WeakSet();

function listIn(owner, name, out) {
  const value = owner[name];
  if (!Array.isArray(value)) {
    putMember(owner, name, []);
    return;
  }
  if (readableLists.has(value)) return;
  for (const item of value) {
    if (!isObject(item)) {
      out.exact = false;
      putMember(owner, name, value.filter(isObject));
      return;
    }
  }
  readableLists.add(value);
}

// A zone's cards as a card list; the faces come from `out.table`, so that the cards
// of one state share them.
function zoneIn(owner, name, out) {
  const value = owner[name];
  if (value instanceof CardList) {
    if (!value.odd) return;
    out.exact = false;
    putMember(owner, name, withoutOdd(value));
    return;
  }
  if (!Array.isArray(value)) {
    putMember(owner, name, new CardList([], []));
    return;
  }
  const cards = value.filter(isObject);
  if (cards.length !== value.length) out.exact = false;
  putMember(owner, name, cardList(cards, out.table));
}

function readablePlayer(player, out) {
  if (readablePlayers.has(player)) return;
  const mine = { exact: true, table: out.table };
  for (const name of PLAYER_LISTS) {
    if (CARD_ZONES.has(name)) zoneIn(player, name, mine);
    else listIn(player, name, mine);
  }
  if (isObject(player.mulligan)) listIn(player.mulligan, 'thrown', mine);
  else if (player.mulligan !== null) putMember(player, 'mulligan', null);
  if (mine.exact) readablePlayers.add(player);
  else out.exact = false;
}

// The state made readable in place; null when it is not an object.
function readableState(state, out) {
  if (!isObject(state)) return null;
  listIn(state, 'players', out);
  for (const player of state.players) readablePlayer(player, out);
  if (isObject(state.result)) listIn(state.result, 'players', out);
  else if (state.result !== null) putMember(state, 'result', null);
  if (!isObject(state.flags) && state.flags !== null) putMember(state, 'flags', null);
  return state;
}

function normalisePending(pending) {
  if (!isObject(pending)) return null;
  const out = { exact: true };
  listIn(pending, 'players', out);
  for (const player of pending.players) listIn(player, 'decklist', out);
  return pending;
}

const DELTA_FAILED = 'The tracker answered with changes to a match state the page does not hold.';
const SHORT_FAILED = 'The tracker answered with a match state the page cannot read.';

// The state of a reply in its short form (the host's `stateCards`) with its zones
// filled in, in place: each zone it names is the empty list the host wrote there.
function withShortZones(state, short) {
  const fail = () => { throw new Error(SHORT_FAILED); };
  if (!isObject(state) || !Array.isArray(state.players)) fail();
  for (const { player, zone, list } of cardListsOfShortForm(short, fail)) {
    const owner = Number.isInteger(player) ? state.players[player] : undefined;
    if (!isObject(owner) || !CARD_ZONES.has(zone) || !Array.isArray(owner[zone]) || owner[zone].length !== 0) fail();
    putMember(owner, zone, list);
  }
  return state;
}

// The players whose zones a page does not keep (a match sheet draws one player):
// their zones are empty lists, and the host's steps into them are passed over.
const prunedPlayers = new WeakSet();
const EMPTY_ZONE = new CardList([], []).pack();

// Whether the step names a zone of a player whose zones are not kept.
function intoPrunedZone(root, path) {
  if (path.length < 3 || path[0] !== 'players' || !CARD_ZONES.has(path[2]) || !Array.isArray(root.players)) return false;
  const player = Number.isInteger(path[1]) ? root.players[path[1]] : undefined;
  return player !== undefined && prunedPlayers.has(player);
}

// The state with the zones of every player but the one `drawnOf(players)` names
// (its index, or -1) left out, and that player's kept: the state itself when
// nothing is to be left out. Throws when the drawn player's zones were left out
// before (its cards are then not held: the page asks for the whole state).
function keepDrawnOnly(state, drawnOf) {
  if (!state) return state;
  const drawn = drawnOf(state.players);
  if (drawn >= 0 && prunedPlayers.has(state.players[drawn])) throw new Error(DELTA_FAILED);
  let players = null;
  state.players.forEach((player, i) => {
    if (i === drawn || prunedPlayers.has(player)) return;
    const pruned = { ...player };
    for (const zone of CARD_ZONES) pruned[zone] = EMPTY_ZONE;
    prunedPlayers.add(pruned);
    readablePlayers.add(pruned);
    if (!players) players = state.players.slice();
    players[i] = pruned;
  });
  if (!players) return state;
  readableLists.add(players);
  const out = { ...state, players };
  if (exactStates.has(state)) exactStates.add(out);
  return out;
}

// The document `doc` after the host's steps (each {p: path, v: value}, {p, d: 1} or
// {p, s: [at, count, values]}), as the browser would have parsed the new text. What
// the steps change is copied, the rest shared: `doc` itself is left as it was. A card
// list (card-list.js) is copied as an edit and made a list again once every step is
// applied. Throws when a step does not fit the document.
export function applyStateDelta(doc, steps) {
  if (!isObject(doc) || !Array.isArray(steps)) throw new Error(DELTA_FAILED);
  const fail = () => { throw new Error(DELTA_FAILED); };
  const copies = new Set();
  // Each card list copied, by its copy.
  const edits = new Map();
  const own = (value) => {
    if (copies.has(value) || edits.has(value)) return value;
    if (value instanceof CardList) {
      const edit = new CardListEdit(value, fail);
      edits.set(edit.list, edit);
      return edit.list;
    }
    let copy;
    if (Array.isArray(value)) {
      copy = value.slice();
    } else {
      copy = {};
      for (const key of Object.keys(value)) putMember(copy, key, value[key]);
    }
    copies.add(copy);
    if (prunedPlayers.has(value)) prunedPlayers.add(copy);
    return copy;
  };
  const child = (parent, key) => {
    const edit = edits.get(parent);
    if (edit) return edit.take(key, (card) => copies.add(card));
    if (Array.isArray(parent)) {
      if (!Number.isInteger(key) || key < 0 || key >= parent.length) fail();
    } else if (typeof key !== 'string' || !Object.prototype.hasOwnProperty.call(parent, key)) {
      fail();
    }
    const value = parent[key];
    if (value === null || typeof value !== 'object') fail();
    const copy = own(value);
    if (copy !== value) putMember(parent, key, copy);
    return copy;
  };
  const root = own(doc);
  for (const step of steps) {
    if (!isObject(step) || !Array.isArray(step.p) || step.p.length === 0) fail();
    if (intoPrunedZone(root, step.p)) continue;
    let at = root;
    for (const key of step.p.slice(0, -1)) at = child(at, key);
    const last = step.p[step.p.length - 1];
    const edit = edits.get(at);
    if ('v' in step) {
      if (edit) {
        edit.put(last, step.v);
        continue;
      }
      if (Array.isArray(at) ? !(Number.isInteger(last) && last >= 0 && last < at.length) : typeof last !== 'string') {
        fail();
      }
      putMember(at, last, step.v);
    } else if ('d' in step) {
      if (edit || typeof last !== 'string' || Array.isArray(at) || !Object.prototype.hasOwnProperty.call(at, last)) {
        fail();
      }
      delete at[last];
    } else if (Array.isArray(step.s) && step.s.length === 3 && Array.isArray(step.s[2])) {
      const list = child(at, last);
      const [from, count, values] = step.s;
      const listEdit = edits.get(list);
      if (listEdit) {
        listEdit.splice(from, count, values);
        continue;
      }
      if (!Array.isArray(list) || !Number.isInteger(from) || !Number.isInteger(count) || from < 0 || count < 0
        || from + count > list.length) fail();
      // Element by element: a long list of values would overrun the arguments of one call.
      const tail = list.slice(from + count);
      list.length = from;
      for (const value of values) list.push(value);
      for (const value of tail) list.push(value);
    } else {
      fail();
    }
  }
  for (const edit of edits.values()) edit.finish();
  return root;
}

// The states whose members stand at the paths of the host's document (nothing was
// dropped from them), to which the host's changes can be applied.
const exactStates = new WeakSet();

function readable(state) {
  const out = { exact: true, table: faceTable() };
  const made = readableState(state, out);
  if (made && out.exact) exactStates.add(made);
  return made;
}

// A read_live reply in the shape the page reads, made so in place (the reply is the
// page's own, parsed for it alone). A reply that is not an object is a failure of the
// refresh. A page that asked with the digest of the state it keeps may get a reply
// that leaves the state out: `held` ({digest, state}, the state as this function made
// it from an earlier reply) then gives it, the same object, so nothing of it is
// parsed or normalised again (`stateHeld`), or the changes from it give the new state
// (`stateBase`, `stateDelta`): what they change is copied, the rest shared with the
// held state. A whole state may come in its short form (`stateCards`, the zones'
// cards apart), read into the card lists the page keeps. `drawnOf` (for a page that
// draws one player: its index among the players, or -1) leaves the other players'
// zones out of the state kept.
export function normaliseStatus(status, held = null, drawnOf = null) {
  if (!isObject(status)) throw new Error('The tracker answered with something that is not a session status.');
  const { stateBase, stateDelta, stateCards, ...rest } = status;
  let state;
  if (status.stateHeld === true) {
    if (!held || typeof status.stateDigest !== 'string' || held.digest !== status.stateDigest) {
      throw new Error('The tracker answered with a match state the page does not hold.');
    }
    state = held.state;
  } else if (stateDelta !== undefined) {
    if (!held || !exactStates.has(held.state) || held.digest !== stateBase) throw new Error(DELTA_FAILED);
    state = readable(applyStateDelta(held.state, stateDelta));
  } else {
    state = readable(stateCards === undefined ? status.state : withShortZones(status.state, stateCards));
  }
  if (drawnOf) state = keepDrawnOnly(state, drawnOf);
  return {
    ...rest,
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
// The hidden face of each card face hidden so far (card-list.js).
const hiddenFaces = new WeakMap();

// memo (a WeakMap, or null): the masked copy of each match player masked so far, for
// a page whose states are never changed once made: a change that leaves a player as it
// was (the same object) gets the same masked copy, made once.
function maskMatchPlayer(player, memo) {
  let masked = memo ? memo.get(player) : undefined;
  if (!masked) {
    masked = {
      ...player,
      hidden: true,
      deckName: '',
      decklist: player.decklist.filter(keepsEntry),
      hand: hiddenCards(player.hand, hiddenFaces),
      deck: hiddenCards(player.deck, hiddenFaces),
    };
    if (memo) memo.set(player, masked);
  }
  return masked;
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
// local one. The reply is not changed; only what is masked is copied (see
// maskMatchPlayer for `memo`).
export function maskHiddenOpponent(status, memo = null) {
  if (!status) return status;
  const hideAll = status.hideOpponent !== false;
  let out = status;
  if (status.state) {
    const players = maskPlayers(status.state.players, hideAll, (p) => maskMatchPlayer(p, memo));
    if (players) out = { ...out, state: { ...status.state, players } };
  }
  if (status.pending) {
    const players = maskPlayers(status.pending.players, hideAll, maskPendingPlayer);
    if (players) out = { ...out, pending: { ...status.pending, players } };
  }
  return out;
}

const nonEmptyText = (v) => typeof v === 'string' && v !== '';

// The card keys of one match player, each once, in the order they first come in:
// the deck list, then the hand, deck, graveyard and created cards. A large match
// repeats a few thousand keys over tens of thousands of cards, so only the keys
// are kept (and walked again by collectArtKeys), never one per card.
function playerArtKeys(player) {
  const out = new Set();
  for (const entry of player.decklist) if (nonEmptyText(entry.key)) out.add(entry.key);
  for (const zone of ['hand', 'deck', 'graveyard', 'created']) {
    const cards = player[zone];
    let last = null;
    for (let i = 0; i < cards.length; i += 1) {
      const face = faceAt(cards, i);
      if (face === last) continue;
      last = face;
      if (nonEmptyText(face.key)) out.add(face.key);
    }
  }
  return [...out];
}

// The card keys whose pictures the page needs, in a fixed order: player by player the
// deck list, then the hand, deck, graveyard and created cards; then the pending deck lists.
// memo (a WeakMap, or null): the keys of each match player collected so far, for a page
// whose states are never changed once made: a player a change left as it was (the same
// object) is not walked again.
export function collectArtKeys(live, memo = null) {
  const keys = new Set();
  for (const player of live?.state?.players ?? []) {
    let own = memo ? memo.get(player) : undefined;
    if (!own) {
      own = playerArtKeys(player);
      if (memo) memo.set(player, own);
    }
    for (const key of own) keys.add(key);
  }
  for (const player of live?.pending?.players ?? []) {
    for (const entry of player.decklist) if (nonEmptyText(entry.key)) keys.add(entry.key);
  }
  return [...keys];
}

// Whether the text is among the sorted texts (sorted as `Array.prototype.sort` sorts
// texts): a large match names thousands of card keys, which a sorted list holds in
// an eighth of what a set takes.
function inSorted(sorted, text) {
  let low = 0;
  let high = sorted.length - 1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    const at = sorted[mid];
    if (at === text) return true;
    if (at < text) low = mid + 1;
    else high = mid - 1;
  }
  return false;
}

// Whether the keys (each once) are the members of the sorted list of keys (each
// once), whatever their order.
export function sameKeys(keys, sorted) {
  if (!sorted || keys.length !== sorted.length) return false;
  for (const key of keys) if (!inSorted(sorted, key)) return false;
  return true;
}

export function artSignature(version, keys) {
  return `${version}|${keys.join(',')}`;
}

// The page's art map after a card_art reply: every key of the reply gets the asset URL
// of its path with the art version, and keys the reply lacks are dropped. A large
// match asks for thousands of pictures and draws a few dozen: the URL of a key is made
// when it is first asked for, and the paths, which all but share their folder and their
// ending (the picture named after the key), are kept as that folder and ending once.
class ArtUrls {
  constructor(version, assetUrl) {
    this.version = version;
    this.assetUrl = assetUrl;
    // Each key with its path: in `plain` (sorted once the reply is read) when the
    // path is `head` + key + `tail`.
    this.head = null;
    this.tail = null;
    this.plain = [];
    this.other = new Map();
    this.made = new Map();
  }

  add(key, path) {
    const at = path.lastIndexOf(key);
    if (at >= 0 && this.head === null) {
      this.head = path.slice(0, at);
      this.tail = path.slice(at + key.length);
    }
    if (this.head !== null && at === this.head.length && path.length === at + key.length + this.tail.length
      && path.startsWith(this.head) && path.endsWith(this.tail)) this.plain.push(key);
    else this.other.set(key, path);
  }

  pathOf(key) {
    if (inSorted(this.plain, key)) return `${this.head}${key}${this.tail}`;
    return this.other.get(key);
  }

  get(key) {
    let url = this.made.get(key);
    if (url !== undefined) return url;
    const path = this.pathOf(key);
    if (path === undefined) return undefined;
    url = `${this.assetUrl(path)}?v=${this.version}`;
    this.made.set(key, url);
    return url;
  }

  has(key) {
    return inSorted(this.plain, key) || this.other.has(key);
  }

  get size() {
    return this.plain.length + this.other.size;
  }

  * [Symbol.iterator]() {
    for (const key of this.plain) yield [key, this.get(key)];
    for (const key of this.other.keys()) yield [key, this.get(key)];
  }
}

export function artFromReply(reply, version, assetUrl) {
  const art = new ArtUrls(version, assetUrl);
  if (!isObject(reply)) return art;
  for (const [key, path] of Object.entries(reply)) {
    if (typeof path === 'string') art.add(key, path);
  }
  art.plain.sort();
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
