// What the install page shows for one setup status: the bar's step, the shimmer,
// the two buttons and the line and hint (null where they keep what they showed).

export const INSTALL_STEPS = ['game', 'bepinex', 'config', 'interop', 'plugin'];

const present = (v) => v !== undefined && v !== null;

export function installView(status) {
  const s = status !== null && typeof status === 'object' ? status : {};
  const failed = present(s.lastError);
  const busy = s.busy === true;
  const t = s.step === 'ready' ? 5 : Math.max(0, INSTALL_STEPS.indexOf(s.step));
  const done = s.step === 'ready' && !busy && !failed;
  let line = null;
  let hint = null;
  if (failed) {
    line = 'Setup stopped';
    hint = 'Open Settings from the tray for details.';
  } else if (done) {
    line = 'Ready';
    hint = '';
  } else if (busy) {
    line = `Step ${Math.min(t + 1, 5)} of 5`;
    hint = 'This can take a few minutes.';
  }
  return { t, shimmer: busy && !failed, ok: done, retry: failed && !busy, line, hint };
}
