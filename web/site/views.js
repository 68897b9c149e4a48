// The page's two views, the console and the practice questions, as tabs: the arrow keys, Home and
// End move between the tabs, Tab moves on into the view shown. The practice view is loaded the
// first time it is opened, and at once when the page's address has a query, as a teacher's link
// does (?seed=1234&count=10); with view=worksheet or view=key, the set is shown as a page to print
// instead. What the practice view needs is loaded with it, so that the console's load stays small.

import { keepForOffline } from './offline.js';

/** @typedef {{module?: WebAssembly.Module, error?: string}} LoadedProgram */

/**
 * Sets up the tabs, and the practice view behind the second one.
 * @param {Promise<LoadedProgram>} program the program's module, or why it could not be had
 * @returns {{readonly practice: ReturnType<typeof import('./practice.js').startPractice> | null}}
 */
export function setUpViews(program) {
  const tabs = /** @type {HTMLButtonElement[]} */ ([...document.querySelectorAll('[role="tab"]')]);
  const panel = /** @type {HTMLElement} */ (document.getElementById('practice'));
  /** @type {ReturnType<typeof import('./practice.js').startPractice> | null} */
  let practice = null;
  /** @type {Promise<void> | null} */
  let loading = null;
  let failures = 0;

  // Loads the view once; after a failure, again the next time the tab is opened.
  function loadPractice() {
    loading ??= (async () => {
      const status = panel.querySelector('[role="status"]') ?? panel;
      status.textContent = 'Loading the practice questions…';
      let view;
      let read;
      let showPrintable;
      let runnerOf;
      try {
        // A browser may keep a failed import for the life of the page: a new try asks for the
        // module under an address of its own.
        /** @type {typeof import('./practice.js')} */
        view = await import(failures === 0 ? './practice.js' : `./practice.js?try=${failures + 1}`);
        ({ runnerOf } = await import('./report.js'));
        read = view.settingsOfAddress();
        if (read.settings.view) {
          ({ showPrintable } = await import('./printable.js'));
        }
      } catch {
        failures++;
        status.textContent = 'Practice needs one visit online: its questions are fetched when this tab is first ' +
          'opened, and work offline from then on. They are tried again when you open the tab next.';
        loading = null;
        return;
      }
      const loaded = await program;
      if (!loaded.module) {
        status.textContent = `The practice questions could not be loaded: ${loaded.error}. They are tried again when ` +
          'you open the tab next.';
        loading = null;
        return;
      }
      keepForOffline();
      const { settings, messages } = read;
      const runner = runnerOf(loaded.module);
      if (showPrintable && settings.view) {
        showPrintable(panel, runner, settings, settings.view, messages);
      } else {
        practice = view.startPractice(panel, runner, settings, messages);
      }
    })();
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

  if (location.search.length > 1) {
    select(tabs[1], false);
  }
  return {
    get practice() { return practice; },
  };
}
