// The page's three views, the console, the practice questions and the teacher's form that makes a
// set, as tabs: the arrow keys, Home and End move between the tabs, Tab moves on into the view
// shown. The practice view and the form are loaded the first time one of them is opened, and at
// once when the page's address has a query, as a teacher's link does (?seed=1234&count=10); with
// view=worksheet or view=key, the set is shown as a page to print instead. A test's page has no
// form, since the form prints keys and saves answers. What the views need is loaded with them, so
// that the console's load stays small.

import { importsOf } from './imports.js';
import { keepForOffline } from './offline.js';

/** @typedef {{module?: WebAssembly.Module, error?: string}} LoadedProgram */

/**
 * The settings of the page's address, with a message for each value set aside. Without a seed, a
 * new one is drawn and put into the address, so that the set can be shared and comes back on a
 * reload.
 * @param {typeof import('./settings.js').readSettings} readSettings
 */
function settingsOfAddress(readSettings) {
  const url = new URL(location.href);
  const read = readSettings(url.searchParams);
  if (read.settings.seed === null) {
    read.settings.seed = crypto.getRandomValues(new Uint32Array(1))[0] % 100000;
    url.searchParams.set('seed', String(read.settings.seed));
    history.replaceState(null, '', url);
  }
  return read;
}

/**
 * The modules of the views and the settings of the page's address: every module fetched before
 * any is imported (see fetchModules), and after a failure, imported under an address of its own,
 * since a browser may keep a failed import for the life of the page.
 * @param {number} failures the tries that failed so far
 */
async function loadViews(failures) {
  await fetchModules(['./practice.js', './maker.js']);
  /** @type {typeof import('./practice.js')} */
  const practice = await import(failures === 0 ? './practice.js' : `./practice.js?try=${failures + 1}`);
  const { runnerOf } = await import('./report.js');
  const { makeSetPart } = await import('./maker.js');
  const { readSettings } = await import('./settings.js');
  const read = settingsOfAddress(readSettings);
  /** @type {typeof import('./printable.js').showPrintable | null} */
  let showPrintable = null;
  if (read.settings.view) {
    await fetchModules(['./printable.js']);
    ({ showPrintable } = await import('./printable.js'));
  }
  return { startPractice: practice.startPractice, runnerOf, makeSetPart, showPrintable, read };
}

// What the loading says when it fails: a server that answered is not the network that is missing.
function failedLoad(/** @type {unknown} */ e) {
  return e instanceof HttpError ? `The practice questions could not be loaded: ${e.message}. They are tried again ` +
    'when you open the tab next.' : 'Practice needs one visit online: its questions are fetched when this tab is ' +
    'first opened, and work offline from then on. They are tried again when you open the tab next.';
}

/**
 * Sets up the tabs; the practice view behind the second one, the form behind the third, and the
 * printable view in place of them all where the link asks for one.
 * @param {Promise<LoadedProgram>} program the program's module, or why it could not be had
 * @returns {{readonly practice: ReturnType<typeof import('./practice.js').startPractice> | null}}
 */
export function setUpViews(program) {
  const tabs = /** @type {HTMLButtonElement[]} */ ([...document.querySelectorAll('[role="tab"]')]);
  const panel = /** @type {HTMLElement} */ (document.getElementById('practice'));
  const teacher = /** @type {HTMLElement} */ (document.getElementById('teacher'));
  const teacherTab = /** @type {HTMLButtonElement} */ (document.getElementById('tab-teacher'));
  /** @type {ReturnType<typeof import('./practice.js').startPractice> | null} */
  let practice = null;
  /** @type {Promise<void> | null} */
  let loading = null;
  let failures = 0;
  // What the loading says, in both views that wait for it.
  const say = (/** @type {string} */ text) => {
    for (const view of [panel, teacher]) {
      (view.querySelector('[role="status"]') ?? view).textContent = text;
    }
  };

  // Loads the views once; after a failure, again the next time a tab of theirs is opened, the
  // program's module too where that was what failed.
  const loadPractice = () => {
    loading ??= (async () => {
      say('Loading the practice questions…');
      let views;
      try {
        views = await loadViews(failures);
      } catch (e) {
        failures++;
        say(failedLoad(e));
        loading = null;
        return;
      }
      const loaded = await program;
      if (!loaded.module) {
        say(`The practice questions could not be loaded: ${loaded.error}. They are tried again when ` +
          'you open the tab next.');
        program = fetchProgram();
        loading = null;
        return;
      }
      keepForOffline();
      practice = showViews(views, loaded.module, { panel, teacher, teacherTab });
    })();
  };
  const select = (/** @type {HTMLButtonElement} */ tab, focus = true) => {
    showTab(tabs, tab, focus);
    if (tab.getAttribute('aria-controls') !== 'console') {
      loadPractice();
    }
  };
  moveBetween(tabs, select);
  // A test's link shows no way to the form from the start; the settings, once read, decide.
  const query = new URLSearchParams(location.search);
  teacherTab.hidden = query.get('mode') === 'test' && query.has('count');
  if (location.search.length > 1) {
    select(tabs[1], false);
  }
  return {
    get practice() { return practice; },
  };
}

