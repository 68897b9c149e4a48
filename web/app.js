// The page: a terminal that behaves as a Unix terminal in canonical mode, and the program, run
// again on request. Typed characters are echoed at once, whether or not the program is reading;
// Enter hands the line and its line break to the program, Ctrl-D hands over a half-typed line
// and on an empty line is the end of input, Ctrl-C ends the program.

import { Terminal } from './xterm.mjs';
import { runProgram } from './wasi.js';

const encoder = new TextEncoder();

// The page has started to fetch and compile the module: see index.html.
const compiling = window.addrtransModule.catch(async () => {
  // A server that does not call the module application/wasm: compiled from its bytes instead.
  return WebAssembly.compile(await (await fetch('addrtrans.wasm')).arrayBuffer());
});

// What the kernel's line discipline does with the keys, as far as a program that reads lines
// sees it. Lines that are complete wait in ready until the program reads them; a read takes at
// most one of them, as a read of a terminal does. An empty entry is the end of input.
class LineDiscipline {
  constructor(echo) {
    this.echo = echo;
    this.reset();
  }

  reset() {
    this.line = [];  // the characters of the line being typed, with the columns each was echoed in
    this.ready = [];
    this.stopped = false;
    this.wake();
  }

  receive(keys) {
    for (const c of keys) {
      if (this.stopped) {
        return;
      }
      if (c === '\r' || c === '\n') {
        this.echo('\r\n');
        this.hand(this.text() + '\n');
      } else if (c === '\x7f' || c === '\b') {
        const last = this.line.pop();
        if (last) {
          this.echo('\b \b'.repeat(last.columns));
        }
      } else if (c === '\x04') {
        this.hand(this.text());
      } else if (c === '\x03') {
        this.echo('^C');
        this.stopped = true;
        this.wake();
      } else if (c < ' ' && c !== '\t') {
        this.line.push({ c, columns: 2 });
        this.echo('^' + String.fromCharCode(c.charCodeAt(0) + 64));
      } else {
        this.line.push({ c, columns: 1 });
        this.echo(c);
      }
    }
  }

  text() {
    return this.line.map((entry) => entry.c).join('');
  }

  hand(text) {
    this.line = [];
    this.ready.push(encoder.encode(text));
    this.wake();
  }

  wake() {
    const resolve = this.waiting;
    this.waiting = null;
    resolve?.();
  }

  // The program's side: see runProgram in wasi.js.
  read(n) {
    if (this.ready.length === 0) {
      return null;
    }
    const first = this.ready[0];
    if (first.length <= n) {
      this.ready.shift();
      return first;
    }
    this.ready[0] = first.subarray(n);
    return first.subarray(0, n);
  }

  wait() {
    return new Promise((resolve) => {
      this.waiting = resolve;
    });
  }
}

const terminal = new Terminal({ cols: 80, rows: 32, scrollback: 10000, cursorBlink: true });
terminal.open(document.getElementById('terminal'));
const status = document.getElementById('status');
const restart = document.getElementById('restart');

const page = { state: 'loading', status: null, firstMenuAt: null };

// Everything the terminal was given to show, for scripts and tests that wait for a prompt. The
// moment the terminal has taken in the first whole menu is kept, for the page's benchmark, and
// only then is the terminal focused, which would otherwise delay it.
let transcript = '';
const firstMenu = () => {
  page.firstMenuAt ??= performance.now();
  terminal.focus();
};
const show = (text) => {
  transcript += text;
  const menu = page.firstMenuAt === null && transcript.endsWith('Enter choice: ');
  terminal.write(text, menu ? firstMenu : undefined);
};
const discipline = new LineDiscipline(show);
// Keys typed before the program starts are typed ahead; once it has ended they go nowhere, until
// it is started again.
terminal.onData((keys) => page.state !== 'ended' && discipline.receive(keys));

// The program's output, with each line break made a carriage return and a line feed, as the
// terminal driver does.
const decoder = new TextDecoder();
const io = {
  read: (n) => discipline.read(n),
  wait: () => discipline.wait(),
  interrupted: () => discipline.stopped,
  write: (fd, bytes) => show(decoder.decode(bytes, { stream: true }).replaceAll('\n', '\r\n')),
};

// What scripts and tests may ask of the page.
window.addrtrans = {
  get state() { return page.state; },
  get status() { return page.status; },
  get firstMenuAt() { return page.firstMenuAt; },
  transcript: () => transcript,
  // The lines on the screen, from the top, with trailing blanks and empty lines at the end dropped,
  // once the terminal has shown everything it was given (it takes what it is given in a later
  // task).
  async lines() {
    await new Promise((resolve) => terminal.write('', resolve));
    const buffer = terminal.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; i++) {
      lines.push(buffer.getLine(i).translateToString(true).trimEnd());
    }
    while (lines.length > 0 && lines[lines.length - 1] === '') {
      lines.pop();
    }
    return lines;
  },
};

async function session(module) {
  if (page.state === 'ended') {
    terminal.reset();
    transcript = '';
    discipline.reset();
    terminal.focus();
  }
  restart.hidden = true;
  page.state = 'running';
  page.status = null;
  status.textContent = 'addrtrans is running.';
  let ending;
  try {
    page.status = await runProgram(module, io);
    ending = discipline.stopped ? `was stopped by Ctrl-C (status ${page.status})` : `ended with status ${page.status}`;
  } catch (e) {
    page.status = -1;
    ending = `stopped on a fault, with no exit status: ${e.message}`;
  }
  page.state = 'ended';
  status.textContent = `addrtrans ${ending}.`;
  restart.hidden = false;
}

try {
  const module = await compiling;
  restart.addEventListener('click', () => session(module));
  session(module);
} catch (e) {
  status.textContent = `The program could not be loaded: ${e.message}`;
}
