// The viewer page in headless Chromium against a stand-in bridge with scripted replies.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browserSuite, startServer, openPage, fixture, count, setReply, emit, release, callsOf, waitCalls, settle, until,
} from './harness.mjs';

const suite = browserSuite();

async function open(config) {
  const result = await openPage(suite.browser, suite.server.origin, { clock: Date.UTC(2026, 11, 15, 5, 0, 0), ...config });
  suite.opened.push(result.context);
  return result;
}

const matchStatus = () => fixture('match-status.json');

test('requests during a refresh fold into exactly one further refresh', async () => {
  const { page, errors } = await open({ replies: { read_live: { defer: true } } });
  await waitCalls(page, 'read_live', 1);
  await emit(page);
  await emit(page);
  await emit(page);
  await page.clock.runFor(2000); // the poll timer joins in too
  assert.equal(await count(page, 'read_live'), 1, 'no second read_live while one runs');
  await release(page, 'read_live', { value: matchStatus() });
  await waitCalls(page, 'read_live', 2);
  await release(page, 'read_live', { value: matchStatus() });
  await settle(page);
  await page.waitForSelector('.board');
  assert.equal(await count(page, 'read_live'), 2);
  assert.equal(await count(page, 'get_settings'), 1, 'settings are asked until known, then never again');
  assert.deepEqual(errors, []);
});

test('a failed refresh keeps the shown match and Retry clears the banner', async () => {
  const { page } = await open();
  await page.waitForSelector('.board');
  await setReply(page, 'read_live', { error: 'The match document could not be read.' });
  await emit(page);
  await waitCalls(page, 'read_live', 2);
  const banner = await page.textContent('.banner');
  assert.equal(banner.replace(/\s+/g, ' ').trim(), 'Something went wrong. The match document could not be read. Retry');
  assert.equal(await page.locator('.board .panel').count(), 2, 'the earlier match stays');
  await setReply(page, 'read_live', { value: matchStatus() });
  await page.click('[data-action="retry"]');
  await waitCalls(page, 'read_live', 3);
  assert.equal(await page.locator('.banner').count(), 0);
});

test('a failing get_settings keeps the start screen and is retried by the poll', async () => {
  const { page } = await open({ replies: { get_settings: { error: 'Not yet.' } } });
  await waitCalls(page, 'get_settings', 1);
  assert.equal(await page.textContent('#app'), 'Reading the tracker folder…');
  assert.equal(await count(page, 'read_live'), 0);
  await page.clock.runFor(2000);
  await waitCalls(page, 'get_settings', 2);
  await setReply(page, 'get_settings', { value: fixture('settings.json') });
  await page.clock.runFor(2000);
  await waitCalls(page, 'read_live', 1);
  await page.waitForSelector('.board');
});

test('card art is asked only when the signature changes, and survives an apostrophe in its folder', async () => {
  const { page } = await open();
  await page.waitForSelector('.board');
  await waitCalls(page, 'card_art', 1);
  const [first] = await callsOf(page, 'card_art');
  assert.deepEqual(first.args.keys.slice(0, 4), ['morgath_std', 'grave_rat_std', 'bone_wall_std', 'kaela_std']);
  assert.ok(!first.args.keys.includes('soul_drain_std'), 'no picture of a masked hand card is asked');

  // The picture really reaches the CSS: its folder holds an apostrophe, brackets and a space.
  const hero = page.locator('.panel.local [data-card-key="kaela_std"]');
  assert.match(await hero.getAttribute('class'), /has-art/);
  const image = await hero.evaluate((el) => getComputedStyle(el).backgroundImage);
  assert.ok(image.includes("O'Brien%20(main)") || image.includes('O%27Brien'), image);
  assert.ok(image.includes('kaela_std.png?v=0f3a5c7e9b1d2468'), image);
  await until(page, () => true);
  assert.ok(suite.server.assetRequests.includes("/home/O'Brien (main)/Quillmark/cardart/kaela_std.png"));

  // Same signature: nothing asked.
  await emit(page);
  await waitCalls(page, 'read_live', 2);
  assert.equal(await count(page, 'card_art'), 1);

  // A new art version with the same keys asks again and changes the URLs.
  const changed = matchStatus();
  changed.art.version = '1111222233334444';
  await setReply(page, 'read_live', { value: changed });
  await emit(page);
  await waitCalls(page, 'card_art', 2);
  await until(page, () => getComputedStyle(document.querySelector('.panel.local [data-card-key="kaela_std"]'))
    .backgroundImage.includes('?v=1111222233334444'));

  // A failed card_art leaves the URLs and is asked again at the next refresh.
  changed.art.version = '5555666677778888';
  await setReply(page, 'read_live', { value: changed });
  await setReply(page, 'card_art', { error: 'no' });
  await emit(page);
  await waitCalls(page, 'card_art', 3);
  assert.match(await hero.evaluate((el) => el.getAttribute('style')), /v=1111222233334444/);
  await setReply(page, 'card_art', { artDir: "/home/O'Brien (main)/Quillmark/cardart", missing: ['kaela_std'] });
  await emit(page);
  await waitCalls(page, 'card_art', 4);
  await waitCalls(page, 'read_live', 5);
  // A key the reply lacks loses its picture.
  assert.doesNotMatch(await page.locator('.panel.local [data-card-key="kaela_std"]').getAttribute('class'), /has-art/);
  assert.match(await page.locator('.panel.local [data-card-key="ashfang_std"]').getAttribute('class'), /has-art/);
});

