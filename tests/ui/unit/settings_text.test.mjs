// The settings page's readers and the install page's decision, apart from any page.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  readWidth, readPosition, errorText, removeQuestion, savedButRefused, checkOutcome, updateStateKind,
} from '../../../ui/assets/settings-text.js';
import { installView } from '../../../ui/assets/install-view.js';

const limits = { minWidth: 160, maxWidth: 620, horizontalMinWidth: 373, horizontalMaxWidth: 1447 };

test('readWidth: automatic, whole numbers, limits by mode, and text a field could not read', () => {
  const cases = [
    ['', 'vertical', limits, false, null],
    ['  ', 'vertical', limits, false, null],
    [' 300 ', 'vertical', limits, false, 300],
    ['160', 'vertical', limits, false, 160],
    ['620', 'vertical', limits, false, 620],
    ['621', 'vertical', limits, false, 'Your vertical sheet is 160–620 px wide.', 'local'],
    ['372', 'horizontal', limits, false, 'Your horizontal sheet is 373–1447 px wide.', 'local'],
    ['372', 'horizontal', limits, false, "The opponent's horizontal sheet is 373–1447 px wide.", 'opponent'],
    ['159', 'vertical', limits, false, "The opponent's vertical sheet is 160–620 px wide.", 'opponent'],
    ['250.5', 'vertical', limits, false, 'A width has to be a whole number of pixels.'],
    ['1e400', 'vertical', limits, false, 'A width has to be a whole number of pixels.'],
    ['', 'vertical', limits, true, 'A width has to be a whole number of pixels.'],
    ['5000', 'horizontal', null, false, 5000], // no settings yet: the host checks the range
  ];
  for (const [text, mode, settings, bad, want, side = 'local'] of cases) {
    const label = `${JSON.stringify(text)} ${side} ${mode} bad=${bad}`;
    if (typeof want === 'string') assert.throws(() => readWidth(text, mode, settings, bad, side), { message: want }, label);
    else assert.equal(readWidth(text, mode, settings, bad, side), want, label);
  }
});

test('readPosition has no range and refuses what is not a whole number', () => {
  assert.equal(readPosition(''), null);
  assert.equal(readPosition('-40'), -40);
  assert.equal(readPosition('99999'), 99999);
  for (const [text, bad] of [['1.5', false], ['x', false], ['', true]]) {
    assert.throws(() => readPosition(text, bad), { message: 'A position has to be a whole number of pixels.' });
  }
});

test('errors: a host sentence as it came, the page\'s own with "Error: "', () => {
  assert.equal(errorText('Setup is already running.'), 'Setup is already running.');
  assert.equal(errorText(new Error('A width has to be a whole number of pixels.')),
    'Error: A width has to be a whole number of pixels.');
  assert.equal(removeQuestion({ pluginVersion: '1.4.0' }), 'Remove the tracker plugin v1.4.0 from the game?');
  assert.equal(removeQuestion(null), 'Remove the tracker plugin from the game?');
});

test('installView keeps the line and hint of an idle, unfinished setup', () => {
  assert.deepEqual(installView({ step: 'config', busy: false, lastError: null }),
    { t: 2, shimmer: false, ok: false, retry: false, line: null, hint: null });
  assert.deepEqual(installView(null), { t: 0, shimmer: false, ok: false, retry: false, line: null, hint: null });
});

test('a failed check of a saved token says the token is saved', () => {
  const rows = [
    ['the token is invalid or revoked', 'Token saved, but the check failed: the token is invalid or revoked.'],
    ['the service answered HTTP 503', 'Token saved, but the check failed: the service answered HTTP 503.'],
    ['could not reach https://x: Timeout was reached.', 'Token saved, but the check failed: could not reach https://x: Timeout was reached.'],
    ['', 'Token saved, but the check failed: the service gave no reason.'],
    ['no token saved yet', 'no token saved yet'],
  ];
  for (const [reason, want] of rows) assert.equal(savedButRefused(reason), want, reason);
});

test('a check\'s outcome once it is no longer under way, a failure as a failure', () => {
  const rows = [
    [{ message: 'Checking…', checking: true }, null, 'idle'],
    [{ message: 'The release check failed: x', failed: true }, { text: 'The release check failed: x', kind: 'error' }, 'error'],
    [{ message: 'Up to date.' }, { text: 'Up to date.', kind: 'ok' }, 'idle'],
    [{ message: '', failed: true }, { text: 'The check failed.', kind: 'error' }, 'error'],
    [null, { text: 'The check ended.', kind: 'ok' }, 'idle'],
  ];
  for (const [status, outcome, kind] of rows) {
    assert.deepEqual(checkOutcome(status), outcome, JSON.stringify(status));
    assert.equal(updateStateKind(status), kind, JSON.stringify(status));
  }
});
