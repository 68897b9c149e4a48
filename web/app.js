// The page: the console (a transcript and a line to type in), the keys and buttons that act on
// it, and the program, run again on request. The console behaves as a Unix terminal in canonical
// mode: lines typed or pasted are echoed and kept until the program reads them, Ctrl-D hands over
// a half-typed line and on an empty line ends the input, Ctrl-C ends the program.

import { LineDiscipline, Transcript } from './console.js';
import './views.js';
import { runProgram } from './wasi.js';

/** @param {string} id */
const element = (id) => /** @type {HTMLElement} */ (document.getElementById(id));
const screen = element('screen');
const tail = element('tail');
const input = /** @type {HTMLInputElement} */ (element('input'));
const stop = /** @type {HTMLButtonElement} */ (element('stop'));
const eof = /** @type {HTMLButtonElement} */ (element('eof'));
const save = /** @type {HTMLButtonElement} */ (element('save'));
const restart = /** @type {HTMLButtonElement} */ (element('restart'));
const status = element('status');

/**
 * @type {{state: 'loading' | 'running' | 'ended' | 'failed', status: number | null,
 *   firstMenuAt: number | null, idleSince: number | null}}
 */
const page = { state: 'loading', status: null, firstMenuAt: null, idleSince: null };

const transcript = new Transcript(element('log'), tail, element('current'));
const discipline = new LineDiscipline((text) => transcript.add(text));

// Puts what is waiting into the page, keeps the end of the transcript and the input in view, and
// names the input after the prompt it answers. The moment the first whole menu is on the page is
// kept for the page's benchmark.
function draw() {
  if (!transcript.draw()) {
    return;
  }
  screen.scrollTop = screen.scrollHeight;
  input.setAttribute('aria-label', transcript.prompt().trim() || 'Answer');
  if (page.firstMenuAt === null && transcript.prompt() === 'Enter choice: ') {
    page.firstMenuAt = performance.now();
    registerWorker();
  }
}

// While the program runs through a long paste it gives the browser its turn every few
// milliseconds; the page is drawn at most once a frame then. When it waits for input, or has
// ended, at once.
let frame = 0;
function drawSoon() {
  frame ||= requestAnimationFrame(() => {
    frame = 0;
    draw();
  });
}

// The service worker keeps the site for use offline (see sw.js). It is registered once the
// program has answered, so that it takes nothing from the first load.
function registerWorker() {
  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.register('sw.js').catch(() => {
      // Without it the page works as before, only not offline: nothing to tell the user.
    });
  }
}

// ---- Keys and buttons ----

const running = () => page.state === 'loading' || page.state === 'running';

// Takes the line from the input for the program, once. A key after the program has ended does
// nothing: the input is disabled then, and a button that acts is not shown.
function takeLine() {
  const line = input.value;
  input.value = '';
  return line;
}

function enter() {
  discipline.enter([takeLine()]);
  draw();
}

function endOfInput() {
  discipline.endOfInput(takeLine());
  draw();
}

function interrupt() {
  discipline.interrupt(takeLine());
  draw();
}

// The input stands in no form: a browser's form filler would lay the page out for it as it
// loads. Enter, and a phone keyboard's Send, are taken here.
input.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && !event.isComposing && !event.ctrlKey && !event.altKey && !event.metaKey) {
    event.preventDefault();
    if (running()) {
      enter();
    }
    return;
  }
  if (!event.ctrlKey || event.altKey || event.metaKey || event.shiftKey || event.isComposing || !running()) {
    return;
  }
  const key = event.key.toLowerCase();
  if (key === 'd') {
    event.preventDefault();
    endOfInput();
  } else if (key === 'c') {
    // With text selected, Ctrl-C copies it, as in any browser terminal.
    if (input.selectionStart !== input.selectionEnd || String(window.getSelection() ?? '') !== '') {
      return;
    }
    event.preventDefault();
    interrupt();
  } else if (key === 'u') {
    event.preventDefault();
    input.value = '';
  }
});

