// The views behind the tabs, loaded the first time one of them is opened: the settings of the
// page's address, the views' modules and style, and the views shown, the form behind its tab and
// the practice view or the printable one. Loaded on demand, so that the console's load holds none
// of it.

import { HttpError, fetchModules, keepForOffline } from './fetching.js';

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
export async function loadViews(failures) {
  await fetchModules(['./practice.js', './maker.js']);
  await loadStyle(failures === 0 ? 'views.css' : `views.css?try=${failures + 1}`);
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

// The views' stylesheet, added to the page; it fails as a module that cannot be had does.
function loadStyle(/** @type {string} */ href) {
  const link = /** @type {HTMLLinkElement} */ (document.createElement('link'));
  link.rel = 'stylesheet';
  link.href = href;
  const loaded = new Promise((resolve, reject) => {
    link.addEventListener('load', resolve);
    link.addEventListener('error', () => {
      link.remove();
      reject(new HttpError(`${href.replace(/\?.*$/, '')}: it could not be loaded`));
    });
  });
  document.head.append(link);
  return loaded;
}

/**
 * The views, once loaded: the form behind its tab (none for a test, whose page has no way to the
 * key), and the practice view, or the printable one where the link asks for it.
 * @param {Awaited<ReturnType<typeof loadViews>>} views
 * @param {WebAssembly.Module} module
 * @param {{panel: HTMLElement, teacher: HTMLElement, teacherTab: HTMLButtonElement}} places
 */
export function showViews(views, module, { panel, teacher, teacherTab }) {
  keepForOffline();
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

/**
 * The program's module fetched anew, for a try after the page's first fetch of it failed; compiled
 * from its bytes where the server does not call it application/wasm.
 * @returns {Promise<LoadedProgram>}
 */
export async function fetchProgram() {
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

