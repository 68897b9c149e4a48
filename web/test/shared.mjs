// What the browser test files share: the site served and a browser of the engine that
// ADDRTRANS_ENGINE names, opened before the file's tests and closed after them; the checks that
// an engine cannot do; axe.

import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';

import { openBrowser, serveSite } from './browser.mjs';

/** @returns {{site: any, browser: any}} filled in before the first test runs */
export function useBrowser() {
  const shared = { site: null, browser: null };
  before(async () => {
    shared.site = await serveSite();
    shared.browser = await openBrowser();
    console.log(`engine: ${shared.browser.engine}, ${await shared.browser.version()}`);
  });
  after(async () => {
    await shared.browser?.close();
    await shared.site?.close();
  });
  return shared;
}

// A server of the test's own, with the options of serveSite, closed when the test ends, however
// it ends: one left open by a test that failed would keep the file running after its last test.
export async function serveOwn(t, ...options) {
  const site = await serveSite(...options);
  t.after(() => site.close());
  return site;
}

// Says that a check is left out in this engine, and why; false when it can be done.
export function cannot(shared, t, check) {
  const why = shared.browser.cannot[check];
  if (why) {
    t.diagnostic(`${shared.browser.engine} cannot: ${why}`);
  }
  return Boolean(why);
}

const axeSource = fs.readFileSync(path.resolve(import.meta.dirname, '../node_modules/axe-core/axe.min.js'), 'utf8');

// What axe finds wrong with the page as it stands, one line a rule.
export async function axeViolations(page) {
  return page.evaluate(async (source) => {
    if (!window.axe) {
      (0, eval)(source);
    }
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }, axeSource);
}