test('equal markup leaves the page untouched; changed markup keeps scroll offsets', async () => {
  const { page } = await open({ viewport: { width: 900, height: 300 } });
  await page.waitForSelector('.board');
  await page.click('.panel.local [data-tab="hand"]');
  await page.click('.panel.local [data-tab="decklist"]');
  const body = await page.$('.panel.local .panel-body');
  await body.evaluate((el) => { el.scrollTop = 40; });
  const scrolled = await body.evaluate((el) => el.scrollTop);
  assert.ok(scrolled > 0, 'the fixture overflows the panel at this height');

  await emit(page);
  await waitCalls(page, 'read_live', 2);
  await page.clock.runFor(1000); // the render timer
  await settle(page);
  assert.equal(await body.evaluate((el) => el.isConnected), true, 'same element after an equal render');
  assert.equal(await body.evaluate((el) => el.scrollTop), scrolled);

  const changed = matchStatus();
  changed.state.players[1].mana = 5;
  await setReply(page, 'read_live', { value: changed });
  await emit(page);
  await waitCalls(page, 'read_live', 3);
  assert.equal(await page.textContent('.panel.local .mana-now'), '5');
  assert.equal(await body.evaluate((el) => el.isConnected), true, 'a change outside the pane keeps the pane');
  assert.equal(await page.locator('.panel.local .panel-body').evaluate((el) => el.scrollTop), scrolled);
});

test('hidden information is masked for a hidden player and, with the preference on, for the opponent', async () => {
  const hiddenPlayer = matchStatus();
  hiddenPlayer.hideOpponent = false;
  hiddenPlayer.state.players[0].hidden = true;
  const open_ = matchStatus();
  open_.hideOpponent = false;
  const rows = [
    [matchStatus(), true],
    [hiddenPlayer, true],
    [open_, false],
  ];
  for (const [status, masked] of rows) {
    const { page } = await open({ replies: { read_live: { value: status } } });
    await page.waitForSelector('.board');
    await page.click('.panel.opponent [data-tab="hand"]');
    const hand = await page.locator('.panel.opponent .panel-body').innerHTML();
    assert.equal(hand.includes('card-back'), masked);
    assert.equal((await page.locator('.panel.opponent .panel-body').textContent()).includes('Soul Drain'), !masked);
    const text = await page.textContent('#app');
    assert.ok(!text.includes('Secret Bone Deck'), 'the opponent deck name never shows');
    const [art] = await callsOf(page, 'card_art');
    assert.equal(art.args.keys.includes('soul_drain_std'), !masked);
    await page.click('.panel.opponent [data-tab="decklist"]');
    const deck = await page.locator('.panel.opponent .panel-body').textContent();
    assert.equal(deck.includes('Seen in play'), masked);
  }
});

test('a hostile document runs no script and shows its text as text', async () => {
  const { page, errors } = await open({
    replies: {
      read_live: { value: fixture('hostile-status.json') },
      load_carddb: { value: fixture('hostile-carddb.json') },
      get_settings: { value: fixture('hostile-settings.json') },
    },
  });
  await page.waitForSelector('.board');
  for (const zone of ['decklist', 'graveyard', 'created', 'hand']) {
    await page.click(`.panel.local [data-tab="${zone}"]`);
    await page.click(`.panel.opponent [data-tab="${zone}"]`);
    for (const card of await page.$$('#app [data-card-key]')) {
      await card.hover();
      await page.clock.runFor(20);
    }
  }
  const report = await page.evaluate(() => {
    const allowed = new Set(['DIV', 'SPAN', 'B', 'I', 'BR', 'P', 'H1', 'H2', 'CODE', 'BUTTON', 'NAV', 'SECTION',
      'HEADER', 'MAIN', 'FOOTER', 'ARTICLE', 'TABLE', 'TBODY', 'TR', 'TD', 'SVG', 'PATH', 'RECT']);
    const bad = [];
    for (const el of document.querySelectorAll('#app *, .card-hover *')) {
      if (!allowed.has(el.tagName.toUpperCase())) bad.push(el.tagName);
      for (const attr of el.attributes) if (/^on/i.test(attr.name) || /javascript:/i.test(attr.value)) bad.push(`${el.tagName}@${attr.name}`);
    }
    return { bad, pwned: window.__pwned ?? null, text: document.querySelector('#app').textContent };
  });
  assert.deepEqual(report.bad, []);
  assert.equal(report.pwned, null);
  assert.ok(report.text.includes('<img src=x onerror="window.__pwned=1">'), 'names show as text');
  assert.ok(report.text.includes('"><script>window.__pwned=2</script>'));
  assert.deepEqual(errors, []);
});

