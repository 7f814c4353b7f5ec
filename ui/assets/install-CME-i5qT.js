// The install page: follows one plugin setup run in a small window, with a bar of
// five steps, one line, a hint, OK when everything is in place and Retry after a
// failure. The setup's own error sentence is shown by the settings page.

import { invoke } from './core-D8JdUYEZ.js';
import { getCurrentWindow } from './window-B_ATpZX7.js';
import { installView } from './install-view.js';

const POLL_MS = 700;

const MARKUP = `
    <header id="install-head" class="install-head" data-drag-region>
      <span id="install-title" class="install-title">Quillmark Plugin Installation</span>
      <button type="button" id="install-close" class="ghost close" aria-label="Close">×</button>
    </header>
    <section id="install-main" class="install-main">
      <p id="install-line" class="install-line" role="status">Starting…</p>
      <div id="install-bar" class="install-bar" role="progressbar" aria-label="Setup progress" aria-valuemin="0" aria-valuemax="5" aria-valuenow="0">
        <div id="install-fill"></div>
      </div>
      <p id="install-hint" class="install-hint">This can take a few minutes.</p>
      <div class="row install-actions">
        <button type="button" id="install-ok" class="primary" hidden>OK</button>
        <button type="button" id="install-retry" class="ghost" hidden>Retry</button>
      </div>
    </section>
`;

function start(doc, win) {
  const root = doc.getElementById('install');
  if (!root) throw new Error('#install is missing from install.html');
  root.innerHTML = MARKUP;
  const el = (id) => doc.getElementById(id);
  const [line, bar, fill, hint, ok, retry] =
    ['install-line', 'install-bar', 'install-fill', 'install-hint', 'install-ok', 'install-retry'].map(el);

  function renderInstall(status) {
    const view = installView(status);
    fill.style.width = `${view.t * 20}%`;
    bar.setAttribute('aria-valuenow', String(view.t));
    root.classList.toggle('is-busy', view.shimmer);
    ok.hidden = !view.ok;
    retry.hidden = !view.retry;
    if (view.line !== null) line.textContent = view.line;
    if (view.hint !== null) {
      hint.hidden = view.hint === '';
      if (view.hint !== '') hint.textContent = view.hint;
    }
  }

  function pollInstall() {
    invoke('setup_status').then(renderInstall, () => {});
  }

  const hide = () => { getCurrentWindow().hide().catch(() => {}); };
  el('install-close').addEventListener('click', hide);
  ok.addEventListener('click', hide);
  retry.addEventListener('click', async () => {
    retry.disabled = true;
    try {
      await invoke('setup_run');
    } catch {
      // Already running, for one: the next poll shows where the run stands.
    }
    retry.disabled = false;
    pollInstall();
  });

  win.addEventListener('focus', pollInstall);
  win.setInterval(() => {
    if (doc.visibilityState === 'visible') pollInstall();
  }, POLL_MS);
  pollInstall();
}

start(document, window);
