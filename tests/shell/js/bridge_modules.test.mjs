// The shell's page-side modules against a fake transport: ids and promise
// bookkeeping, replies and rejections, events as data, asset URLs, and the
// window, dialog and opener functions' wire names.
import test from 'node:test';
import assert from 'node:assert/strict';

import { createBridge, convertFileSrc, openUrl, pageFacts } from '../../../ui/assets/core-D8JdUYEZ.js';
import { getCurrentWindow, installDragRegions } from '../../../ui/assets/window-B_ATpZX7.js';
import { open, save, ask, confirm, message } from '../../../ui/assets/dist-js-D9gJ2Qw0.js';


function fakeTransport(label = 'main') {
  const sent = [];
  let receive = null;
  return {
    label,
    sent,
    post(text) {
      sent.push(JSON.parse(text));
    },
    subscribe(fn) {
      receive = fn;
    },
    deliver(message) {
      receive(typeof message === 'string' ? message : JSON.stringify(message));
    },
  };
}

test('calls carry fresh ids and settle with their own reply', async () => {
  const t = fakeTransport();
  const b = createBridge(t);
  const first = b.invoke('get_version');
  const second = b.invoke('set_overlay_mode', { side: 'local', mode: 'vertical' });
  assert.deepEqual(t.sent, [
    { id: 1, cmd: 'get_version', args: {} },
    { id: 2, cmd: 'set_overlay_mode', args: { side: 'local', mode: 'vertical' } },
  ]);
  t.deliver({ kind: 'reply', id: 2, ok: false, error: 'Unknown overlay side: x' });
  t.deliver({ kind: 'reply', id: 1, ok: true, value: '0.2.78' });
  assert.equal(await first, '0.2.78');
  await assert.rejects(second, (e) => e === 'Unknown overlay side: x');
  assert.equal(b.pendingCount(), 0);
  // A second reply for a settled id, garbage and unknown kinds are ignored.
  t.deliver({ kind: 'reply', id: 1, ok: true, value: 'again' });
  t.deliver('not json');
  t.deliver({ kind: 'other' });
  const third = b.invoke('advanced');
  t.deliver({ kind: 'reply', id: 3, ok: true });
  assert.equal(await third, null);
});

test('events reach their listeners as data until unlistened', () => {
  const t = fakeTransport();
  const b = createBridge(t);
  const seen = [];
  const stop = b.listen('sessions-changed', (e) => seen.push(e));
  b.listen('overlay-layout', () => seen.push('wrong'));
  const script = '");globalThis.__pwned=true;("';
  t.deliver({ kind: 'event', event: 'sessions-changed', payload: script });
  t.deliver({ kind: 'event', event: 'sessions-changed', payload: null });
  stop();
  t.deliver({ kind: 'event', event: 'sessions-changed', payload: 1 });
  assert.deepEqual(seen, [
    { event: 'sessions-changed', payload: script },
    { event: 'sessions-changed', payload: null },
  ]);
  assert.equal(globalThis.__pwned, undefined);
});

test('a signed call gets its signature with the value, or only word that it is unchanged', async () => {
  const t = fakeTransport();
  const b = createBridge(t);
  const first = b.invokeSigned('read_live', {}, '');
  assert.deepEqual(t.sent[0], { id: 1, cmd: 'read_live', args: {}, have: '' });
  t.deliver({ kind: 'reply', id: 1, ok: true, sig: 'abc-7', value: { a: 1 } });
  assert.deepEqual(await first, { same: false, sig: 'abc-7', value: { a: 1 } });
  const second = b.invokeSigned('read_live', {}, 'abc-7');
  t.deliver({ kind: 'reply', id: 2, ok: true, same: true });
  assert.deepEqual(await second, { same: true, sig: 'abc-7', value: null });
  const third = b.invokeSigned('read_live', {}, 'abc-7');
  t.deliver({ kind: 'reply', id: 3, ok: false, error: 'No.' });
  await assert.rejects(third, (e) => e === 'No.');
  // A plain call is not signed.
  b.invoke('get_version');
  assert.equal('have' in t.sent[3], false);
});

test('the host hears of the first listener of an event and of the last one leaving', () => {
  const t = fakeTransport();
  const b = createBridge(t);
  const stopA = b.listen('sessions-changed', () => {});
  const stopB = b.listen('sessions-changed', () => {});
  b.listen('overlay-layout', () => {});
  stopA();
  stopA();
  stopB();
  b.listen('sessions-changed', () => {});
  assert.deepEqual(t.sent.map((m) => [m.cmd, m.args.event]), [
    ['shell:event.listen', 'sessions-changed'],
    ['shell:event.listen', 'overlay-layout'],
    ['shell:event.unlisten', 'sessions-changed'],
    ['shell:event.listen', 'sessions-changed'],
  ]);
});

