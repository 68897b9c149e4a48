// The service worker: the site for use offline. Every request goes to the network first, so that
// a changed site is taken at once, and what arrives is kept; with no network, the kept copy
// answers. The files are kept at the first visit, so that the page runs offline from then on;
// they are taken from the browser's cache, where that visit has just put them, so that keeping
// them costs no second download.

const CACHE = 'addrtrans';
// The practice view's scripts are not among them: they are fetched when the view is first
// opened, and kept then (see views.js).
const FILES = ['./', 'app.js', 'console.js', 'wasi.js', 'views.js', 'addrtrans.wasm', 'icon.svg',
  'manifest.webmanifest'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES.map((file) => new Request(file, { cache: 'force-cache' })))).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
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
        event.waitUntil(caches.open(CACHE).then((cache) => cache.put(request, copy)));
      }
      return response;
    } catch (error) {
      const kept = await caches.match(request, { ignoreSearch: true }) ??
        (request.mode === 'navigate' ? await caches.match('./') : undefined);
      if (kept) {
        return kept;
      }
      throw error;
    }
  })());
});
