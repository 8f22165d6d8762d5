// The web package in real browsers, headless: the system's Chromium (driven
// by playwright-core) and Firefox ESR (by puppeteer-core over WebDriver
// BiDi); no browser is downloaded. Serves the package, the demo, this
// folder's test page and the native session renders from one local server,
// then checks:
//   - offline renders of every session, both modules, in both browsers, bit
//     for bit against the native portable kernel;
//   - a real-time AudioContext running with the node processing (Chromium;
//     headless Firefox without a sound device does not start one);
//   - the demo page driven like a user in Chromium (drop a file, play, move
//     knobs, render, download), the download bit for bit against
//     quenvale-render with the same settings and seeds.
// Environment: QUENVALE_WEB_ROOT (the build's web folder: package/, demo/),
// QUENVALE_WEB_SESSIONS, QUENVALE_RENDER (quenvale-render), and optionally
// QUENVALE_CHROMIUM and QUENVALE_FIREFOX (else chromium and firefox-esr
// from PATH).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { staticFiles } from './static-files.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const webRoot = required('QUENVALE_WEB_ROOT');
const sessionDir = required('QUENVALE_WEB_SESSIONS');
const renderer = required('QUENVALE_RENDER');
const table = JSON.parse(readFileSync(join(here, '..', 'sessions.json')));
const manifest = JSON.parse(readFileSync(join(sessionDir, 'manifest.json')));
const failures = [];

function required(name) {
  if (!process.env[name]) {
    console.error(`run.mjs: ${name} is not set`);
    process.exit(2);
  }
  return process.env[name];
}

function onPath(program) {
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    if (existsSync(join(folder, program))) {
      return join(folder, program);
    }
  }
  throw new Error(`${program} is not on PATH`);
}

function expect(condition, what) {
  console.log(`${condition ? 'ok' : 'FAILED'}: ${what}`);
  if (!condition) {
    failures.push(what);
  }
}

// ---- browsers

const browserFlags = [
  // This machine's network is closed: no background connections.
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', '--disable-gpu', '--disable-quic',
];

async function launchChromium() {
  const { chromium } = await import('playwright-core');
  const browser = await chromium.launch({
    executablePath: process.env.QUENVALE_CHROMIUM ?? onPath('chromium'),
    args: browserFlags,
  });
  const context = await browser.newContext({ acceptDownloads: true });
  return { browser, newPage: () => context.newPage(), close: () => browser.close() };
}

