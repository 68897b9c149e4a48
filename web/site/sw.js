// The service worker: the site for use offline. Every request goes to the network first, so that
// a changed site is taken at once, and what arrives is kept; with no network, the kept copy
// answers. What the page loaded before the worker was there, at the first visit, the page names
// in a message (see offline.js), and the worker keeps it from the browser's cache, where that
// visit has just put it, so that keeping it costs no second download. Only then does the worker
// take charge of the open pages: a page that has a worker in charge can be reloaded offline.

const CACHE = 'addrtrans';

// The file a request is for, the key of its copy: the same file under any query (a teacher's
// links differ only in theirs) is kept once.
const fileOf = (/** @type {string} */ url) => {
  const file = new URL(url);
  file.search = '';
  file.hash = '';
  return file.href;
};

self.addEventListener('install', () => {
  self.skipWaiting();
});


// Only a page of this site's own may ask, and only for files of this site.
self.addEventListener('message', (event) => {
  const files = event.data?.keep;
  if (!(event.source instanceof Client) || new URL(event.source.url).origin !== self.location.origin ||
    !Array.isArray(files)) {
    return;
  }
  const ownFile = (file) => {
    try {
      return new URL(file, self.location.href).origin === self.location.origin;
    } catch {
      return false;
    }
  };
  const own = files.filter((file) => typeof file === 'string' && ownFile(file));
  event.waitUntil(caches.open(CACHE)
    .then((cache) => cache.addAll([...new Set(own.map(fileOf))].map((file) => new Request(file, { cache: 'force-cache' }))))
    .then(() => self.clients.claim())
    .catch(() => {
      // What could not be kept is fetched again at the next visit, and kept then.
    }));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) {
    return;
  }
  event.respondWith((async () => {
    try {
      const response = await fetch(request, { cache: 'no-cache' });
      if (response.ok) {
        const copy = response.clone();
        event.waitUntil(caches.open(CACHE).then((cache) => cache.put(fileOf(request.url), copy)));
      }
      return response;
    } catch (error) {
      const kept = await caches.match(fileOf(request.url)) ??
        (request.mode === 'navigate' ? await caches.match('./') : undefined);
      if (kept) {
        return kept;
      }
      throw error;
    }
  })());
});
