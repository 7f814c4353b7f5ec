// The page side of the WebView2 transport in headless Chromium: the script
// the Windows shell installs, over a stand-in of window.chrome.webview (the
// one thing this machine has no runtime for). The page's own origin is the
// test server's here; the script is printed by the shell's own code.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

const SECRET = '0123456789abcdef0123456789abcdef';

const PAGES = {
  '/index.html': `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>t</title></head>
<body><a id="out" href="https://example.test/docs" target="_blank">docs</a>
<a id="same" href="/other.html">same</a><a id="file" href="file:///etc/passwd" target="_blank">file</a></body></html>`,
  '/framed.html': `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>t</title></head>
<body><iframe src="/index.html"></iframe></body></html>`,
};

// Before the transport: a stand-in of the web view's object in every document.
const STANDIN = `(() => {
  const webview = new EventTarget();
  window.__sent = [];
  webview.postMessage = (text) => window.__sent.push(text);
  window.chrome = window.chrome || {};
  Object.defineProperty(window.chrome, 'webview', { value: webview });
})();`;

let server;
let origin;
let browser;

test.before(async () => {
  server = http.createServer((req, res) => {
    const page = PAGES[new URL(req.url, 'http://127.0.0.1').pathname];
    res.writeHead(page ? 200 : 404, { 'content-type': 'text/html' });
    res.end(page ?? 'none');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: process.env.QM_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
});

test.after(async () => {
  await browser?.close();
  await new Promise((resolve) => server.close(resolve));
});

async function open(path) {
  const transport = execFileSync(process.env.QM_PRINT_TRANSPORT,
    [origin, 'settings', SECRET, '{"platform":"windows"}'], { encoding: 'utf8' });
  const context = await browser.newContext();
  await context.addInitScript(STANDIN);
  await context.addInitScript(transport);
  const page = await context.newPage();
  await page.goto(origin + path);
  return page;
}

test('the own top document gets the host, which posts through the web view with the secret', async () => {
  const page = await open('/index.html');
  const seen = await page.evaluate(() => {
    const host = window.__qmHost;
    const received = [];
    host.subscribe((text) => received.push(text));
    // A page script that replaces the web view's function later is not used.
    window.chrome.webview.postMessage = () => { throw new Error('replaced'); };
    host.post('{"id":1,"cmd":"get_version","args":{}}');
    window.chrome.webview.dispatchEvent(new MessageEvent('message', { data: '{"kind":"reply","id":1}' }));
    window.chrome.webview.dispatchEvent(new MessageEvent('message', { data: { kind: 'object' } }));
    return { label: host.label, facts: host.facts, frozen: Object.isFrozen(host), sent: window.__sent, received };
  });
  assert.equal(seen.label, 'settings');
  assert.deepEqual(seen.facts, { platform: 'windows' });
  assert.ok(seen.frozen);
  assert.deepEqual(seen.sent, [SECRET + '{"id":1,"cmd":"get_version","args":{}}']);
  assert.deepEqual(seen.received, ['{"kind":"reply","id":1}']);
  await page.context().close();
});

test('links that open a new window go to the opener; others stay with the page', async () => {
  const page = await open('/index.html');
  await page.click('#out');
  await page.click('#file');
  await page.click('#same', { modifiers: ['Control'] });
  const sent = (await page.evaluate(() => window.__sent)).map((text) => JSON.parse(text.slice(SECRET.length)));
  assert.deepEqual(sent.map((m) => [m.cmd, m.args.url]), [
    ['shell:opener.open_url', 'https://example.test/docs'],
    ['shell:opener.open_url', `${origin}/other.html`],
  ]);
  assert.equal(sent[0].id, Number.MAX_SAFE_INTEGER);
  assert.equal(page.context().pages().length, 1);
  await page.context().close();
});

test('frames get no host, and a page that holds a frame cannot post', async () => {
  const page = await open('/framed.html');
  const frame = page.frames().find((f) => f !== page.mainFrame());
  await frame.waitForLoadState();
  assert.equal(await frame.evaluate(() => typeof window.__qmHost), 'undefined');
  const refused = await page.evaluate(() => {
    try { window.__qmHost.post('{"id":2,"cmd":"x"}'); return 'sent'; } catch (e) { return e.message; }
  });
  assert.equal(refused, 'The host takes no calls while the page holds a frame.');
  assert.deepEqual(await page.evaluate(() => window.__sent), []);
  await page.context().close();
});

test('a page of another origin gets no host', async () => {
  const page = await open('/index.html');
  await page.goto(origin.replace('127.0.0.1', 'localhost') + '/index.html');
  assert.equal(await page.evaluate(() => typeof window.__qmHost), 'undefined');
  await page.context().close();
});