test('a document that lacks arrays draws what it has', async () => {
  const status = matchStatus();
  const opp = status.state.players[0];
  delete opp.hand;
  opp.deck = null;
  opp.graveyard = { not: 'a list' };
  delete status.state.players[1].created;
  const { page, errors } = await open({ replies: { read_live: { value: status } } });
  await page.waitForSelector('.board');
  assert.equal(await page.locator('.banner').count(), 0);
  await page.click('.panel.opponent [data-tab="hand"]');
  assert.equal(await page.textContent('.panel.opponent .panel-body'), 'Empty hand.');
  assert.deepEqual(errors, []);
});

test('the folder choice', async () => {
  const noFolder = { sessionsRoot: null, detected: '/home/player/.local/share/Quillmark/sessions', dataRoot: null, exists: false, source: 'none' };
  const { page } = await open({ replies: { get_settings: { value: noFolder } } });
  await page.waitForSelector('.notice');
  assert.match(await page.textContent('.notice'), /Tracking folder: \/home\/player\/.local\/share\/Quillmark\/sessions\./);
  await page.click('[data-action="choose-folder"]');
  await settle(page);
  const [dialog] = await page.evaluate(() => window.__qmStandin.dialogCalls);
  assert.equal(dialog.title, 'Select the CorvaneDeckTracker sessions folder');
  assert.equal(dialog.directory, true);
  assert.equal(await count(page, 'set_sessions_root'), 0, 'a cancelled dialog changes nothing');

  await page.evaluate(() => { window.__qmStandin.dialogReply = { value: '/nowhere' }; });
  await setReply(page, 'set_sessions_root', { error: 'That folder does not exist: /nowhere' });
  await page.click('[data-action="choose-folder"]');
  await waitCalls(page, 'set_sessions_root', 1);
  assert.equal(await page.locator('.notice').count(), 1, 'a failed choice keeps the notice');

  await page.evaluate(() => { window.__qmStandin.dialogReply = { value: '/srv/sessions' }; });
  await setReply(page, 'set_sessions_root', { value: fixture('settings.json') });
  const before = await count(page, 'read_live');
  await page.click('[data-action="choose-folder"]');
  await waitCalls(page, 'read_live', before + 1);
  const [, second] = await callsOf(page, 'set_sessions_root');
  assert.deepEqual(second.args, { path: '/srv/sessions' });
  await page.waitForSelector('.board');
});

test('a failed event subscription is shown and polling goes on', async () => {
  const { page } = await open({ listenError: 'no events here' });
  await until(page, () => document.querySelector('.banner') !== null);
  assert.match(await page.textContent('.banner'), /Live updates are unavailable: no events here/);
  // The next successful refresh clears it.
  await page.clock.runFor(2000);
  await waitCalls(page, 'read_live', 2);
  assert.equal(await page.locator('.banner').count(), 0);
});

test('the hover card shows the full face beside the card', async () => {
  const { page } = await open();
  await page.waitForSelector('.board');
  const card = page.locator('.panel.opponent [data-card-key="morgath_std"]');
  await card.hover();
  await page.clock.runFor(20);
  await until(page, () => document.querySelector('.card-hover.show') !== null);
  assert.match(await page.textContent('.card-hover'), /Morgath the Hollow.*Commander · Legendary/s);
  const r = await card.boundingBox();
  const h = await page.locator('.card-hover').boundingBox();
  assert.ok(r.x + r.width / 2 > 600);
  assert.ok(Math.abs(h.x + h.width - (r.x - 10)) < 1, 'left of a card in the right half, 10 px away');
  await page.mouse.move(5, 5);
  await settle(page);
  assert.equal(await page.locator('.card-hover').isHidden(), true);
});