async function launchFirefox() {
  const { default: puppeteer } = await import('puppeteer-core');
  const profile = mkdtempSync(join(tmpdir(), 'quenvale-firefox-'));
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: process.env.QUENVALE_FIREFOX ?? onPath('firefox-esr'),
    headless: true,
    userDataDir: profile,
    extraPrefsFirefox: { 'media.autoplay.default': 0 },
  });
  return {
    browser,
    newPage: () => browser.newPage(),
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// ---- the checks

async function offlineRenders(label, session, origin) {
  const page = await session.newPage();
  await page.goto(`${origin}/tests/offline.html`);
  await page.waitForFunction(() => window.pageReady === true);
  const rows = [];
  for (const simd of [false, true]) {
    for (const s of table.sessions) {
      const { frames } = manifest.sessions.find((m) => m.name === s.name);
      const result = await page.evaluate((args) => window.renderSession(...args), [s, frames, simd]);
      rows.push({ module: simd ? 'SIMD128' : 'scalar', session: s.name, ...result });
      expect(result.differing === 0,
        `${label}, ${simd ? 'SIMD128' : 'scalar'} module, ${s.name}: ${result.differing} of ${result.samples} samples differ`);
    }
  }
  // Twelve renders, two modules: each compiled once for the page.
  const fetched = await page.evaluate(() =>
    performance.getEntriesByType('resource').filter((e) => e.name.endsWith('.wasm')).map((e) => e.name));
  expect(fetched.length === 2, `${label} fetched each module once for ${rows.length} renders (${fetched.length} fetches)`);
  expect(rows.every((r) => r.simdSupported), `${label} validates SIMD128, so 'auto' picks that module`);
  await page.close();
  return rows;
}

async function realtimeRuns(session, origin) {
  const page = await session.newPage();
  await page.goto(`${origin}/tests/offline.html`);
  await page.waitForFunction(() => window.pageReady === true);
  // Started from a click, as a page must start audio.
  await page.evaluate(() => {
    window.realtime = new Promise((resolve) => {
      document.body.addEventListener('click', () => resolve(window.realtimeCheck(1.5)), { once: true });
    });
  });
  await page.click('body');
  const result = await page.evaluate(() => window.realtime);
  await page.close();
  expect(result.state === 'running' && result.advanced > 1 && result.peak > 1e-4,
    `Chromium real-time context: ${result.state}, clock advanced ${result.advanced.toFixed(2)} s, reverb output peak ${result.peak.toFixed(4)}`);
}

function wavSamples(path) {
  const bytes = readFileSync(path);
  let format = null;
  for (let offset = 12; offset + 8 <= bytes.length; ) {
    const id = bytes.toString('latin1', offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    if (id === 'fmt ') {
      format = { tag: bytes.readUInt16LE(offset + 8), channels: bytes.readUInt16LE(offset + 10),
        rate: bytes.readUInt32LE(offset + 12), bits: bytes.readUInt16LE(offset + 22) };
    } else if (id === 'data') {
      const data = bytes.subarray(offset + 8, offset + 8 + size);
      return { format, words: new Uint32Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length)) };
    }
    offset += 8 + size + (size % 2);
  }
  throw new Error(`${path}: no data chunk`);
}

async function demoLikeAUser(session, origin, work) {
  execFileSync(renderer, ['--demo', join(work, 'demo.wav'), '--quiet']);
  execFileSync('sox', [join(work, 'demo.wav'), join(work, 'input.wav'), 'trim', '0', '3']);
  const page = await session.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(`${origin}/demo/`);
  await page.waitForSelector('body[data-ready="true"]');
  expect((await page.locator('.knob input[type="text"]').first().inputValue()) === '0.500000',
    'the demo shows the knobs as the product does ("0.500000")');

  // Drop the file on the drop zone.
  const wav = readFileSync(join(work, 'input.wav')).toString('base64');
  await page.evaluate((base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'input.wav', { type: 'audio/wav' }));
    document.getElementById('drop-zone').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, wav);
  await page.waitForSelector('#play:not([disabled])');
  expect((await page.textContent('#file-details')).includes('48000 Hz'), 'the dropped file is decoded at its own rate');

  await page.click('#play');
  await page.waitForSelector('#play[data-state="running"]');
  await page.locator('#knob-regen').fill('0.75');
  await page.locator('.knob[data-symbol="dry_wet"] input[type="text"]').fill('0.3');
  await page.locator('.knob[data-symbol="dry_wet"] input[type="text"]').press('Enter');
  await page.waitForTimeout(700);
  const meter = await page.evaluate(() => parseFloat(document.getElementById('meter-left').style.width));
  expect(meter > 0, `the demo plays in real time: the level meter shows ${meter.toFixed(0)} %`);
  const shown = await page.locator('.knob[data-symbol="dry_wet"] input[type="text"]').inputValue();
  expect(shown === '0.300000', `a typed value shows as the product shows it ("${shown}")`);
  await page.click('#play');

  await page.check('#fixed-seeds');
  await page.locator('#tail').fill('2');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#render')]);
  const downloaded = join(work, download.suggestedFilename());
  await download.saveAs(downloaded);
  await page.close();
  expect(problems.length === 0, `no script error in the demo${problems.length ? `: ${problems.join('; ')}` : ''}`);

  // The same settings through quenvale-render: dry/wet is the value the
  // product reads "0.3" as (the package's parse, tested against native).
  const { loadDisplayTextFromFile } = await import(pathToFileURL(join(here, 'display-text-node.mjs')));
  const texts = await loadDisplayTextFromFile(join(webRoot, 'package'));
  const dryWet = texts.parseDisplayText('0.3');
  execFileSync(renderer, [join(work, 'input.wav'), join(work, 'native.wav'), '--regen', '0.75',
    '--mix', String(dryWet), '--tail', '2', '--format', 'float', '--quiet']);
  const web = wavSamples(downloaded);
  const native = wavSamples(join(work, 'native.wav'));
  let differing = Math.abs(web.words.length - native.words.length);
  for (let i = 0; i < Math.min(web.words.length, native.words.length); i += 1) {
    differing += web.words[i] === native.words[i] ? 0 : 1;
  }
  expect(web.format.tag === 3 && web.format.channels === 2 && web.format.rate === 48000,
    'the download is a stereo 48 kHz float WAV');
  expect(differing === 0,
    `the demo's download (${web.words.length / 2} frames) against quenvale-render: ${differing} samples differ`);
  return { frames: web.words.length / 2, differing };
}

