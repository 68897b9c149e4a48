// The site for use offline: the service worker (sw.js) answers from its cache when the network
// cannot, and this module tells it what to keep. What a page keeps is what it has loaded, read
// from the browser's own record of the page's requests, so that no list of the site's files is
// kept by hand: the console's files once it has answered, the practice view's once it has opened.

// Registers the service worker. It is registered once the program has answered, so that it takes
// nothing from the first load.
export function registerWorker() {
  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.register('sw.js').catch(() => {
      // Without it the page works as before, only not offline: nothing to tell the user.
    });
  }
}

// Asks the service worker to keep everything the page has loaded so far: the page itself, every
// file it fetched from its own site, and the icon and the manifest that its links name. The
// worker takes them from the browser's cache, where this visit has just put them, so that keeping
// them costs no second download.
export function keepForOffline() {
  if (!('serviceWorker' in navigator)) {
    return;
  }
  const files = new Set([new URL('./', location.href).href]);
  for (const entry of performance.getEntriesByType('resource')) {
    files.add(entry.name);
  }
  for (const link of document.querySelectorAll('link[rel~="icon"], link[rel="manifest"]')) {
    files.add(/** @type {HTMLLinkElement} */ (link).href);
  }
  const own = [...files].filter((file) => new URL(file).origin === location.origin);
  navigator.serviceWorker.ready
    .then((registration) => registration.active?.postMessage({ keep: own }))
    .catch(() => {
      // As above: only the use offline is lost.
    });
}