test('the ticker moves only when its items overflow the bar', async () => {
  const wide = await open({ viewport: { width: 1600, height: 600 }, replies: { read_live: { value: { ...matchStatus(), state: null } } } });
  await wide.page.waitForSelector('.ticker');
  assert.equal(await wide.page.locator('.ticker.is-static').count(), 1);
  const narrow = await open({ viewport: { width: 700, height: 600 } });
  await narrow.page.waitForSelector('.board');
  const motion = await narrow.page.evaluate(() => {
    const track = document.querySelector('.ticker-track');
    const w = track.querySelector('.ticker-half').getBoundingClientRect().width;
    return { w, shift: track.style.getPropertyValue('--ticker-shift'), duration: track.style.getPropertyValue('--ticker-duration') };
  });
  assert.equal(motion.shift, `-${motion.w}px`);
  assert.equal(motion.duration, `${Math.max(14, Math.round(motion.w / 45))}s`);

  // A changed render goes on from the ticker's time instead of starting it again.
  const page = narrow.page;
  await page.evaluate(() => { document.querySelector('.ticker-track').getAnimations()[0].currentTime = 5000; });
  const changed = matchStatus();
  changed.state.events = 215;
  await setReply(page, 'read_live', { value: changed });
  await emit(page);
  await waitCalls(page, 'read_live', 2);
  const time = await page.evaluate(() => {
    const track = document.querySelector('.ticker-track');
    return { text: track.textContent, time: track.getAnimations()[0].currentTime };
  });
  assert.ok(time.text.includes('215 events'));
  assert.ok(time.time >= 5000, String(time.time));
});

test("with the shell's own page modules over a stand-in transport", async () => {
  const realServer = await startServer({ realBridge: true });
  try {
    const noFolder = { sessionsRoot: null, detected: null, dataRoot: null, exists: false, source: 'none' };
    const result = await openPage(suite.browser, realServer.origin, {
      realBridge: true,
      replies: {
        get_settings: { value: noFolder },
        card_art: { value: {} },
        'shell:dialog.open': { value: '/srv/sessions' },
      },
    });
    suite.opened.push(result.context);
    const { page, errors } = result;
    await page.waitForSelector('.notice');
    assert.match(await page.textContent('.notice'), /No tracker folder could be resolved/);
    await page.click('[data-action="choose-folder"]');
    await waitCalls(page, 'set_sessions_root', 1);
    const [dialog] = await callsOf(page, 'shell:dialog.open');
    assert.equal(dialog.args.title, 'Select the CorvaneDeckTracker sessions folder');
    assert.equal(dialog.args.directory, true);
    assert.deepEqual((await callsOf(page, 'set_sessions_root'))[0].args, { path: '/srv/sessions' });
    await page.waitForSelector('.board');
    const before = await count(page, 'read_live');
    await emit(page);
    await waitCalls(page, 'read_live', before + 1);
    assert.deepEqual(errors, []);
  } finally {
    await realServer.close();
  }
});

test('an unchanged reply is answered short and draws nothing; a changed match draws again', async () => {
  const realServer = await startServer({ realBridge: true });
  try {
    const result = await openPage(suite.browser, realServer.origin, {
      realBridge: true, clock: Date.UTC(2026, 11, 15, 5, 0, 0), replies: { card_art: { value: {} } },
    });
    suite.opened.push(result.context);
    const { page, errors } = result;
    await page.waitForSelector('.board');
    assert.deepEqual(await page.evaluate(() => window.__qmStandin.hostListens), ['sessions-changed']);
    await page.evaluate(() => {
      window.__writes = 0;
      new MutationObserver((m) => { window.__writes += m.length; })
        .observe(document.getElementById('app'), { childList: true, subtree: true, characterData: true, attributes: true });
    });
    await emit(page);
    await waitCalls(page, 'read_live', 2);
    assert.equal(await page.evaluate(() => window.__qmStandin.sameReplies), 1);
    assert.equal(await page.evaluate(() => window.__writes), 0, 'an unchanged reply touches nothing');

    const changed = matchStatus();
    changed.state.players[1].mana = 5;
    await setReply(page, 'read_live', { value: changed });
    await emit(page);
    await waitCalls(page, 'read_live', 3);
    assert.equal(await page.textContent('.panel.local .mana-now'), '5');
    assert.equal(await page.evaluate(() => window.__qmStandin.sameReplies), 1);
    assert.deepEqual(errors, []);
  } finally {
    await realServer.close();
  }
});