test('without a host every call is rejected with a sentence', async () => {
  const b = createBridge(null);
  await assert.rejects(b.invoke('read_live'), (e) => e === 'The host bridge is not available.');
});

test('a transport that throws rejects the call and forgets it', async () => {
  const b = createBridge({ label: 'x', subscribe() {}, post() { throw new Error('gone'); } });
  await assert.rejects(b.invoke('read_live'), (e) => e === 'gone');
  assert.equal(b.pendingCount(), 0);
});

test("the program's facts are the transport's object, or none", () => {
  const saved = globalThis.__qmHost;
  try {
    for (const [host, want] of [
      [undefined, {}],
      [{ label: 'main' }, {}],
      [{ facts: ['x'] }, {}],
      [{ facts: 'https://x.test' }, {}],
      [{ facts: Object.freeze({ site: 'https://sync.test', platform: 'linux' }) }, { site: 'https://sync.test', platform: 'linux' }],
    ]) {
      globalThis.__qmHost = host;
      assert.deepEqual(pageFacts(), want, JSON.stringify(host));
    }
  } finally {
    globalThis.__qmHost = saved;
  }
});

test('asset URLs encode every byte outside the unreserved set', () => {
  assert.equal(
    convertFileSrc("C:\\Users\\O'Brien\\cardart\\A (1).png"),
    'qm-asset://localhost/C%3A%5CUsers%5CO%27Brien%5Ccardart%5CA%20%281%29.png',
  );
  assert.equal(convertFileSrc('/home/ä/x.png'), 'qm-asset://localhost/%2Fhome%2F%C3%A4%2Fx.png');
  // Every ASCII character and a few longer UTF-8 sequences, against the
  // standard encoder with its five further unescaped marks escaped too.
  const strict = (text) => encodeURIComponent(text)
    .replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
  const texts = [...Array.from({ length: 128 }, (_, n) => String.fromCharCode(n)), 'é', '€', '\u{1F600}', '\uFFFD', ''];
  for (const text of texts) {
    assert.equal(convertFileSrc(`a${text}b`), `qm-asset://localhost/a${strict(text)}b`, JSON.stringify(text));
  }
  assert.equal(convertFileSrc(''), 'qm-asset://localhost/');
});

test('window, dialog and opener functions speak to the shell functions', async () => {
  const t = fakeTransport('install');
  const b = createBridge(t);
  const w = getCurrentWindow(b);
  assert.equal(w.label, 'install');
  w.hide();
  w.startDragging();
  open({ title: 'Pick', directory: true }, b);
  save({ title: 'Save' }, b);
  ask('Sure?', 'Q', b);
  confirm('Remove?', { title: 'R', kind: 'warning' }, b);
  message('Done', undefined, b);
  openUrl('https://example.com/', b);
  assert.deepEqual(
    t.sent.map((m) => m.cmd),
    [
      'shell:window.hide',
      'shell:window.start_dragging',
      'shell:dialog.open',
      'shell:dialog.save',
      'shell:dialog.message',
      'shell:dialog.message',
      'shell:dialog.message',
      'shell:opener.open_url',
    ],
  );
  assert.deepEqual(t.sent[2].args, {
    title: 'Pick', directory: true, multiple: false, defaultPath: null, filters: [],
  });
  assert.equal(t.sent[4].args.buttons, 'yes_no');
  assert.equal(t.sent[5].args.buttons, 'ok_cancel');
  assert.equal(t.sent[5].args.kind, 'warning');
  assert.deepEqual(t.sent[7].args, { url: 'https://example.com/' });
  const events = [];
  const unlisten = await w.listen('overlay-layout', (e) => events.push(e.payload));
  t.deliver({ kind: 'event', event: 'overlay-layout', payload: null });
  unlisten();
  t.deliver({ kind: 'event', event: 'overlay-layout', payload: null });
  assert.deepEqual(events, [null]);
});

test('drag regions start a move on a left press outside controls', () => {
  const t = fakeTransport('install');
  const b = createBridge(t);
  let handler;
  const doc = { addEventListener: (type, fn) => { assert.equal(type, 'mousedown'); handler = fn; } };
  installDragRegions(doc, b);
  const target = (inRegion, inControl) => ({
    closest: (sel) => (sel === '[data-drag-region]' ? (inRegion ? {} : null) : inControl ? {} : null),
  });
  const press = (button, t2) => handler({ button, target: t2, preventDefault() {} });
  press(0, target(true, false));
  press(2, target(true, false));
  press(0, target(false, false));
  press(0, target(true, true));
  assert.deepEqual(t.sent.map((m) => m.cmd), ['shell:window.start_dragging']);
});
