// The page's three views, the console, the practice questions and the teacher's form that makes a
// set, as tabs: the arrow keys, Home and End move between the tabs, Tab moves on into the view
// shown. The practice view and the form are loaded the first time one of them is opened, and at
// once when the page's address has a query, as a teacher's link does (?seed=1234&count=10); with
// view=worksheet or view=key, the set is shown as a page to print instead. A test's page has no
// form, since the form prints keys and saves answers. What the views need is loaded with them, so
// that the console's load stays small.

import { HttpError, fetchModules } from './fetching.js';

/** @typedef {{module?: WebAssembly.Module, error?: string}} LoadedProgram */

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
  const say = (/** @type {string} */ text) => sayInViews([panel, teacher], text);

  // Loads the views once; after a failure, again the next time a tab of theirs is opened, the
  // program's module too where that was what failed.
  const loadPractice = () => {
    loading ??= (async () => {
      say('Loading the practice questions…');
      let loader;
      let views;
      try {
        await fetchModules(['./loader.js']);
        /** @type {typeof import('./loader.js')} */
        loader = await import(failures === 0 ? './loader.js' : `./loader.js?try=${failures + 1}`);
        views = await loader.loadViews(failures);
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
        program = loader.fetchProgram();
        loading = null;
        return;
      }
      practice = loader.showViews(views, loaded.module, { panel, teacher, teacherTab });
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

// What the loading says, in both views that wait for it.
function sayInViews(/** @type {HTMLElement[]} */ views, /** @type {string} */ text) {
  for (const view of views) {
    (view.querySelector('[role="status"]') ?? view).textContent = text;
  }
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

