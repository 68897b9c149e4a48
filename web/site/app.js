// The page: the console (a transcript and a line to type in), the keys and buttons that act on
// it, and the program, run again on request. The console behaves as a Unix terminal in canonical
// mode: lines typed or pasted are echoed and kept until the program reads them, Ctrl-D hands over
// a half-typed line and on an empty line ends the input, Ctrl-C ends the program.

import { LineDiscipline, Transcript } from './console.js';
import { setUpViews } from './views.js';
import { runProgram } from './wasi.js';

// The program's module, fetched and compiled by the page's inline script while the scripts load:
// one of the page's two globals, read here only; the other, window.addrtrans below, is a view of
// the page's state for its tests and its benchmark, which no module reads.
/** @type {Promise<import('./views.js').LoadedProgram>} */
const program = /** @type {any} */ (window).addrtransModule;
const views = setUpViews(program);

/** @param {string} id */
const element = (id) => /** @type {HTMLElement} */ (document.getElementById(id));
const screen = element('screen');
const tail = element('tail');

// The input, on the line of the last prompt, is made here rather than written in the page: a
// field in the markup is looked over by Chromium's form filler as soon as the markup is read, and
// that holds the first menu back. Until the page takes keys, it is disabled.
const input = document.createElement('input');
for (const [name, value] of Object.entries({ id: 'input', type: 'text', 'aria-label': 'Answer', autocomplete: 'off',
  autocapitalize: 'off', autocorrect: 'off', spellcheck: 'false', enterkeyhint: 'send', inputmode: 'text', disabled: '' })) {
  input.setAttribute(name, value);
}
element('current').append(input);
const interruptButton = /** @type {HTMLButtonElement} */ (element('interrupt'));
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

// Puts what is waiting into the page, keeps the end of the transcript and the input in view unless
// the reader has scrolled back (the status line says that new output is below, as a terminal's
// does), and names the input after the prompt it answers. Until the first menu is there, the
// input is given the focus with what is drawn, so that the page is laid out once for both. The
// moment the first whole menu is on the page is kept for the page's benchmark.
function draw() {
  if (!transcript.draw()) {
    return;
  }
  if (page.firstMenuAt === null) {
    focusInput();
  }
  if (followEnd) {
    screen.scrollTop = screen.scrollHeight;
  } else {
    sayScrolledBack(true);
  }
  input.setAttribute('aria-label', transcript.prompt().trim() || 'Answer');
  if (page.firstMenuAt === null && transcript.prompt() === 'Enter choice: ') {
    page.firstMenuAt = performance.now();
    loadTheRest();
  }
}

// The focus goes to the input while the reader has put it nowhere else.
function focusInput() {
  if (document.activeElement === document.body) {
    input.focus();
  }
}

// What the first menu does not need is loaded once it is on the page, so that it does not wait
// for it: saving the transcript, and the site kept for use offline, which is told to keep it too.
function loadTheRest() {
  Promise.all([import('./download.js'), import('./offline.js')]).then(([, offline]) => {
    offline.registerWorker();
    offline.keepForOffline();
  }, () => {
    // Without them the console works on; the save button says what it lacks when pressed.
  });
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
  followEnd = true;  // a line handed over is followed, as a terminal does on a key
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
  // The text up to its last line break goes over whole, its line ends made line feeds, as a
  // terminal makes CR and CR LF; it is not cut into lines, which for millions of them would hold
  // the page. The rest stays in the input.
  const end = Math.max(text.lastIndexOf('\n'), text.lastIndexOf('\r'));
  const whole = before + text.slice(0, end + 1);
  discipline.enterText(whole.includes('\r') ? whole.replace(/\r\n?/g, '\n') : whole);
  const last = text.slice(end + 1);
  input.value = last + after;
  input.setSelectionRange(last.length, last.length);
  draw();
});

// The buttons for keyboards without Ctrl; the focus goes back to the input, so that a phone's
// keyboard stays open.
interruptButton.addEventListener('click', () => {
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
  const text = transcript.text() + input.value;
  import('./download.js').then(({ download }) => download('addrtrans-transcript.txt', text), () => {
    sayStatus('The transcript could not be saved: the script that saves it could not be fetched. Reload the page to try again.');
  });
});

// ---- In view ----

