// Runs addrtrans.wasm in the page: the four WASI calls the program makes (fd_read, fd_write,
// poll_oneoff, which its wait for a descriptor that is not ready would use and which never comes
// here, and proc_exit), and the loop that lets a read of standard input wait for the user without
// blocking the page. binaryen's Asyncify has made the module resumable: when a read finds no input
// yet, fd_read unwinds the module's call stack into memory and the module returns; once input has
// come, the module is entered again and rewinds to the same read, which now finds it. The same
// unwinding gives the browser its turn while a long paste is worked through: a read made after the
// module has run for a slice of time unwinds even though input is waiting, and the module goes on
// in a later task, so that keys (Ctrl-C among them) are seen and the page is drawn in between.

const SUCCESS = 0;
const EBADF = 8;
const ENOSYS = 52;

// Where the module's call stack is kept while it waits: the memory below the program's data,
// which the build leaves free (--global-base=16384). Its first two words are Asyncify's own:
// the next free byte and the end.
const STACK_SAVE = 1024;
const STACK_SAVE_END = 16384;

// How long the module runs before it lets the browser have its turn, in milliseconds: short
// enough that a key is seen within a frame, long enough that the unwinding costs little.
const SLICE = 10;

class ProgramExit extends Error {
  constructor(status) {
    super(`exit status ${status}`);
    this.status = status;
  }
}

// A promise that settles in a task of its own, after the browser has handled what is waiting
// (keys, drawing). setTimeout would be held back to 4 ms after a few rounds; a message is not.
// Node, where the tests run the module too, has setImmediate for the same, and a message port
// there would have to be kept from holding the process open.
function makeNextTask() {
  const immediate = /** @type {any} */ (globalThis).setImmediate;
  if (typeof immediate === 'function') {
    return () => new Promise((resolve) => immediate(resolve));
  }
  if (typeof MessageChannel !== 'function') {
    return () => new Promise((resolve) => setTimeout(resolve, 0));
  }
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => waiting.shift()();
  return () => new Promise((resolve) => {
    waiting.push(resolve);
    channel.port2.postMessage(0);
  });
}
const nextTask = makeNextTask();

/**
 * Runs the module once, as a process, and resolves to its exit status.
 * @param {WebAssembly.Module} module
 * @param {object} io
 *   io.read(n): at most n bytes of input, an empty array at the end of input, or null while
 *     nothing has been typed;
 *   io.wait(): a promise that settles when io.read has something to give;
 *   io.write(fd, bytes): output, to be shown;
 *   io.returned(idle): the module has returned to the page, to wait for input (idle true), to give
 *     the browser its turn (false), or at its end (true); what it wrote may be drawn now;
 *   io.interrupted(): whether Ctrl-C has ended the program; when it is true before the program
 *     starts, the program never starts.
 */
export async function runProgram(module, io) {
  /** @type {State} */
  const state = { memory: null, exports: null, waiting: null, idle: false, rewinding: false, sliceEnds: performance.now() + SLICE };
  // The module is compiled already, and an instance of it is made at once: the promise of
  // WebAssembly.instantiate would put the program's start behind whatever else waits for a turn.
  const instance = new WebAssembly.Instance(module, { wasi_snapshot_preview1: wasiOf(state, io) });
  state.exports = /** @type {any} */ (instance.exports);
  state.memory = state.exports.memory;
  try {
    // Ctrl-C while the module loaded: the program ends before it writes anything.
    return io.interrupted() ? 130 : await driven(state, io);
  } finally {
    io.returned?.(true);
  }
}

/**
 * @typedef {{memory: any, exports: any, waiting: Promise<unknown> | null, idle: boolean, rewinding: boolean,
 *   sliceEnds: number}} State
 * A run: the module's memory and exports, what it waits for once unwound (and whether that is
 * input), whether its stack is being rewound, and when its slice of time ends.
 */

// Runs the module until it ends, unwinding its stack to the page at each wait and rewinding it
// after; gives its exit status.
async function driven(/** @type {State} */ state, io) {
  const { exports } = state;
  for (;;) {
    try {
      exports._start();
    } catch (e) {
      if (e instanceof ProgramExit) {
        return e.status;
      }
      throw e;
    }
    if (state.waiting === null) {
      return 0;  // main returned 0
    }
    exports.asyncify_stop_unwind();
    io.returned?.(state.idle);
    await state.waiting;
    state.waiting = null;
    if (io.interrupted()) {
      return 130;
    }
    state.sliceEnds = performance.now() + SLICE;
    state.rewinding = true;
    exports.asyncify_start_rewind(STACK_SAVE);
  }
}

// The address and length of the i-th buffer of an iovec array.
const iovec = (view, iovs, i) => [view.getUint32(iovs + 8 * i, true), view.getUint32(iovs + 8 * i + 4, true)];

// Unwinds the module's stack to the page, to wait for what is given (input, when forInput).
function unwind(/** @type {State} */ state, view, until, forInput) {
  state.waiting = until;
  state.idle = forInput;
  view.setUint32(STACK_SAVE, STACK_SAVE + 8, true);
  view.setUint32(STACK_SAVE + 4, STACK_SAVE_END, true);
  state.exports.asyncify_start_unwind(STACK_SAVE);
  return SUCCESS;  // not seen by the module: its stack unwinds from here
}

// The four WASI calls the program makes, over the run's state and the page's io.
function wasiOf(/** @type {State} */ state, io) {
  return {
    fd_write(fd, iovs, count, written) {
      if (fd !== 1 && fd !== 2) {
        return EBADF;
      }
      const view = new DataView(state.memory.buffer);
      let total = 0;
      for (let i = 0; i < count; i++) {
        const [at, length] = iovec(view, iovs, i);
        io.write(fd, new Uint8Array(state.memory.buffer, at, length));
        total += length;
      }
      view.setUint32(written, total, true);
      return SUCCESS;
    },
    fd_read: (fd, iovs, count, read) => readInput(state, io, { fd, iovs, count, read }),
    poll_oneoff: () => ENOSYS,
    proc_exit(status) {
      throw new ProgramExit(status);
    },
  };
}

// fd_read: the input the page has, into the first buffer that has room; or, with none yet or at
// the end of the slice, the stack unwound to wait.
function readInput(/** @type {State} */ state, io, { fd, iovs, count, read }) {
  if (state.rewinding) {
    state.exports.asyncify_stop_rewind();
    state.rewinding = false;
  }
  if (fd !== 0) {
    return EBADF;
  }
  if (io.interrupted()) {
    throw new ProgramExit(130);
  }
  const view = new DataView(state.memory.buffer);
  if (performance.now() > state.sliceEnds) {
    return unwind(state, view, nextTask(), false);
  }
  let i = 0;
  while (i < count && iovec(view, iovs, i)[1] === 0) {
    i++;
  }
  const [at, length] = i < count ? iovec(view, iovs, i) : [0, 0];
  const bytes = io.read(length);
  if (bytes === null) {
    return unwind(state, view, io.wait(), true);
  }
  new Uint8Array(state.memory.buffer, at, bytes.length).set(bytes);
  view.setUint32(read, bytes.length, true);
  return SUCCESS;
}
