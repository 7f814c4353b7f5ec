// The cards of one zone (a player's deck, hand, graveyard or created cards) as the
// page keeps them.
//
// A large match holds tens of thousands of cards, and most of them differ from
// another card only in their instance number: the same key, name, creator and
// container again and again. A parsed card costs the script heap an object of its
// own (64 bytes in the web view's engine, beside its place in the list), each page
// holds the whole state, and masking holds a hidden copy of the opponent's hand and
// deck. So a zone keeps two columns instead: each card's `id`, and its face, the
// card's other members as one object shared by every card that has the same
// members with the same values in the same order (never changed once made; not
// frozen, as the engine keeps a frozen object's indexed members in a table of its
// own, which would double what a face costs). A card is made again as the
// parser made it (`at`, `toJSON`) only where a whole card is asked for; the
// pages read the faces and the ids where they stand.
//
// A list is never changed once made. The host's changes to a state copy the lists
// they touch (`CardListEdit`), as they copy every other member.

// Sets a member as the browser's JSON parser makes it: an own member, whatever its
// name (`__proto__` included).
export function putMember(target, key, value) {
  Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Where a face's card had its `id` among its members: -1 for a card without one.
// Kept on the face under a symbol and not enumerable, so that no reading of the
// face's members (keys, entries, spread, JSON) meets it.
const PLACE = Symbol('id place');
const placeOf = (face) => face[PLACE];
const setPlace = (face, place) => Object.defineProperty(face, PLACE, { value: place });
// The end of a card's members in the table of faces.
const END = Symbol('end');

export class CardList {
  // ids: each card's `id`; faces: each card's face. A list is kept packed
  // (`pack`): its faces as numbers into a table of the faces it uses (which
  // lists may share), and its ids as 32-bit integers when every card has one.
  // odd: the list holds, from a change, values that are not cards (`OddEntry`),
  // which the page drops once the change is applied.
  constructor(ids, faces, odd = false) {
    this.ids = ids;
    this.index = null;
    this.table = faces;
    this.odd = odd;
  }

  get length() {
    return this.ids.length;
  }

  faceAt(i) {
    return this.index ? this.table[this.index[i]] : this.table[i];
  }

  // The faces and the ids as lists of their own, to be changed.
  unpacked() {
    const faces = new Array(this.ids.length);
    for (let i = 0; i < faces.length; i += 1) faces[i] = this.faceAt(i);
    return { ids: Array.from(this.ids, (id, i) => (placeOf(faces[i]) >= 0 ? id : undefined)), faces };
  }

  // The list packed in place; returns it.
  pack() {
    if (this.index || this.odd) return this;
    const faces = this.table;
    const numbers = new Map();
    const table = [];
    for (const face of faces) {
      if (!numbers.has(face)) {
        numbers.set(face, table.length);
        table.push(face);
      }
    }
    const index = table.length <= 0xffff ? new Uint16Array(faces.length) : new Uint32Array(faces.length);
    for (let i = 0; i < faces.length; i += 1) index[i] = numbers.get(faces[i]);
    this.index = index;
    this.table = table;
    this.ids = packedIds(this.ids, table);
    return this;
  }

  // A packed list of these ids, face numbers and table.
  static packed(ids, index, table) {
    const list = new CardList(ids, table);
    list.index = index;
    list.ids = packedIds(ids, table);
    return list;
  }

  // The card at `i` (from the end when negative), made again as the parser made
  // it: a new object each time.
  at(i) {
    const n = i < 0 ? this.ids.length + i : i;
    return n >= 0 && n < this.ids.length ? cardOf(this.faceAt(n), this.ids[n]) : undefined;
  }

  map(fn) {
    const out = [];
    for (let i = 0; i < this.ids.length; i += 1) out.push(fn(cardOf(this.faceAt(i), this.ids[i]), i));
    return out;
  }

  // The cards as a list of objects, as parsed: for what reads whole cards.
  toJSON() {
    return this.map((card) => card);
  }

  [Symbol.iterator]() {
    return this.toJSON()[Symbol.iterator]();
  }

  every(fn) {
    return this.toJSON().every(fn);
  }
}

const isInt32 = (v) => typeof v === 'number' && (v | 0) === v && !Object.is(v, -0);

// The ids as 32-bit integers when every card has one that is such an integer
// (as the plugin writes them), else as they are.
function packedIds(ids, table) {
  if (ids instanceof Int32Array) return ids;
  for (const f of table) if (!(placeOf(f) >= 0)) return ids;
  for (const id of ids) if (!isInt32(id)) return ids;
  return Int32Array.from(ids);
}

// A value a change put in a card list that is not a card. It keeps its place while
// the change is applied, so that the change's later steps name the places they
// name in the host's document.
class OddEntry {
  constructor(value) {
    this.value = value;
  }
}

// The list without its odd entries.
export function withoutOdd(list) {
  const ids = [];
  const faces = [];
  for (let i = 0; i < list.length; i += 1) {
    const f = list.faceAt(i);
    if (f instanceof OddEntry) continue;
    ids.push(list.ids[i]);
    faces.push(f);
  }
  return new CardList(ids, faces).pack();
}

function cardOf(face, id) {
  const place = placeOf(face);
  const card = {};
  let n = 0;
  for (const name of Object.keys(face)) {
    if (n === place) putMember(card, 'id', id);
    putMember(card, name, face[name]);
    n += 1;
  }
  if (n === place) putMember(card, 'id', id);
  return card;
}

// texts (a Map, or null): one copy of each text the faces hold, so that faces
// that differ in one member share their other texts.
function makeFace(card, names, texts = null) {
  const face = {};
  let place = -1;
  names.forEach((name, n) => {
    if (name === 'id') {
      place = n;
      return;
    }
    let value = card[name];
    if (texts && typeof value === 'string') {
      const kept = texts.get(value);
      if (kept === undefined) texts.set(value, value);
      else value = kept;
    }
    putMember(face, name, value);
  });
  setPlace(face, place);
  return face;
}

// The faces made so far, by their members: a tree of maps that alternate a
// member's name and its value, and the texts they hold. A card with a member
// that is itself an object or a list gets a face of its own.
export const faceTable = () => ({ faces: new Map(), texts: new Map() });

function nextIn(node, key) {
  let next = node.get(key);
  if (!next) {
    next = new Map();
    node.set(key, next);
  }
  return next;
}

function faceFor(card, table) {
  const names = Object.keys(card);
  for (const name of names) {
    const value = card[name];
    if (name !== 'id' && value !== null && typeof value === 'object') return makeFace(card, names);
  }
  let node = table.faces;
  for (const name of names) {
    node = nextIn(node, name);
    if (name !== 'id') node = nextIn(node, card[name]);
  }
  let face = node.get(END);
  if (!face) {
    face = makeFace(card, names, table.texts);
    node.set(END, face);
  }
  return face;
}

const idOf = (card) => (Object.prototype.hasOwnProperty.call(card, 'id') ? card.id : undefined);

// The list of the parsed cards `cards` (objects, every one), with faces from `table`.
export function cardList(cards, table = faceTable()) {
  const ids = new Array(cards.length);
  const faces = new Array(cards.length);
  for (let i = 0; i < cards.length; i += 1) {
    ids[i] = idOf(cards[i]);
    faces[i] = faceFor(cards[i], table);
  }
  return new CardList(ids, faces).pack();
}

// The zones of a state the host gave in its short form (`stateCards`: the faces its
// cards share, then each zone's cards as face numbers and ids), as card lists, each
// with where it goes: [{player, zone, list}]. Throws when the form does not hold.
export function cardListsOfShortForm(short, fail) {
  if (!isObject(short) || !Array.isArray(short.faces) || !Array.isArray(short.zones)) fail();
  const texts = new Map();
  const faces = short.faces.map((entry) => {
    if (!Array.isArray(entry) || entry.length !== 2 || !isObject(entry[1])) fail();
    const [place, members] = entry;
    const names = Object.keys(members);
    if (!Number.isInteger(place) || place < -1 || place > names.length || names.includes('id')) fail();
    if (place >= 0) names.splice(place, 0, 'id');
    return makeFace(members, names, texts);
  });
  return short.zones.map((entry) => {
    if (!Array.isArray(entry) || entry.length !== 3 || !Array.isArray(entry[2])) fail();
    const [player, zone, cards] = entry;
    const ids = [];
    const numbers = [];
    for (let i = 0; i < cards.length; i += 1) {
      const face = faces[cards[i]];
      if (!Number.isInteger(cards[i]) || !face) fail();
      numbers.push(cards[i]);
      if (placeOf(face) >= 0) {
        i += 1;
        if (i >= cards.length) fail();
        ids.push(cards[i]);
      } else {
        ids.push(undefined);
      }
    }
    // Every zone's faces are numbers into the one table of the state's faces.
    const index = faces.length <= 0xffff ? Uint16Array.from(numbers) : Uint32Array.from(numbers);
    return { player, zone, list: CardList.packed(ids, index, faces) };
  });
}

// The face of the card at `i` of a zone, a list as parsed or a CardList: every
// member the pages read but `id`. `idAt` gives the `id`.
export const faceAt = (list, i) => (list instanceof CardList ? list.faceAt(i) : list[i]);
export const idAt = (list, i) => (list instanceof CardList ? list.ids[i] : list[i]?.id);

// The copy of a hidden card: its key and name null, every other member kept.
// memo (a Map or WeakMap): the hidden face of each face hidden so far.
export function hiddenCards(list, memo = new Map()) {
  if (!(list instanceof CardList)) return list.map((card) => ({ ...card, key: null, name: null }));
  const hide = (face) => {
    let hidden = memo.get(face);
    if (!hidden) {
      hidden = { ...face, key: null, name: null };
      setPlace(hidden, placeOf(face));
      memo.set(face, hidden);
    }
    return hidden;
  };
  // The ids and the face numbers are the same: the two lists share them, as
  // neither is changed; only the table of faces is hidden.
  if (list.index) return CardList.packed(list.ids, list.index, list.table.map(hide));
  return new CardList(list.ids, list.table.map(hide));
}

// A list being changed by the host's steps: a copy of the list it starts from. A
// step into one card takes that card out as an object of its own (`open`), which
// later steps change where it stands; `done` puts every card taken out back.
export class CardListEdit {
  constructor(list, fail) {
    const { ids, faces } = list.unpacked();
    this.list = new CardList(ids, faces, list.odd);
    this.open = new Map();
    this.table = faceTable();
    this.fail = fail;
  }

  inRange(i) {
    return Number.isInteger(i) && i >= 0 && i < this.list.length;
  }

  // The card at `i` taken out to be changed; `taken` is told of a card newly taken.
  take(i, taken) {
    if (!this.inRange(i) || this.list.table[i] instanceof OddEntry) this.fail();
    let card = this.open.get(i);
    if (!card) {
      card = this.list.at(i);
      this.open.set(i, card);
      taken(card);
    }
    return card;
  }

  entry(value) {
    if (isObject(value)) return [idOf(value), faceFor(value, this.table)];
    this.list.odd = true;
    return [undefined, new OddEntry(value)];
  }

  // The card at `i` replaced by the parsed value.
  put(i, value) {
    if (!this.inRange(i)) this.fail();
    this.open.delete(i);
    [this.list.ids[i], this.list.table[i]] = this.entry(value);
  }

  // `count` cards from `at` replaced by the parsed values.
  splice(at, count, values) {
    const { ids, table: faces } = this.list;
    if (!Number.isInteger(at) || !Number.isInteger(count) || at < 0 || count < 0 || at + count > ids.length) {
      this.fail();
    }
    this.done();
    const added = { ids: [], faces: [] };
    for (const value of values) {
      const [id, face] = this.entry(value);
      added.ids.push(id);
      added.faces.push(face);
    }
    // Element by element: a long list of values would overrun the arguments of one call.
    const tailIds = ids.slice(at + count);
    const tailFaces = faces.slice(at + count);
    ids.length = at;
    faces.length = at;
    for (let i = 0; i < added.ids.length; i += 1) {
      ids.push(added.ids[i]);
      faces.push(added.faces[i]);
    }
    for (let i = 0; i < tailIds.length; i += 1) {
      ids.push(tailIds[i]);
      faces.push(tailFaces[i]);
    }
  }

  done() {
    for (const [i, card] of this.open) {
      this.list.ids[i] = idOf(card);
      this.list.table[i] = faceFor(card, this.table);
    }
    this.open.clear();
    return this.list;
  }

  // The list once every step is applied, packed.
  finish() {
    return this.done().pack();
  }
}
