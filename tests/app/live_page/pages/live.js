// The live test's page: refreshes from `read_live` on every `sessions-changed`
// and every 2 s, as the real pages do, and tells the host what each reply
// carried through the test's `report` command.
import { invoke } from '/assets/core-D8JdUYEZ.js';
import { listen } from '/assets/window-B_ATpZX7.js';

async function refresh(cause) {
  let reply;
  try {
    reply = await invoke('read_live');
  } catch (error) {
    await invoke('report', { what: 'live', cause, error: String(error) });
    return;
  }
  const state = reply && typeof reply.state === 'object' ? reply.state : null;
  await invoke('report', {
    what: 'live',
    cause,
    error: reply ? reply.error : 'no reply',
    session: reply ? reply.session : null,
    hasState: state !== null,
    marker: state && 'liveMarker' in state ? state.liveMarker : null,
  });
}

async function main() {
  await listen('sessions-changed', () => {
    refresh('event');
  });
  setInterval(() => refresh('poll'), 2000);
  await refresh('ready');
}

main().catch((error) => invoke('report', { what: 'live', cause: 'failed', error: String(error) }));
