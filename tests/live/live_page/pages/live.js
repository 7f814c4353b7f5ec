// The live test's page: refreshes from `read_live` on every `sessions-changed`
// and every 2 s, as the real pages do, and tells the host what each reply
// carried through the test's `report` command. Each refresh reads twice: as a
// page that says nothing of what it holds, and as the real pages read, saying
// which state they hold, so that a changed state may come as the changes from
// it; the report says whether both give the same state.
import { invoke, invokeSigned } from '/assets/core-D8JdUYEZ.js';
import { listen } from '/assets/window-B_ATpZX7.js';
import { normaliseStatus, heldStateOf } from '/assets/view-state.js';

// A value's text with every object's members sorted, to compare two states.
function canonical(value) {
  // A zone kept as a card list is compared as the cards it holds.
  if (value && typeof value.toJSON === 'function') return canonical(value.toJSON());
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value && typeof value === 'object') {
    return `{${Object.keys(value).sort().map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value);
}

let held = null;
let heldSig = '';
let heldStatus = null;

async function readHeld() {
  const reply = await invokeSigned('read_live', { heldState: held ? held.digest : '' }, heldSig);
  if (reply.same) return { status: heldStatus, form: 'same' };
  const value = reply.value;
  const form = value.stateDelta !== undefined ? 'delta' : value.stateHeld === true ? 'held' : 'whole';
  heldStatus = normaliseStatus(value, held);
  held = heldStateOf(heldStatus);
  heldSig = reply.sig;
  return { status: heldStatus, form };
}

async function refresh(cause) {
  let reply;
  let read;
  try {
    reply = await invoke('read_live');
    read = await readHeld();
  } catch (error) {
    await invoke('report', { what: 'live', cause, error: String(error) });
    return;
  }
  const state = reply && typeof reply.state === 'object' ? reply.state : null;
  const whole = normaliseStatus(reply).state;
  await invoke('report', {
    what: 'live',
    cause,
    error: reply ? reply.error : 'no reply',
    session: reply ? reply.session : null,
    hasState: state !== null,
    marker: state && 'liveMarker' in state ? state.liveMarker : null,
    heldForm: read.form,
    heldSame: canonical(read.status.state) === canonical(whole),
  });
}

let queue = Promise.resolve();
const serial = (cause) => { queue = queue.then(() => refresh(cause)); };

async function main() {
  await listen('sessions-changed', () => {
    serial('event');
  });
  setInterval(() => serial('poll'), 2000);
  serial('ready');
}

main().catch((error) => invoke('report', { what: 'live', cause: 'failed', error: String(error) }));
