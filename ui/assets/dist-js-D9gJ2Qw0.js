// The dialog module: native file and folder dialogs and message boxes.

import { bridge } from './core-D8JdUYEZ.js';

// Resolves with the chosen path (a string), the chosen paths (an array when
// `multiple` is set) or null when the dialog was cancelled.
//   options: {title, directory, multiple, defaultPath, filters: [{name, extensions}]}
export function open(options = {}, b = bridge()) {
  return b.invoke('shell:dialog.open', {
    title: options.title ?? '',
    directory: Boolean(options.directory),
    multiple: Boolean(options.multiple),
    defaultPath: options.defaultPath ?? null,
    filters: Array.isArray(options.filters) ? options.filters : [],
  });
}

// Resolves with the path to save to, or null.
export function save(options = {}, b = bridge()) {
  return b.invoke('shell:dialog.save', {
    title: options.title ?? '',
    defaultPath: options.defaultPath ?? null,
    filters: Array.isArray(options.filters) ? options.filters : [],
  });
}

function messageBox(text, options, buttons, b) {
  const o = typeof options === 'string' ? { title: options } : options ?? {};
  return b.invoke('shell:dialog.message', {
    message: String(text),
    title: o.title ?? '',
    kind: o.kind ?? 'info',
    buttons,
  });
}

// Resolves once the box is closed.
export function message(text, options, b = bridge()) {
  return messageBox(text, options, 'ok', b).then(() => undefined);
}

// Resolves with true for Yes.
export function ask(text, options, b = bridge()) {
  return messageBox(text, options, 'yes_no', b);
}

// Resolves with true for OK.
export function confirm(text, options, b = bridge()) {
  return messageBox(text, options, 'ok_cancel', b);
}