/**
 * The views, once loaded: the form behind its tab (none for a test, whose page has no way to the
 * key), and the practice view, or the printable one where the link asks for it.
 * @param {Awaited<ReturnType<typeof loadViews>>} views
 * @param {WebAssembly.Module} module
 * @param {{panel: HTMLElement, teacher: HTMLElement, teacherTab: HTMLButtonElement}} places
 */
function showViews(views, module, { panel, teacher, teacherTab }) {
  const { settings, messages } = views.read;
  const runner = views.runnerOf(module);
  const test = settings.mode === 'test' && settings.count !== null;
  teacherTab.hidden = test;
  teacher.replaceChildren(...(test ? [] : [views.makeSetPart(runner, settings)]));
  if (views.showPrintable && settings.view) {
    views.showPrintable(panel, runner, settings, settings.view, messages);
    return null;
  }
  return views.startPractice(panel, runner, settings, messages);
}

// Shows the tab's view and hides the others.
function showTab(/** @type {HTMLButtonElement[]} */ tabs, /** @type {HTMLButtonElement} */ tab, focus = true) {
  for (const t of tabs) {
    const selected = t === tab;
    t.setAttribute('aria-selected', String(selected));
    t.tabIndex = selected ? 0 : -1;
    /** @type {HTMLElement} */ (document.getElementById(/** @type {string} */ (t.getAttribute('aria-controls')))).hidden = !selected;
  }
  if (focus) {
    tab.focus();
  }
}

// A click selects a tab; the arrow keys, Home and End move between the tabs shown.
function moveBetween(/** @type {HTMLButtonElement[]} */ tabs, /** @type {(tab: HTMLButtonElement) => void} */ select) {
  for (const tab of tabs) {
    tab.addEventListener('click', () => select(tab));
    tab.addEventListener('keydown', (event) => {
      const shown = tabs.filter((t) => !t.hidden);
      const at = shown.indexOf(tab);
      const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: shown.length - 1 }[event.key];
      if (to !== undefined) {
        event.preventDefault();
        select(shown[(to + shown.length) % shown.length]);
      }
    });
  }
}

// A file that the server would not give.
class HttpError extends Error {}

/**
 * The program's module fetched anew, for a try after the page's first fetch of it failed; compiled
 * from its bytes where the server does not call it application/wasm.
 * @returns {Promise<LoadedProgram>}
 */
async function fetchProgram() {
  try {
    const response = await fetch('addrtrans.wasm', { cache: 'no-store' });
    if (!response.ok) {
      return { error: `addrtrans.wasm: HTTP ${response.status} ${response.statusText}`.trim() };
    }
    return { module: await WebAssembly.compile(await response.arrayBuffer()) };
  } catch (e) {
    return { error: `addrtrans.wasm: ${e instanceof Error ? e.message : e}` };
  }
}

/**
 * Fetches the modules named and every module that they import, read from their import lines,
 * before any of them is imported: a browser may keep a module that once failed to load as failed
 * for the life of the page, so a file that cannot be had yet must fail here, where nothing is
 * kept, for the next try to fetch it again. Throws when one cannot be had.
 * @param {string[]} names
 */
async function fetchModules(names) {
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
