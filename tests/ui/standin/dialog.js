// Test stand-in for the shell's dialog module.
import './core-D8JdUYEZ.js';

export function open(options) {
  const s = window.__qmStandin;
  s.dialogCalls.push(options);
  const r = s.dialogReply;
  if (r && 'error' in r) return Promise.reject(r.error);
  return Promise.resolve(r ? r.value : null);
}
