// The console of the page: a transcript of what the program wrote and what was typed, as a
// terminal's screen shows it, and a line discipline that turns what is typed into the lines the
// program reads, as a Unix terminal in canonical mode does.

const encoder = new TextEncoder();

// How much the transcript keeps, as a terminal's scrollback does: the newest lines, at most so
// many characters in all, and of the unfinished last line (a table's prompts answered from one
// pasted line never end one), its newest characters. That line is laid out again at every draw,
// so it is kept short.
const KEPT_LINES = 10000;
const KEPT_CHARACTERS = 2_000_000;
const KEPT_LAST_LINE = 10_000;
// A block holds so many lines at most, and so many characters: a longer line is cut into blocks,
// so that a line of any length costs what the same characters in short lines do.
const BLOCK_LINES = 256;
const BLOCK_CHARACTERS = 8192;
// The newest lines and characters, whose blocks are laid out whether in view or not: more than
// any screen shows.
const NEAR_LINES = 512;
const NEAR_CHARACTERS = 4 * BLOCK_CHARACTERS;
// For the height of a block never laid out: the characters of a line that wrap to a new row, about.
const ROW_CHARACTERS = 80;

// About how many rows a block of text with so many line breaks takes, as wide as its lines wrap.
const rows = (/** @type {string} */ text, /** @type {number} */ lines) => Math.max(lines, Math.ceil(text.length / ROW_CHARACTERS));

/**
 * The transcript: the text of the screen, in the log element. Text is added to a queue and put
 * into the page by draw(), once per turn of the browser, so that a long run costs one change of
 * the page a slice rather than one a write. Complete lines go into block elements, so that the
 * browser lays out only what is new; the unfinished last line, the prompt, stands in the tail
 * element, which the input follows on the same line.
 */
export class Transcript {
  /**
   * @param {HTMLElement} log the element with role="log" that holds the blocks of lines
   * @param {HTMLElement} tail the element for the unfinished last line
   * @param {HTMLElement} end the last child of the log, before which blocks go: the tail or the
   *   line that holds it
   */
  constructor(log, tail, end = tail) {
    this.log = log;
    this.tail = tail;
    this.end = end;
    /** @type {{element: HTMLElement, text: string, lines: number}[]} the blocks, oldest first */
    this.blocks = [];
    this.far = 0;         // the blocks before this index are marked far (see markFar)
    this.farLines = 0;    // and the line breaks they hold
    this.farCharacters = 0;  // and their characters
    this.lines = 0;       // complete lines in the blocks
    this.characters = 0;  // and their characters
    /** @type {string[]} what waits to be drawn */
    this.pending = [];
    this.pendingCharacters = 0;
    this.clear();
  }

  clear() {
    for (const block of this.blocks) {
      block.element.remove();
    }
    this.blocks = [];
    this.far = 0;
    this.farLines = 0;
    this.farCharacters = 0;
    this.lines = 0;
    this.characters = 0;
    this.pending = [];
    this.pendingCharacters = 0;
    this.tail.textContent = '';
  }

  add(text) {
    if (text.length === 0) {
      return;
    }
    this.pending.push(text);
    this.pendingCharacters += text.length;
    // What waits to be drawn is bounded as well: only the newest characters can be kept.
    if (this.pendingCharacters > 2 * KEPT_CHARACTERS) {
      const joined = this.pending.join('').slice(-KEPT_CHARACTERS);
      this.pending = [joined];
      this.pendingCharacters = joined.length;
    }
  }

  // Everything kept, drawn or not: the screen's text.
  text() {
    return this.blocks.map((b) => b.text).join('') + this.tail.textContent + this.pending.join('');
  }

  // The text of the prompt being answered: the end of the unfinished last line.
  prompt() {
    return (this.tail.textContent ?? '').slice(-80);
  }

  draw() {
    if (this.pending.length === 0) {
      return false;
    }
    const text = this.tail.textContent + this.pending.join('');
    this.pending = [];
    this.pendingCharacters = 0;
    const end = text.lastIndexOf('\n') + 1;
    if (end > 0) {
      this.addLines(text, end);
    }
    this.tail.textContent = text.length - end > KEPT_LAST_LINE ? text.slice(-KEPT_LAST_LINE) : text.slice(end);
    this.trim();
    return true;
  }

  // Puts the complete lines of text, up to end, into the page, as blocks of a few hundred lines or
  // a few thousand characters, so that dropping the oldest lines later changes one small block at
  // most, and a long line is laid out a block at a time. Of what is new, only the newest lines can
  // be kept: the rest never goes into the page.
  addLines(text, end) {
    let before = end - 1;  // the line break before the lines kept, or -1
    for (let n = 0; n < KEPT_LINES && before >= 0; n++) {
      before = before > 0 ? text.lastIndexOf('\n', before - 1) : -1;
    }
    const fragment = document.createDocumentFragment();
    for (let at = Math.max(before + 1, end - KEPT_CHARACTERS); at < end;) {
      let stop = at;
      let lines = 0;
      let most = Math.min(end, at + BLOCK_CHARACTERS);
      if (most < end && /[\uD800-\uDBFF]/.test(text[most - 1])) {
        most--;  // not between the two halves of a character
      }
      while (lines < BLOCK_LINES && stop < most) {
        const next = text.indexOf('\n', stop) + 1;
        if (next > most) {
          // A line that does not end within the block: the block ends after its line break
          // before, or cuts the line if it is the first.
          stop = lines > 0 ? stop : most;
          break;
        }
        stop = next;
        lines++;
      }
      const piece = text.slice(at, stop);
      const element = document.createElement('div');
      element.className = 'lines';
      element.style.setProperty('--lines', String(rows(piece, lines)));
      element.textContent = piece;
      fragment.append(element);
      this.blocks.push({ element, text: piece, lines });
      this.lines += lines;
      this.characters += stop - at;
      at = stop;
    }
    this.log.insertBefore(fragment, this.end);
    this.markFar();
  }