// While the input has focus, the page is scrolled so that the keys and the status line below the
// transcript are in view, and with them the transcript's end and the input, which the style keeps
// short enough to fit above them; where the view is too short for all of it, the input comes
// first. The visible viewport is the one above a phone's keyboard. It is done when the input gets
// the focus, when the view changes size and when the program waits for the next answer.
function keepInView() {
  if (document.activeElement !== input) {
    return;
  }
  const view = window.visualViewport;
  const top = view ? view.offsetTop : 0;
  const bottom = view ? view.offsetTop + view.height : window.innerHeight;
  const box = input.getBoundingClientRect();
  const margin = 6;  // for the input's focus ring
  // Down until the status line is in view, but never so far that the input's top leaves it, and
  // at least so far that the input's bottom is in it.
  let by = Math.max(0, status.getBoundingClientRect().bottom - bottom);
  by = Math.min(by, box.top - margin - top);
  by = Math.max(by, box.bottom + margin - bottom);
  // Whole pixels, rounded away from zero, so that a fraction of one is not left out of view.
  by = Math.sign(by) * Math.ceil(Math.abs(by) - 0.01);
  if (by !== 0) {
    window.scrollBy(0, by);
  }
}

// The transcript follows its end unless the reader has scrolled back in it, also when the view
// changes size: a rotation, a window made smaller, a phone's keyboard opening.
let followEnd = true;
screen.addEventListener('scroll', () => {
  followEnd = screen.scrollTop + screen.clientHeight >= screen.scrollHeight - 4;
  if (followEnd) {
    sayScrolledBack(false);
  }
});
// The status line while the reader is scrolled back and output has come below, and after.
/** @type {string | null} what it said before, while it says so */
let statusBefore = null;
function sayStatus(/** @type {string} */ text) {
  statusBefore = null;
  status.textContent = text;
}
function sayScrolledBack(back) {
  if (back && statusBefore === null) {
    statusBefore = status.textContent;
    status.textContent = 'Scrolled back: new output is below. Scroll to the end to follow it again.';
  } else if (!back && statusBefore !== null) {
    status.textContent = statusBefore;
    statusBefore = null;
  }
}
function viewChanged() {
  if (followEnd) {
    screen.scrollTop = screen.scrollHeight;
  }
  keepInView();
}
window.addEventListener('resize', viewChanged);
window.visualViewport?.addEventListener('resize', viewChanged);
new ResizeObserver(viewChanged).observe(screen);
// A phone's keyboard opens a moment after the focus comes, and resizes the view then.
input.addEventListener('focus', () => {
  keepInView();
});

// ---- The program ----

const decoder = new TextDecoder();
const io = {
  read: (/** @type {number} */ n) => discipline.read(n),
  wait: () => discipline.wait(),
  interrupted: () => discipline.interrupted,
  write: (/** @type {number} */ fd, /** @type {Uint8Array} */ bytes) => {
    transcript.add(decoder.decode(bytes, { stream: true }));
  },
  returned: (/** @type {boolean} */ idle) => {
    if (idle) {
      draw();
      keepInView();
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
  interruptButton.disabled = !on;
  eof.disabled = !on;
  restart.hidden = on;
}

/** @param {WebAssembly.Module} module */
async function session(module) {
  page.state = 'running';
  page.status = null;
  sayStatus('addrtrans is running.');
  let ending;
  try {
    page.status = await runProgram(module, io);
    ending = discipline.interrupted ? `was stopped by Ctrl-C (status ${page.status})` : `ended with status ${page.status}`;
  } catch (e) {
    page.status = null;
    ending = `stopped on a fault inside the program: ${e instanceof Error ? e.message : e}`;
  }
  // A half-typed line stays on the screen, as on a terminal.
  transcript.add(takeLine());
  draw();
  page.state = 'ended';
  accepting(false);
  sayStatus(`addrtrans ${ending}.`);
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
    get practice() { return views.practice; },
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

// Keys may be typed ahead while the program loads. Where it is there already, as it nearly always
// is by now, the focus comes with the menu (see draw): the race takes the program if its promise
// has settled, and the other value if not.
accepting(true);
const notYet = {};
if (await Promise.race([program, notYet]) === notYet) {
  focusInput();
}
const loaded = await program;
if (loaded.module) {
  session(loaded.module);
} else {
  page.state = 'failed';
  accepting(false);
  restart.hidden = true;
  sayStatus(`The program could not be loaded: ${loaded.error}. Reload the page to try again.`);
}
