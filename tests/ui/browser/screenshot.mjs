// Takes screenshots of the viewer with the fixture match, for a person to look at:
//   node tests/ui/browser/screenshot.mjs OUT_DIR
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, openPage, settle } from './harness.mjs';

const out = process.argv[2] ?? '.';
mkdirSync(out, { recursive: true });
const server = await startServer();
const browser = await launchBrowser();
try {
  const { page, errors } = await openPage(browser, server.origin, {});
  await page.waitForSelector('.board');
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(out, 'viewer-decklist.png') });
  await page.click('.panel.local [data-tab="graveyard"]');
  await page.click('.panel.opponent [data-tab="hand"]');
  await page.hover('.panel.local [data-card-key="molten_titan_std"]');
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(out, 'viewer-zones-hover.png') });
  await page.click('.panel.local [data-tab="created"]');
  await page.hover('.panel.opponent [data-card-key="morgath_std"]').catch(() => {});
  await page.click('.panel.opponent [data-tab="decklist"]');
  await page.hover('.panel.opponent [data-card-key="morgath_std"]');
  await settle(page);
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(out, 'viewer-created-hover.png') });
  if (errors.length) console.error(errors);
} finally {
  await browser.close();
  await server.close();
}