// What the page says when the browser cannot do something: a file it cannot
// decode, and no AudioWorklet at all.
async function demoSaysWhatItCannotDo(session, origin) {
  const page = await session.newPage();
  await page.goto(`${origin}/demo/`);
  await page.waitForSelector('body[data-ready="true"]');
  await page.setInputFiles('#file-input', { name: 'notes.wav', mimeType: 'audio/wav', buffer: Buffer.from('not audio') });
  const undecodable = await page.locator('.notice.error').first().textContent();
  expect(/cannot decode "notes\.wav"/.test(undecodable), `a file the browser cannot decode: "${undecodable}"`);
  await page.close();

  const bare = await session.newPage();
  await bare.addInitScript(() => {
    delete window.AudioWorkletNode;
  });
  await bare.goto(`${origin}/demo/`);
  const missing = await bare.locator('.notice.error').first().textContent();
  const disabled = await bare.locator('#file-input').isDisabled();
  expect(/no AudioWorklet/.test(missing) && disabled, `a browser without AudioWorklet: "${missing}"`);
  await bare.close();
}

function printTable(title, rows) {
  console.log(`\n${title}`);
  console.log('| module | session | samples | differing |');
  console.log('| --- | --- | --- | --- |');
  for (const r of rows) {
    console.log(`| ${r.module} | ${r.session} | ${r.samples} | ${r.differing} |`);
  }
}

const server = createServer(
  staticFiles({
    '/package/': join(webRoot, 'package'),
    '/demo/': join(webRoot, 'demo'),
    '/tests/': here,
    '/sessions/': sessionDir,
  }),
);
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;
const work = mkdtempSync(join(tmpdir(), 'quenvale-web-'));
try {
  const chromium = await launchChromium();
  const chromiumRows = await offlineRenders('Chromium', chromium, origin);
  await realtimeRuns(chromium, origin);
  await demoLikeAUser(chromium, origin, work);
  await demoSaysWhatItCannotDo(chromium, origin);
  console.log(`Chromium: ${chromium.browser.version()}`);
  await chromium.close();

  const firefox = await launchFirefox();
  const firefoxRows = await offlineRenders('Firefox', firefox, origin);
  console.log(`Firefox: ${await firefox.browser.version()}`);
  await firefox.close();

  printTable('Chromium, offline renders against the native portable kernel', chromiumRows);
  printTable('Firefox, offline renders against the native portable kernel', firefoxRows);
} catch (error) {
  failures.push(error.stack ?? String(error));
  console.error(error);
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}
console.log(`\nbrowser tests: ${failures.length === 0 ? 'all passed' : `${failures.length} failed`}`);
process.exit(failures.length === 0 ? 0 : 1);
