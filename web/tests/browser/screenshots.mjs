// Screenshots of the demo page for the documentation, with a file loaded:
// docs/web-demo-desktop.png (1280 wide) and docs/web-demo-phone.png (390
// wide). Environment as for run.mjs (QUENVALE_WEB_ROOT, QUENVALE_RENDER);
// the first argument is the folder to write to.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { staticFiles } from './static-files.mjs';

const out = process.argv[2];
const work = mkdtempSync(join(tmpdir(), 'quenvale-shots-'));
execFileSync(process.env.QUENVALE_RENDER, ['--demo', join(work, 'demo.wav'), '--quiet']);
execFileSync('sox', [join(work, 'demo.wav'), join(work, 'quenvale-demo.wav'), 'trim', '0', '8']);
const server = createServer(staticFiles({ '/demo/': join(process.env.QUENVALE_WEB_ROOT, 'demo'),
  '/package/': join(process.env.QUENVALE_WEB_ROOT, 'package') }));
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const browser = await chromium.launch({
  executablePath: process.env.QUENVALE_CHROMIUM ?? 'chromium',
  args: ['--disable-background-networking', '--disable-component-update', '--no-first-run'],
});
for (const [name, viewport, scale] of [['desktop', { width: 1280, height: 860 }, 1], ['phone', { width: 390, height: 844 }, 2]]) {
  const page = await browser.newPage({ viewport, deviceScaleFactor: scale });
  await page.goto(`http://127.0.0.1:${server.address().port}/demo/`);
  await page.waitForSelector('body[data-ready="true"]');
  await page.setInputFiles('#file-input', join(work, 'quenvale-demo.wav'));
  await page.waitForSelector('#play:not([disabled])');
  await page.locator('#knob-regen').fill('0.72');
  await page.locator('#knob-dry_wet').fill('0.35');
  await page.screenshot({ path: join(out, `web-demo-${name}.png`), fullPage: true });
  await page.close();
}
await browser.close();
server.close();
rmSync(work, { recursive: true, force: true });
