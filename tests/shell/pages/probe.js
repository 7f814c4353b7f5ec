// The display test's page: exercises the bridge and reports to the host
// through the test's `report` command.
import { invoke, convertFileSrc } from '/assets/core-D8JdUYEZ.js';
import { getCurrentWindow } from '/assets/window-B_ATpZX7.js';

const win = getCurrentWindow();

function loads(url) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(true);
    img.onerror = () => resolve(false);
    img.src = url;
  });
}

async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error };
  }
}

async function main() {
  if (win.label === 'settings') {
    // This page listens to no event: any event message the host hands it is
    // reported, straight from the transport.
    window.__qmHost.subscribe((text) => {
      const message = JSON.parse(text);
      if (message.kind === 'event') invoke('report', { what: 'settings-event', event: message.event });
    });
    await invoke('report', { what: 'settings-ready', url: location.href, label: win.label,
      facts: window.__qmHost.facts, factsFrozen: Object.isFrozen(window.__qmHost.facts) });
    // Answered here, not in another window of the same web process.
    await invoke('report', { what: 'settings-answered' });
    // Without the transport's secret a call is dropped.
    try {
      window.webkit.messageHandlers.quillmark.postMessage(
        JSON.stringify({ id: 1, cmd: 'report', args: { what: 'forged' } }));
    } catch (e) {}
    location.href = 'https://example.invalid/away';
    return;
  }
  if (win.label !== 'main') {
    win.listen('ping', () => {
      invoke('report', { what: 'pong', label: win.label }).catch(() => {});
    });
    await invoke('report', { what: 'hello', label: win.label });
    return;
  }
  const results = { label: win.label };
  results.version = await settle(invoke('get_version'));
  results.nope = await settle(invoke('nope'));
  results.bad = await settle(invoke('typed', { x: 1.5 }));
  results.close = await settle(invoke('shell:window.close'));
  const paths = await invoke('asset_paths');
  results.assets = {};
  for (const [name, path] of Object.entries(paths)) {
    results.assets[name] = await loads(convertFileSrc(path));
  }
  results.dotdot = await loads(convertFileSrc(paths.allowed + '/../../../outside.png'));
  win.listen('probe', (e) => {
    invoke('report', {
      what: 'event',
      type: typeof e.payload,
      payload: e.payload,
      pwned: window.__pwned === true,
    });
  });
  // Presses the page sees; a click outside the handle asks to move the
  // window after the button is up.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    invoke('report', { what: 'page-press', x: e.clientX, y: e.clientY }).catch(() => {});
  });
  document.addEventListener('click', (e) => {
    if (e.target && e.target.closest && e.target.closest('[data-drag-region]')) return;
    settle(invoke('shell:window.start_dragging')).then((moved) => {
      invoke('report', { what: 'late-move', moved }).catch(() => {});
    });
  });
  win.listen('ping', () => {
    invoke('report', { what: 'pong', label: win.label }).catch(() => {});
  });
  win.listen('go', (e) => {
    location.href = e.payload;
  });
  // A picture the host names: whether it could be shown.
  win.listen('picture', (e) => {
    loads(convertFileSrc(e.payload)).then((loaded) => {
      invoke('report', { what: 'picture', path: e.payload, loaded }).catch(() => {});
    });
  });
  await invoke('report', { what: 'ready', results });
}

main().catch((error) => invoke('report', { what: 'error', error: String(error) }));
