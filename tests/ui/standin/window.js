// Test stand-in for the shell's window module.
import './core-D8JdUYEZ.js';

export function getCurrentWindow() {
  const s = window.__qmStandin;
  return {
    label: s.label,
    startDragging() { s.dragCalls += 1; return Promise.resolve(); },
    hide() { s.hideCalls += 1; return Promise.resolve(); },
  };
}

export function listen(event, handler) {
  const s = window.__qmStandin;
  if (s.listenError) return Promise.reject(s.listenError);
  (s.listeners[event] ??= []).push(handler);
  return Promise.resolve(() => {
    s.listeners[event] = s.listeners[event].filter((h) => h !== handler);
  });
}