// A paste of several lines hands over each whole line, as if typed, and leaves the last,
// unfinished one in the input.
input.addEventListener('paste', (event) => {
  const text = event.clipboardData?.getData('text/plain') ?? '';
  if (!/[\r\n]/.test(text) || !running()) {
    return;
  }
  event.preventDefault();
  const before = input.value.slice(0, input.selectionStart ?? input.value.length);
  const after = input.value.slice(input.selectionEnd ?? input.value.length);
  const lines = (before + text).split(/\r\n|\r|\n/);
  const last = /** @type {string} */ (lines.pop());
  discipline.enter(lines);
  input.value = last + after;
  input.setSelectionRange(last.length, last.length);
  draw();
});

// The buttons for keyboards without Ctrl; the focus goes back to the input, so that a phone's
// keyboard stays open.
stop.addEventListener('click', () => {
  if (running()) {
    interrupt();
    input.focus();
  }
});
eof.addEventListener('click', () => {
  if (running()) {
    endOfInput();
    input.focus();
  }
});

// The transcript as a text file, as it stands, with the line being typed.
save.addEventListener('click', () => {
  draw();
  const blob = new Blob([transcript.text() + input.value], { type: 'text/plain;charset=utf-8' });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = 'addrtrans-transcript.txt';
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 0);
});

// The input stays in view above a phone's keyboard.
input.addEventListener('focus', () => {
  setTimeout(() => input.scrollIntoView({ block: 'nearest' }), 300);
});

// ---- The program ----

const decoder = new TextDecoder();
const io = {
  read: (/** @type {number} */ n) => discipline.read(n),
  wait: () => discipline.wait(),
  interrupted: () => discipline.stopped,
  write: (/** @type {number} */ fd, /** @type {Uint8Array} */ bytes) => {
    transcript.add(decoder.decode(bytes, { stream: true }));
  },
  pause: (/** @type {boolean} */ idle) => {
    if (idle) {
      draw();
      page.idleSince = performance.now();
    } else {
      page.idleSince = null;
      drawSoon();
    }
  },
};

/** @param {boolean} on */
function accepting(on) {
  input.disabled = !on;
  stop.disabled = !on;
  eof.disabled = !on;
  restart.hidden = on;
}

/** @param {WebAssembly.Module} module */
async function session(module) {
  page.state = 'running';
  page.status = null;
  status.textContent = 'addrtrans is running.';
  let ending;
  try {
    page.status = await runProgram(module, io);
    ending = discipline.stopped ? `was stopped by Ctrl-C (status ${page.status})` : `ended with status ${page.status}`;
  } catch (e) {
    page.status = null;
    ending = `stopped on a fault inside the program: ${e instanceof Error ? e.message : e}`;
  }
  // A half-typed line stays on the screen, as on a terminal.
  transcript.add(takeLine());
  draw();
  page.state = 'ended';
  accepting(false);
  status.textContent = `addrtrans ${ending}.`;
  restart.focus();
}

restart.addEventListener('click', () => {
  transcript.clear();
  discipline.reset();
  input.setAttribute('aria-label', 'Answer');
  accepting(true);
  input.focus();
  session(/** @type {WebAssembly.Module} */ (loaded.module));
});

// What scripts and tests may ask of the page.
Object.defineProperty(window, 'addrtrans', {
  value: {
    get state() { return page.state; },
    get status() { return page.status; },
    get firstMenuAt() { return page.firstMenuAt; },
    // When the program last began to wait for input with everything it wrote drawn; null while
    // it works.
    get idleSince() { return page.idleSince; },
    transcript: () => transcript.text(),
    // The lines of the console as they stand, with the line being typed, without trailing blanks
    // and empty lines at the end.
    lines() {
      draw();
      const lines = (transcript.text() + input.value).split('\n').map((line) => line.trimEnd());
      while (lines.length > 0 && lines[lines.length - 1] === '') {
        lines.pop();
      }
      return lines;
    },
  },
});

// Keys may be typed ahead while the program loads.
accepting(true);
if (document.activeElement === document.body) {
  input.focus();
}
/** @type {{module?: WebAssembly.Module, error?: string}} */
const loaded = await /** @type {any} */ (window).addrtransModule;
if (loaded.module) {
  session(loaded.module);
} else {
  page.state = 'failed';
  accepting(false);
  restart.hidden = true;
  status.textContent = `The program could not be loaded: ${loaded.error}. Reload the page to try again.`;
}
