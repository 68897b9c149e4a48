// The page's three views, the console, the practice questions and the teacher's form that makes a
// set, as tabs: the arrow keys, Home and End move between the tabs, Tab moves on into the view
// shown. The practice view and the form are loaded the first time one of them is opened, and at
// once when the page's address has a query, as a teacher's link does (?seed=1234&count=10); with
// view=worksheet or view=key, the set is shown as a page to print instead. A test's page has no
// form, since the form prints keys and saves answers. What the views need is loaded with them, so
// that the console's load stays small.

import { keepForOffline } from './offline.js';

/** @typedef {{module?: WebAssembly.Module, error?: string}} LoadedProgram */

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

  // Loads the view once; after a failure, again the next time the tab is opened.
  function loadPractice() {
    loading ??= (async () => {
      // What the loading says, in both views that wait for it.
      const say = (/** @type {string} */ text) => {
        for (const view of [panel, teacher]) {
          (view.querySelector('[role="status"]') ?? view).textContent = text;
        }
      };
      say('Loading the practice questions…');
      let view;
      let read;
      let showPrintable;
      let runnerOf;
      let makeSetPart;
      try {
        await fetchModules(['./practice.js', './maker.js']);
        // A browser may keep a failed import for the life of the page: a new try asks for the
        // module under an address of its own.
        /** @type {typeof import('./practice.js')} */
        view = await import(failures === 0 ? './practice.js' : `./practice.js?try=${failures + 1}`);
        ({ runnerOf } = await import('./report.js'));
        ({ makeSetPart } = await import('./maker.js'));
        read = view.settingsOfAddress();
        if (read.settings.view) {
          await fetchModules(['./printable.js']);
          ({ showPrintable } = await import('./printable.js'));
        }
      } catch (e) {
        failures++;
        // A server that answered is not the network that is missing.
        say(e instanceof HttpError ? `The practice questions could not be loaded: ${e.message}. They are tried again ` +
          'when you open the tab next.' : 'Practice needs one visit online: its questions are fetched when this tab is ' +
          'first opened, and work offline from then on. They are tried again when you open the tab next.');
        loading = null;
        return;
      }
      const loaded = await program;
      if (!loaded.module) {
        say(`The practice questions could not be loaded: ${loaded.error}. They are tried again when ` +
          'you open the tab next.');
        // The next try fetches the program's module again, not only the scripts.
        program = fetchProgram();
        loading = null;
        return;
      }
      keepForOffline();
      const { settings, messages } = read;
      const runner = runnerOf(loaded.module);
      const test = settings.mode === 'test' && settings.count !== null;
      teacherTab.hidden = test;
      if (test) {
        teacher.replaceChildren();
      } else {
        teacher.replaceChildren(makeSetPart(runner, settings));
      }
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
    if (tab.getAttribute('aria-controls') !== 'console') {
      loadPractice();
    }
  }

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
    for (const [, name] of (await response.text()).matchAll(/^import\b[^;]*?['"](\.\/[\w.-]+\.js)['"]/gm)) {
      waiting.push(new URL(name, url).href);
    }
  }
}
