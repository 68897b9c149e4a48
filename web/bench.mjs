// The page's benchmark: what it transfers, and how long headless Chromium takes from the start of
// loading to the first menu, over fresh loads with nothing cached. Targets: under 200 KB
// compressed in all, and under 100 ms to the menu (the median).
//
//   node web/bench.mjs [--loads N]    after cmake --workflow --preset web

import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

import { launchBrowser, serveSite } from './browser.mjs';

const site = process.env.ADDRTRANS_SITE ?? path.resolve(import.meta.dirname, '../build/web/site');
const at = process.argv.indexOf('--loads');
const loads = at > 0 ? Number(process.argv[at + 1]) : 15;

const kb = (bytes) => (bytes / 1000).toFixed(1).padStart(7);
let raw = 0;
let gzip = 0;
let brotli = 0;
console.log(`${'file'.padEnd(16)} ${'bytes'.padStart(8)} ${'gzip -9'.padStart(8)} ${'brotli'.padStart(8)}  (kB)`);
for (const name of fs.readdirSync(site).sort()) {
  const body = fs.readFileSync(path.join(site, name));
  const sizes = [body.length, zlib.gzipSync(body, { level: 9 }).length,
    zlib.brotliCompressSync(body, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length];
  raw += sizes[0];
  gzip += sizes[1];
  brotli += sizes[2];
  console.log(`${name.padEnd(16)} ${sizes.map(kb).join(' ')}`);
}
console.log(`${'all'.padEnd(16)} ${[raw, gzip, brotli].map(kb).join(' ')}`);

const server = await serveSite(site);
const browser = await launchBrowser();
const times = [];
let transferred = 0;
for (let i = 0; i < loads; i++) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  let bytes = 0;
  page.on('response', async (response) => {
    bytes += (await response.buffer().catch(() => Buffer.alloc(0))).length;
  });
  await page.goto(server.url);
  await page.waitForFunction(() => window.addrtrans?.firstMenuAt !== null, { timeout: 10000 });
  times.push(await page.evaluate(() => window.addrtrans.firstMenuAt));
  transferred = bytes;
  await context.close();
}
await browser.close();
server.close();

times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`\n${loads} fresh loads, from navigation to the first menu: median ${median.toFixed(1)} ms, ` +
  `fastest ${times[0].toFixed(1)} ms, slowest ${times[times.length - 1].toFixed(1)} ms`);
console.log(`one load fetched ${kb(transferred).trim()} kB uncompressed (the test server does not compress)`);
const met = gzip < 200000 && median < 100;
console.log(met ? 'both targets met' : 'a target is missed');
process.exitCode = met ? 0 : 2;