test('an unchanged reply asks for no pictures again, unless the last ask failed', async () => {
  const realServer = await startServer({ realBridge: true });
  try {
    const result = await openPage(suite.browser, realServer.origin, {
      realBridge: true, clock: Date.UTC(2026, 11, 15, 5, 0, 0), replies: { card_art: { error: 'The art folder is busy.' } },
    });
    suite.opened.push(result.context);
    const { page, errors } = result;
    await page.waitForSelector('.board');
    await waitCalls(page, 'card_art', 1);

    // The reply is the same, but the pictures were never had: they are asked again.
    await setReply(page, 'card_art', { artDir: '/srv/cardart' });
    await emit(page);
    await waitCalls(page, 'read_live', 2);
    assert.equal(await page.evaluate(() => window.__qmStandin.sameReplies), 1);
    assert.equal(await count(page, 'card_art'), 2);
    await until(page, () => document.querySelector('.panel.local .has-art') !== null);

    // Had once, an unchanged reply asks nothing more.
    await emit(page);
    await waitCalls(page, 'read_live', 3);
    await emit(page);
    await waitCalls(page, 'read_live', 4);
    assert.equal(await page.evaluate(() => window.__qmStandin.sameReplies), 3);
    assert.equal(await count(page, 'card_art'), 2);
    // The shell's own asset addresses do not load in this browser.
    assert.deepEqual(errors.filter((e) => !/ERR_UNKNOWN_URL_SCHEME/.test(e)), []);
  } finally {
    await realServer.close();
  }
});

test('when only the clock moves, the pill and the "updated" text are put in alone', async () => {
  const now = Date.UTC(2026, 11, 15, 5, 0, 0) + 1000; // where the page's clock is paused
  const status = matchStatus();
  status.stateModifiedMs = now;
  const { page } = await open({ viewport: { width: 700, height: 600 }, replies: { read_live: { value: status } } });
  await page.waitForSelector('.board');
  const board = await page.$('.board');
  const pill = await page.$('.ticker-half .pill');
  assert.match(await page.textContent('.ticker-half'), /updated just now/);
  await page.clock.runFor(3000); // three renders by the clock, one refresh
  await settle(page);
  const halves = () => page.$$eval('.ticker-half', (els) => els.map((el) => el.textContent));
  const [first, second] = await halves();
  assert.match(first, /updated 3 s ago/);
  assert.equal(second, first);
  assert.equal(await board.evaluate((el) => el.isConnected), true, 'the board is not written again');
  assert.equal(await pill.evaluate((el) => el.isConnected), true, 'an unchanged pill keeps its pulse going');
  // The "updated" text alone is put in anew, laid out and painted in its own box.
  await page.evaluate(() => {
    window.__clock = [];
    new MutationObserver((records) => {
      // The pulse's steps (the dot's style) aside.
      for (const r of records) {
        if (r.type === 'attributes' && r.target.classList?.contains('dot')) continue;
        window.__clock.push(`${r.type}:${r.target.className}:${[...r.addedNodes].map((n) => n.className).join()}`);
      }
    }).observe(document.getElementById('app'), { childList: true, subtree: true, characterData: true, attributes: true });
  });
  await page.clock.runFor(1000);
  await settle(page);
  assert.deepEqual(await page.evaluate(() => window.__clock), ['childList:ticker-half:tick clock', 'childList:ticker-half:tick clock']);
  for (const box of ['.ticker-half .tick.clock', '.ticker-half .pill']) {
    const contain = await page.$eval(box, (el) => getComputedStyle(el).contain);
    // "content" is layout, paint and style together.
    assert.ok(/content|strict/.test(contain) || (/layout/.test(contain) && /paint/.test(contain)), `${box}: ${contain}`);
  }
  await page.clock.runFor(3000);
  await settle(page);
  assert.deepEqual(await page.$$eval('.ticker-half .pill', (els) => els.map((el) => `${el.className}:${el.textContent}`)),
    ['pill idle:Idle', 'pill idle:Idle']);
  assert.equal(await board.evaluate((el) => el.isConnected), true);
});

test('a Live pill pulses in held steps from one timer, and stands still with reduced motion', async () => {
  const now = Date.UTC(2026, 11, 15, 5, 0, 0) + 1000; // where the page's clock is paused
  const status = matchStatus();
  status.stateModifiedMs = now;
  const dots = (page) => page.$$eval('.pill.live .dot', (els) => els.map((el) => el.style.opacity));
  const { page } = await open({ viewport: { width: 700, height: 600 }, replies: { read_live: { value: status } } });
  await page.waitForSelector('.pill.live .dot');
  await page.clock.runFor(900); // two steps of 450 ms
  const seen = new Set();
  for (let i = 0; i < 4; i += 1) {
    const [first, second] = await dots(page);
    assert.equal(second, first, 'both halves of the ticker pulse together');
    assert.notEqual(first, '');
    seen.add(first);
    await page.clock.runFor(450);
  }
  assert.deepEqual([...seen].sort(), ['0.55', '0.76', '1']);
  assert.equal(await page.$eval('.pill.live .dot', (el) => getComputedStyle(el).animationName), 'none',
    'no animation runs on every frame');

  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.clock.runFor(900);
  assert.deepEqual(await dots(page), ['', ''], 'with reduced motion the dot stands still');
});

