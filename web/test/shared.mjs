// What the browser test files share: the site served and a browser of the engine that
// ADDRTRANS_ENGINE names, opened before the file's tests and closed after them.

import { after, before } from 'node:test';

import { openBrowser, serveSite } from '../browser.mjs';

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