  // Marks the blocks far from the end as such: the browser lays such a block out only once it
  // scrolls into view, and until then takes its height to be the one it had when last laid out,
  // or about its number of rows if it never was (see style.css). The blocks of the newest lines
  // are always laid out, so that the end of the screen is drawn in the same frame as it is put
  // there.
  markFar() {
    while (this.far < this.blocks.length) {
      const block = this.blocks[this.far];
      const nearLines = this.lines - this.farLines - block.lines;
      const nearCharacters = this.characters - this.farCharacters - block.text.length;
      if (nearLines < NEAR_LINES && nearCharacters < NEAR_CHARACTERS) {
        break;
      }
      block.element.classList.add('far');
      this.farLines += block.lines;
      this.farCharacters += block.text.length;
      this.far++;
    }
  }

  // Drops the oldest lines beyond what is kept.
  trim() {
    while (this.blocks.length > 0 && (this.lines > KEPT_LINES || this.characters > KEPT_CHARACTERS)) {
      const first = this.blocks[0];
      const extraLines = this.lines - KEPT_LINES;
      const extraCharacters = this.characters - KEPT_CHARACTERS;
      if (first.lines <= extraLines || first.text.length <= extraCharacters) {
        first.element.remove();
        this.blocks.shift();
        if (this.far > 0) {
          this.far--;
          this.farLines -= first.lines;
          this.farCharacters -= first.text.length;
        }
        this.lines -= first.lines;
        this.characters -= first.text.length;
        continue;
      }
      // Cut the first block after its extraLines-th line break, or by extraCharacters, whichever
      // is further in.
      let cut = Math.max(0, extraCharacters);
      for (let n = 0, at = -1; n < extraLines; n++) {
        at = first.text.indexOf('\n', at + 1);
        cut = Math.max(cut, at + 1);
      }
      const rest = first.text.slice(cut);
      let dropped = 0;
      for (let at = first.text.indexOf('\n'); at >= 0 && at < cut; at = first.text.indexOf('\n', at + 1)) {
        dropped++;
      }
      first.text = rest;
      first.element.textContent = rest;
      first.lines -= dropped;
      if (this.far > 0) {
        this.farLines -= dropped;
        this.farCharacters -= cut;
      }
      first.element.style.setProperty('--lines', String(rows(rest, first.lines)));
      this.lines -= dropped;
      this.characters -= cut;
    }
  }
}

/**
 * The line discipline: what Enter, Ctrl-D or a paste hands over waits in a queue until the program
 * reads it. A read takes from one entry only, as a read of a terminal takes one line at most: a
 * paste of many lines is one entry, which a program that reads words takes as it would take the
 * lines one by one, only in fewer reads. An empty entry is the end of input. Whatever is handed
 * over is echoed into the transcript at once, whether or not the program is reading yet.
 */
export class LineDiscipline {
  /** @param {(text: string) => void} echo */
  constructor(echo) {
    this.echo = echo;
    /** @type {(Uint8Array | null)[]} the entries waiting, from this.first on */
    this.ready = [];
    this.first = 0;
    this.interrupted = false;
    /** @type {(() => void) | null} */
    this.waiting = null;
    this.reset();
  }

  reset() {
    this.ready = [];
    this.first = 0;
    this.interrupted = false;
    this.wake();
  }

  // Whole lines typed or pasted: they and their line breaks go to the program.
  /** @param {string[]} lines */
  enter(lines) {
    this.enterText(lines.join('\n') + '\n');
  }

  // The same for whole lines given as one text, each ended by a line feed, however many.
  enterText(/** @type {string} */ text) {
    this.echo(text);
    this.queue(text);
  }

  // Ctrl-D: a half-typed line goes over as it is; on an empty line, the end of input.
  endOfInput(line) {
    this.echo(line);
    this.queue(line);
  }

  // Ctrl-C: the line is abandoned, and the program ends.
  interrupt(line) {
    this.echo(line + '^C');
    this.interrupted = true;
    this.wake();
  }

  // Puts text in the queue, for the program's next read, and wakes the program if it waits.
  queue(text) {
    this.ready.push(encoder.encode(text));
    this.wake();
  }

  wake() {
    const resolve = this.waiting;
    this.waiting = null;
    resolve?.();
  }

  // The program's side: see runProgram in wasi.js.
  /**
   * @param {number} n
   * @returns {Uint8Array | null}
   */
  read(n) {
    if (this.first === this.ready.length) {
      return null;
    }
    const entry = /** @type {Uint8Array} */ (this.ready[this.first]);
    if (entry.length > n) {
      this.ready[this.first] = entry.subarray(n);
      return entry.subarray(0, n);
    }
    this.ready[this.first++] = null;
    // The queue is taken from its front by an index; its taken front is dropped now and then, so
    // that many lines typed ahead cost time in proportion to their number.
    if (this.first > 1024 && this.first * 2 > this.ready.length) {
      this.ready = this.ready.slice(this.first);
      this.first = 0;
    }
    return entry;
  }

  /** @returns {Promise<void>} */
  wait() {
    return new Promise((resolve) => {
      this.waiting = resolve;
    });
  }
}