test('while the pill pulses the clock moves only in the frames of its steps; without the pulse it keeps its own second', async () => {
  const now = Date.UTC(2026, 11, 15, 5, 0, 0) + 1000; // where the page's clock is paused
  const status = matchStatus();
  status.stateModifiedMs = now;
  const { page } = await open({ viewport: { width: 700, height: 600 }, replies: { read_live: { value: status } } });
  await page.waitForSelector('.pill.live .dot');
  // The fake clock runs each timer as a task of its own: one observer call holds
  // what one timer changed, that is what one frame draws.
  await page.evaluate(() => {
    window.__frames = [];
    new MutationObserver((records) => {
      const kinds = new Set();
      for (const r of records) {
        if (r.type === 'attributes' && r.target.classList?.contains('dot')) kinds.add('step');
        if ([...r.addedNodes].some((n) => n.classList?.contains('clock'))) kinds.add('clock');
      }
      if (kinds.size > 0) window.__frames.push([...kinds].sort().join('+'));
    }).observe(document.getElementById('app'), { childList: true, subtree: true, attributes: true });
  });
  const frames = () => page.evaluate(() => window.__frames.splice(0));
  const updated = () => page.$$eval('.ticker-half .tick.clock', (els) => els.map((el) => el.textContent));

  await page.clock.runFor(4000); // "just now", "2 s ago", "3 s ago", "4 s ago"
  await settle(page);
  assert.deepEqual(await updated(), ['updated 4 s ago', 'updated 4 s ago']);
  const pulsing = await frames();
  assert.equal(pulsing.filter((f) => f.includes('clock')).length, 3, pulsing.join());
  assert.deepEqual(pulsing.filter((f) => f.includes('clock') && !f.includes('step')), [],
    'no frame is drawn for the clock alone while the dot pulses');

  // Standing still, the dot leaves the clock to its own timer.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  // The page hears of the change at its next frame.
  await until(page, () => [...document.querySelectorAll('.pill.live .dot')].every((el) => el.style.opacity === ''));
  await page.clock.runFor(1000);
  await settle(page);
  assert.deepEqual(await updated(), ['updated 5 s ago', 'updated 5 s ago']);
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  await until(page, () => [...document.querySelectorAll('.pill.live .dot')].every((el) => el.style.opacity !== ''));
  // The step after 6 s turns the pill Idle and stops the pulse; the clock's own
  // timer starts there and reads the time a second later, and every second on
  // (the 2 s polls, on even seconds, would not show "7 s" or "9 s").
  await page.clock.runFor(2900);
  await settle(page);
  assert.deepEqual(await page.$$eval('.ticker-half .pill', (els) => els.map((el) => el.className)), ['pill idle', 'pill idle']);
  assert.deepEqual(await updated(), ['updated 7 s ago', 'updated 7 s ago']);
  await page.clock.runFor(2000);
  await settle(page);
  assert.deepEqual(await updated(), ['updated 9 s ago', 'updated 9 s ago']);
});

test('a write heard while the dot pulses is drawn in the frame of the next step, not in one of its own', async () => {
  const now = Date.UTC(2026, 11, 15, 5, 0, 0) + 1000; // where the page's clock is paused
  const status = matchStatus();
  status.stateModifiedMs = now;
  const { page, errors } = await open({ viewport: { width: 700, height: 600 }, replies: { read_live: { value: status } } });
  await page.waitForSelector('.pill.live .dot');
  await page.clock.runFor(3000);
  await settle(page);
  const updated = () => page.$eval('.ticker-half .tick.clock', (el) => el.textContent);
  assert.equal(await updated(), 'updated 3 s ago');
  await page.evaluate(() => {
    window.__clockAlone = 0;
    new MutationObserver((records) => {
      const clock = records.some((r) => [...r.addedNodes].some((n) => n.classList?.contains('clock')));
      const step = records.some((r) => r.type === 'attributes' && r.target.classList?.contains('dot'));
      if (clock && !step) window.__clockAlone += 1;
    }).observe(document.getElementById('app'), { childList: true, subtree: true, attributes: true });
  });

  const rewritten = matchStatus();
  rewritten.stateModifiedMs = now + 3000;
  rewritten.stateSize += 1;
  await setReply(page, 'read_live', { value: rewritten });
  const calls = await page.evaluate(() => window.__qmStandin.count('read_live'));
  await emit(page);
  await waitCalls(page, 'read_live', calls + 1);
  assert.equal(await updated(), 'updated 3 s ago', 'the write waits for the next step');
  await page.clock.runFor(450);
  await settle(page);
  assert.equal(await updated(), 'updated just now');
  assert.equal(await page.evaluate(() => window.__clockAlone), 0, 'no frame is drawn for the clock alone');
  assert.deepEqual(errors, []);
});

