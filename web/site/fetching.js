// Fetching what the page loads on demand: a module and every module it imports, read from its
// import lines, before any of them is imported, and what a file that the server would not give
// is. The build reads the first load's modules with the same reader.

// The modules that a module imports, read from its import lines: each "import ... from
// './name.js'" that begins a line, as the page's scripts write them; a module loaded on demand,
// import('./name.js'), is not one of them.
/**
 * @param {string} text a module's source
 * @returns {string[]} the names imported, './name.js', in their order
 */
export function importsOf(text) {
  return [...text.matchAll(/^import\b[^;]*?['"](\.\/[\w.-]+\.js)['"]/gm)].map(([, name]) => name);
}

// Asks the service worker to keep what the page has loaded so far (offline.js), a module the
// console loads once its first menu is shown. It is imported here, not from the modules that call
// this: where it could not be had, as when the network went before it came, a browser may keep
// it as failed for the life of the page, and a view that imported it would fail with it. Only
// the use offline is lost then.
export function keepForOffline() {
  import('./offline.js').then((offline) => offline.keepForOffline(), () => {});
}

// A file that the server would not give.
export class HttpError extends Error {}

/**
 * Fetches the modules named and every module that they import, read from their import lines,
 * before any of them is imported: a browser may keep a module that once failed to load as failed
 * for the life of the page, so a file that cannot be had yet must fail here, where nothing is
 * kept, for the next try to fetch it again. Throws when one cannot be had.
 * @param {string[]} names
 */
export async function fetchModules(names) {
  const seen = new Set();
  const waiting = names.map((name) => new URL(name, location.href).href);
  while (waiting.length > 0) {
    const url = /** @type {string} */ (waiting.pop());
    if (seen.has(url)) {
      continue;
    }
    seen.add(url);
    const response = await fetch(url);
    if (!response.ok) {
      throw new HttpError(`${new URL(url).pathname.slice(1)}: HTTP ${response.status}`);
    }
    for (const name of importsOf(await response.text())) {
      waiting.push(new URL(name, url).href);
    }
  }
}
