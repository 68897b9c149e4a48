// The page's two views, the console and the practice questions, as tabs: the arrow keys, Home and
// End move between the tabs, Tab moves on into the view shown. The practice view is loaded the
// first time it is opened, and at once when the page's address names a seed (?seed=1234), as a
// teacher's link does.

const tabs = /** @type {HTMLButtonElement[]} */ ([...document.querySelectorAll('[role="tab"]')]);
const practicePanel = /** @type {HTMLElement} */ (document.getElementById('practice'));

/** @type {Promise<void> | null} */
let practiceLoaded = null;

// The seed of the address, or a new one, which is then put into the address so that the set can
// be shared and comes back on a reload.
function seedOf() {
  const url = new URL(location.href);
  const given = url.searchParams.get('seed');
  if (given !== null && /^\d{1,10}$/.test(given) && Number(given) <= 0xFFFFFFFF) {
    return Number(given);
  }
  const seed = crypto.getRandomValues(new Uint32Array(1))[0] % 100000;
  url.searchParams.set('seed', String(seed));
  history.replaceState(null, '', url);
  return seed;
}

// The practice view's scripts, kept for use offline once the view has been opened. The service
// worker keeps what it answers, but they may have come before it was there, on a first visit by a
// teacher's link: they are put in its cache from the browser's, with no second download.
function keepForOffline() {
  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.ready
      .then(() => caches.open('addrtrans'))
      .then((cache) => cache.addAll(['practice.js', 'questions.js'].map((file) => new Request(file, { cache: 'force-cache' }))))
      .catch(() => {
        // Without them the view works as before, only not offline: nothing to tell the user.
      });
  }
}

function loadPractice() {
  practiceLoaded ??= (async () => {
    try {
      const [{ startPractice }, loaded] = await Promise.all([import('./practice.js'), /** @type {any} */ (window).addrtransModule]);
      if (!loaded.module) {
        throw new Error(loaded.error);
      }
      keepForOffline();
      /** @type {any} */ (window).addrtrans.practice = startPractice(practicePanel, loaded.module, seedOf());
    } catch (e) {
      const status = practicePanel.querySelector('[role="status"]') ?? practicePanel;
      status.textContent = `The practice questions could not be loaded: ${e instanceof Error ? e.message : e}. ` +
        'Reload the page to try again.';
    }
  })();
  return practiceLoaded;
}

/** @param {HTMLButtonElement} tab */
function select(tab, focus = true) {
  for (const t of tabs) {
    const selected = t === tab;
    t.setAttribute('aria-selected', String(selected));
    t.tabIndex = selected ? 0 : -1;
    /** @type {HTMLElement} */ (document.getElementById(/** @type {string} */ (t.getAttribute('aria-controls')))).hidden = !selected;
  }
  if (focus) {
    tab.focus();
  }
  if (tab.getAttribute('aria-controls') === 'practice') {
    loadPractice();
  }
}

for (const tab of tabs) {
  tab.addEventListener('click', () => select(tab));
  tab.addEventListener('keydown', (event) => {
    const at = tabs.indexOf(tab);
    const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[event.key];
    if (to !== undefined) {
      event.preventDefault();
      select(tabs[(to + tabs.length) % tabs.length]);
    }
  });
}

if (new URL(location.href).searchParams.has('seed')) {
  select(tabs[1], false);
}

export { loadPractice };