test('a state rewritten with the same bytes is not sent again and only the clock items change; a changed member is drawn', async () => {
  const now = Date.UTC(2026, 11, 15, 5, 0, 0) + 1000; // where the page's clock is paused
  const status = matchStatus();
  status.stateModifiedMs = now - 20000;
  const { page, errors } = await open({ viewport: { width: 700, height: 600 }, replies: { read_live: { value: status } } });
  await page.waitForSelector('.board');
  assert.match(await page.textContent('.ticker-half'), /updated 20 s ago/);
  const [first] = await callsOf(page, 'read_live');
  assert.equal(first.args.heldState, '', 'a page that holds nothing says so');
  const board = await page.$('.board');
  await page.evaluate(() => {
    window.__outside = [];
    new MutationObserver((records) => {
      for (const r of records) if (!r.target.closest?.('.ticker') && !r.target.parentElement?.closest('.ticker')) window.__outside.push(r.type);
    }).observe(document.getElementById('app'), { childList: true, subtree: true, characterData: true, attributes: true });
  });

  const rewritten = matchStatus();
  rewritten.stateModifiedMs = now;
  rewritten.stateSize += 1;
  await setReply(page, 'read_live', { value: rewritten });
  await emit(page);
  await waitCalls(page, 'read_live', 2);
  const second = (await callsOf(page, 'read_live'))[1];
  assert.equal(second.args.heldState, JSON.stringify(status.state), 'the page names the state it holds');
  assert.equal(await page.evaluate(() => window.__qmStandin.heldReplies), 1, 'the state was left out of the reply');
  assert.match(await page.textContent('.ticker-half'), /updated just now/);
  assert.equal(await board.evaluate((el) => el.isConnected), true, 'the board is not written again');
  assert.deepEqual(await page.evaluate(() => window.__outside), [], 'nothing outside the status bar is touched');

  const opponent = await page.$('.panel.opponent');
  const footer = await page.$('footer.statusbar');
  const changed = matchStatus();
  changed.stateModifiedMs = now;
  changed.state.players[1].mana = 5;
  await setReply(page, 'read_live', { value: changed });
  await emit(page);
  await waitCalls(page, 'read_live', 3);
  assert.equal(await page.evaluate(() => window.__qmStandin.heldReplies), 1);
  assert.equal(await page.textContent('.panel.local .mana-now'), '5');
  assert.equal(await opponent.evaluate((el) => el.isConnected), true, 'the unchanged panel is kept');
  assert.equal(await footer.evaluate((el) => el.isConnected), true, 'the unchanged status bar is kept');
  assert.equal(await page.$$eval('.board > .panel', (els) => els.map((el) => el.className).join()), 'panel local,panel opponent');
  // The state it now holds is the changed one.
  await emit(page);
  await waitCalls(page, 'read_live', 4);
  assert.equal((await callsOf(page, 'read_live'))[3].args.heldState, JSON.stringify(changed.state));
  assert.equal(await page.evaluate(() => window.__qmStandin.heldReplies), 2);
  assert.equal(await page.textContent('.panel.local .mana-now'), '5');
  assert.deepEqual(errors, []);
});

