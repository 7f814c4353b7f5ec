// Serves ui/ on 127.0.0.1 with the shell's page-side modules replaced by test
// stand-ins, and drives the page in headless Chromium.

import http from 'node:http';
import { readFile } from 'node:fs/promises';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { before, after, afterEach } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../../..');
const uiDir = path.join(repo, 'ui');
const standinDir = path.join(repo, 'tests/ui/standin');

const STANDINS = {
  '/assets/core-D8JdUYEZ.js': path.join(standinDir, 'core.js'),
  '/assets/window-B_ATpZX7.js': path.join(standinDir, 'window.js'),
  '/assets/dist-js-D9gJ2Qw0.js': path.join(standinDir, 'dialog.js'),
  '/assets/montserrat-bold-zok-pVqG.ttf': path.join(repo, 'node_modules/@expo-google-fonts/montserrat/700Bold/Montserrat_700Bold.ttf'),
};

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
  '.ttf': 'font/ttf', '.txt': 'text/plain', '.json': 'application/json', '.svg': 'image/svg+xml',
};

export const fixture = (name) => JSON.parse(readFileSync(path.join(repo, 'tests/ui/fixtures', name), 'utf8'));

// The CRC-32 of PNG chunks (ISO 3309, the one zlib computes), written here
// because Node has it only from 20.15 on.
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A small PNG with a two-colour diagonal gradient, standing in for a card picture.
export function gradientPng(seed, size = 96) {
  let h = 2166136261;
  for (const c of seed) h = Math.imul(h ^ c.charCodeAt(0), 16777619) >>> 0;
  const a = [h & 255, (h >> 8) & 255, (h >> 16) & 255];
  const b = [(h >> 5) & 127, (h >> 13) & 127, (h >> 21) & 127];
  const raw = Buffer.alloc((size * 4 + 1) * size);
  for (let y = 0; y < size; y += 1) {
    const row = y * (size * 4 + 1);
    for (let x = 0; x < size; x += 1) {
      const t = (x + y) / (2 * size);
      const o = row + 1 + x * 4;
      for (let i = 0; i < 3; i += 1) raw[o + i] = Math.round(a[i] * (1 - t) + b[i] * t);
      raw[o + 3] = 255;
    }
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

export async function startServer({ realBridge = false } = {}) {
  const assetRequests = [];
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    try {
      if (url.pathname.startsWith('/asset/')) {
        const file = decodeURIComponent(url.pathname.slice('/asset/'.length));
        assetRequests.push(file);
        // A picture that exists (a generated demo folder) is served as it is; the
        // fixture paths, which name folders that do not exist, get a made-up picture.
        const real = await readFile(file).catch(() => null);
        res.writeHead(200, { 'content-type': 'image/png' });
        res.end(real ?? gradientPng(path.basename(file)));
        return;
      }
      let file = realBridge && url.pathname.endsWith('.js') ? undefined : STANDINS[url.pathname];
      if (!file) {
        const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname).replace(/^\/+/, '');
        file = path.join(uiDir, rel);
        if (!file.startsWith(uiDir + path.sep)) throw new Error('outside ui/');
      }
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, assetRequests, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QM_CHROMIUM ?? '/usr/bin/chromium',
    // Scroll bars take their room as in the program's windows (the driver hides
    // them in a headless browser unless told otherwise).
    ignoreDefaultArgs: ['--hide-scrollbars'],
    args: ['--no-sandbox', '--disable-background-networking', '--disable-gpu', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

const initScript = readFileSync(path.join(standinDir, 'init.js'), 'utf8');

// What the program tells every page unless a test says otherwise.
export const DEFAULT_FACTS = { site: 'https://sync.quillmark.test', platform: 'windows' };

// The replies a viewer gets for the fixture match unless a test says otherwise.
export function defaultReplies() {
  return {
    get_settings: { value: fixture('settings.json') },
    read_live: { value: fixture('match-status.json') },
    card_art: { artDir: "/home/O'Brien (main)/Quillmark/cardart" },
    get_version: { value: '0.2.78' },
    load_carddb: { value: fixture('carddb.json') },
    set_sessions_root: { value: fixture('settings.json') },
  };
}

// Opens the page with the stand-in bridge. config: { label, facts, replies, listenError, dialogReply,
// viewport, deviceScaleFactor, path (the page, "/" unless given), clock (true: a paused fake
// clock at that time), initScript (a function run in the page after the stand-in and the
// clock, before the page's own scripts) }.
export async function openPage(browser, origin, config = {}) {
  const context = await browser.newContext({
    viewport: config.viewport ?? { width: 1200, height: 780 },
    deviceScaleFactor: config.deviceScaleFactor ?? 1,
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error' && !/status of 404/.test(m.text())) errors.push(m.text()); });
  page.on('response', (r) => {
    if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) errors.push(`HTTP ${r.status()} ${r.url()}`);
  });
  const standin = {
    label: config.label ?? 'main',
    facts: config.facts ?? DEFAULT_FACTS,
    replies: { ...defaultReplies(), ...(config.replies ?? {}) },
    listenError: config.listenError ?? null,
    dialogReply: config.dialogReply ?? null,
    realBridge: config.realBridge ?? false,
  };
  await page.addInitScript(`(${initScript})(${JSON.stringify(standin)})`);
  if (config.clock) {
    // The installed clock runs on until it is paused, so it starts well before the
    // pause: a busy machine may take seconds between the two calls.
    await page.clock.install({ time: config.clock - 60000 });
    await page.clock.pauseAt(config.clock + 1000);
  }
  if (config.initScript) await page.addInitScript(config.initScript);
  await page.goto(`${origin}${config.path ?? '/'}`);
  return { page, context, errors };
}

// Helpers run in the page.
export const count = (page, cmd) => page.evaluate((c) => window.__qmStandin.count(c), cmd);
export const setReply = (page, cmd, reply) => page.evaluate(([c, r]) => { window.__qmStandin.replies[c] = r; }, [cmd, reply]);
export const emit = (page, event = 'sessions-changed') => page.evaluate((e) => window.__qmStandin.emit(e), event);
export const release = (page, cmd, reply) => page.evaluate(([c, r]) => window.__qmStandin.release(c, r), [cmd, reply]);
export const callsOf = (page, cmd) => page.evaluate((c) => window.__qmStandin.calls.filter((x) => x.cmd === c), cmd);

// Polls a predicate in the page from here, so that a paused fake clock in the page
// does not stop the polling.
export async function until(page, fn, arg, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Waits until the page has made n calls of a command and has rendered after them.
export async function waitCalls(page, cmd, n) {
  await until(page, ([c, k]) => window.__qmStandin.count(c) >= k, [cmd, n]);
  await settle(page);
}

// Lets pending promise callbacks and renders run (a few real macrotask turns; the fake
// clock does not hold MessageChannel messages back).
export async function settle(page) {
  await page.evaluate(async () => {
    for (let i = 0; i < 5; i += 1) {
      await new Promise((r) => { const ch = new MessageChannel(); ch.port1.onmessage = () => r(); ch.port2.postMessage(0); });
    }
  });
}

// The card records of a card cache, as `load_carddb` gives them (the fields a tile
// face and the hover card read).
function cacheRecords(cache) {
  const read = (dir) => readdirSync(path.join(cache, dir)).sort()
    .map((f) => JSON.parse(readFileSync(path.join(cache, dir, f), 'utf8')));
  const bases = new Map(read('CardBaseData').map((b) => [b.Key, b]));
  return read('CardVariantData').map((v) => {
    const b = bases.get(v.BaseKey);
    return {
      key: `${v.BaseKey}_${v.VariantSuffix}`,
      name: v.Name === 'Inherit' ? b.Name : v.Name,
      type: b.Type, rarity: b.Rarity, mana: b.ManaCost, power: b.Power, health: b.Health,
      ability: b.AbilityDescription, legendaryPower: b.LegendaryPowerDescription, flavor: b.FlavorText,
    };
  });
}

// The demo match of the fixture generator (QM_MAKE_FIXTURE), written into dir, as
// the replies of read_live, load_carddb and card_art; null when the build has no
// generator.
export function demoReplies(dir) {
  if (!process.env.QM_MAKE_FIXTURE) return null;
  execFileSync(process.env.QM_MAKE_FIXTURE, [dir]);
  const root = path.join(dir, 'sessions');
  const session = readFileSync(path.join(root, 'current'), 'utf8').trim();
  const statePath = path.join(root, session, 'state.json');
  const cards = cacheRecords(path.join(dir, 'carddb'));
  return {
    read_live: {
      value: {
        sessionsRoot: root, session, sessionSource: 'current', sessionDir: path.join(root, session), statePath,
        stateModifiedMs: statSync(statePath).mtimeMs, stateSize: statSync(statePath).size,
        state: JSON.parse(readFileSync(statePath, 'utf8')), pending: null,
        art: { dir: path.join(dir, 'cardart'), version: 'demo' }, hideOpponent: true, error: null,
      },
    },
    load_carddb: { value: { health: { ok: true, baseVersion: 1042, variantVersion: 1043, cards: cards.length }, cards } },
    card_art: { artDir: path.join(dir, 'cardart') },
  };
}

const axeSource = readFileSync(path.join(repo, 'node_modules/axe-core/axe.min.js'), 'utf8');

// The serious and critical findings of axe-core on the page as it stands, one
// line each ("rule: target"), leaving out the colour findings on the elements
// that `keptColours` names (selectors whose colours are the design's own).
export async function axeFindings(page, keptColours = []) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: axeSource });
  return page.evaluate(async (kept) => {
    const result = await window.axe.run(document, {
      resultTypes: ['violations'],
      rules: { 'label-content-name-mismatch': { enabled: true } },
    });
    const keptEl = (el) => el && kept.some((sel) => el.closest(sel));
    const out = [];
    for (const v of result.violations) {
      if (v.impact !== 'serious' && v.impact !== 'critical') continue;
      for (const node of v.nodes) {
        const el = document.querySelector(node.target.join(' '));
        if (v.id === 'color-contrast' && keptEl(el)) continue;
        out.push(`${v.id}: ${node.target.join(' ')} (${node.failureSummary.split('\n').slice(1).join(' ').trim()})`);
      }
    }
    return out;
  }, keptColours);
}

// The contrast of the text of the element that `selector` names against what lies
// under it, as drawn: the largest ratio between a pixel of the element's box with
// its text and the same pixel without it (the text's fully covered pixels).
export async function textContrast(page, selector) {
  const box = await page.locator(selector).first().boundingBox();
  const clip = { x: Math.floor(box.x), y: Math.floor(box.y), width: Math.ceil(box.width), height: Math.ceil(box.height) };
  const shot = async () => (await page.screenshot({ clip })).toString('base64');
  const withText = await shot();
  const style = await page.addStyleTag({
    content: `${selector} { color: transparent !important; text-shadow: none !important; }`,
  });
  const without = await shot();
  await style.evaluate((el) => el.remove());
  return page.evaluate(async ([a, b]) => {
    const pixels = async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, img.width, img.height).data;
    };
    const [p, q] = await Promise.all([pixels(a), pixels(b)]);
    const channel = (v) => { const c = v / 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
    const lum = (d, o) => 0.2126 * channel(d[o]) + 0.7152 * channel(d[o + 1]) + 0.0722 * channel(d[o + 2]);
    let best = 1;
    for (let o = 0; o < p.length; o += 4) {
      const [x, y] = [lum(p, o), lum(q, o)];
      best = Math.max(best, (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05));
    }
    return best;
  }, [withText, without]);
}

// The page server and the browser of one test file: started before its
// tests, every page's context closed after each test (its timers keep
// running until then), both closed at the end.
export function browserSuite() {
  const suite = { server: null, browser: null, opened: [] };
  before(async () => {
    suite.server = await startServer();
    suite.browser = await launchBrowser();
  });
  afterEach(async () => {
    for (const context of suite.opened.splice(0)) await context.close().catch(() => {});
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  return suite;
}