test('a hidden viewer keeps polling but draws only once it shows again', async () => {
  const { page } = await open({});
  await page.waitForSelector('.board');
  await page.evaluate(() => {
    window.__visibility = 'hidden';
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => window.__visibility });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  const changed = matchStatus();
  changed.state.players[1].mana = 5;
  await setReply(page, 'read_live', { value: changed });
  const before = await count(page, 'read_live');
  await page.clock.runFor(2000);
  await waitCalls(page, 'read_live', before + 1);
  assert.notEqual(await page.textContent('.panel.local .mana-now'), '5');
  await page.evaluate(() => {
    window.__visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await settle(page);
  assert.equal(await page.textContent('.panel.local .mana-now'), '5');
});

test('a hidden viewer runs neither its clock nor its setup check, and polls on', async () => {
  const realServer = await startServer({ realBridge: true });
  try {
    const now = Date.UTC(2026, 11, 15, 5, 0, 0) + 1000; // where the page's clock is paused
    const status = matchStatus();
    status.stateModifiedMs = now;
    const result = await openPage(suite.browser, realServer.origin, {
      realBridge: true, clock: Date.UTC(2026, 11, 15, 5, 0, 0),
      replies: { card_art: { value: {} }, read_live: { value: status }, setup_status: { value: { pluginInstalled: true } } },
    });
    suite.opened.push(result.context);
    const { page, errors } = result;
    await page.waitForSelector('.board');
    // Every look the page takes at whether it is seen is counted.
    await page.evaluate(() => {
      window.__visibility = 'hidden';
      window.__looks = 0;
      Object.defineProperty(document, 'visibilityState', {
        configurable: true, get: () => { window.__looks += 1; return window.__visibility; },
      });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await settle(page);
    await page.evaluate(() => { window.__looks = 0; });
    const before = await count(page, 'read_live');
    await page.clock.runFor(10000);
    await waitCalls(page, 'read_live', before + 5);
    assert.equal(await page.evaluate(() => window.__looks), 0, 'no timer of the hidden viewer did anything');

    await page.evaluate(() => {
      window.__visibility = 'visible';
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await settle(page);
    assert.match(await page.textContent('.ticker-half'), /updated 10 s ago/);
    await page.clock.runFor(1000);
    await settle(page);
    assert.match(await page.textContent('.ticker-half'), /updated 11 s ago/, 'the clock runs again once shown');
    assert.deepEqual(errors, []);
  } finally {
    await realServer.close();
  }
});

// The sessions folder that the demo fixture generator writes, when the build made it.
test('the demo sessions folder from the fixture generator', { skip: !process.env.QM_MAKE_FIXTURE && 'QM_MAKE_FIXTURE is not set' }, async () => {
  const { execFileSync } = await import('node:child_process');
  const { mkdtempSync, readFileSync, statSync, rmSync } = await import('node:fs');
  const os = await import('node:os');
  const path = await import('node:path');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'qm-viewer-demo-'));
  try {
    execFileSync(process.env.QM_MAKE_FIXTURE, [dir]);
    const root = path.join(dir, 'sessions');
    const session = readFileSync(path.join(root, 'current'), 'utf8').trim();
    const statePath = path.join(root, session, 'state.json');
    const state = JSON.parse(readFileSync(statePath, 'utf8'));
    const status = {
      sessionsRoot: root, session, sessionSource: 'current', sessionDir: path.join(root, session), statePath,
      stateModifiedMs: statSync(statePath).mtimeMs, stateSize: statSync(statePath).size, state, pending: null,
      art: { dir: path.join(dir, 'cardart'), version: 'demo' }, hideOpponent: true, error: null,
    };
    const { page, errors } = await open({
      replies: {
        read_live: { value: status },
        load_carddb: { error: 'not in this test' },
        card_art: { artDir: path.join(dir, 'cardart') },
      },
    });
    await page.waitForSelector('.board');
    const [local, opponent] = await Promise.all([page.textContent('.panel.local'), page.textContent('.panel.opponent')]);
    const me = state.players.find((p) => p.isLocal === true);
    const them = state.players.find((p) => p.isLocal !== true);
    for (const entry of me.decklist) assert.ok(local.includes(entry.name), entry.name);
    const hero = them.decklist.find((e) => e.role === 'Commander');
    assert.ok(opponent.includes(hero.name));
    for (const entry of them.decklist.filter((e) => e.role !== 'Commander' && e.deduced !== true)) {
      assert.ok(!opponent.includes(entry.name), `${entry.name} is masked`);
    }
    if (process.env.QM_SCREENSHOT_DIR) {
      await page.screenshot({ path: path.join(process.env.QM_SCREENSHOT_DIR, 'viewer-demo.png') });
    }
    assert.deepEqual(errors, []);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the window label picks the role', async () => {
  const rows = [['main', false], ['settings', false], ['overlay-local', true], ['overlay-opponent', true]];
  for (const [label, sheet] of rows) {
    const { page } = await open({ label });
    await waitCalls(page, 'read_live', 1);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('overlay-body')), sheet, label);
    assert.equal(await page.locator('.board').count(), sheet ? 0 : 1, label);
    assert.equal(await count(page, 'get_version'), 1);
    assert.equal(await count(page, 'load_carddb'), 1);
  }
});
