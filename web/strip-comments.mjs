// Writes the page's scripts without their comments and blank lines, which are for the reader of
// the source and make up a third of their size, and changes nothing else: strings, template
// literals and regular expressions are copied as they are, and a comment that stood between two
// pieces of code is left as a blank or a line break, so that the code means what it meant.
// A page's own scripts, written in it, lose their comments the same way. It needs only Node, so
// that the site builds on a machine that has no npm packages.
//
//   node strip-comments.mjs OUTDIR FILE...    a page (.html) or a script each

import fs from 'node:fs';
import path from 'node:path';

// After these words a slash begins a regular expression; after any other word it divides.
const BEFORE_EXPRESSION = new Set(['return', 'typeof', 'instanceof', 'in', 'of', 'new', 'delete', 'void',
  'throw', 'case', 'do', 'else', 'yield', 'await']);

/**
 * The script without its comments.
 * @param {string} source
 * @returns {string}
 */
export function stripComments(source) {
  const s = new Stripper(source);
  while (s.i < source.length) {
    s.step();
  }
  return s.out;
}

// The reading of one script: where it has got to, what it has written, whether a slash there would
// begin a regular expression, and the template literals it is inside.
class Stripper {
  constructor(/** @type {string} */ source) {
    this.source = source;
    this.i = 0;
    this.out = '';
    // Whether a slash here would begin a regular expression: after an operator, an opening
    // bracket, a keyword such as return, or at the start; not after a value.
    this.slashIsRegex = true;
    // The depth of braces inside each template literal's ${ } being read, innermost last.
    /** @type {number[]} */
    this.templates = [];
  }

  lineIsEmpty() {
    return this.out.length === 0 || this.out.endsWith('\n');
  }

  dropTrailingBlanks() {
    this.out = this.out.replace(/[ \t]+$/, '');
  }

  // Reads what begins at i: a comment, a string, a template literal, a regular expression, a line
  // break, a word, or any other character.
  step() {
    const { source } = this;
    const c = source[this.i];
    const next = source[this.i + 1];
    if (c === '/' && next === '/') {
      this.lineComment();
    } else if (c === '/' && next === '*') {
      this.blockComment();
    } else if (c === '\'' || c === '"') {
      this.copyString(c);
    } else if (c === '`' || (c === '}' && this.templates.length > 0 && this.templates[this.templates.length - 1] === 0)) {
      if (c === '}') {
        this.templates.pop();
      }
      this.out += c;
      this.i++;
      this.copyTemplateText();
    } else if (c === '/' && this.slashIsRegex) {
      this.copyRegex();
    } else if (c === '\n') {
      this.lineBreak();
    } else if (/[A-Za-z0-9_$]/.test(c)) {
      const word = /^[A-Za-z0-9_$]+/.exec(source.slice(this.i, this.i + 200))?.[0] ?? c;
      this.out += word;
      this.i += word.length;
      this.slashIsRegex = BEFORE_EXPRESSION.has(word);
    } else {
      this.other(c);
    }
  }

  // A comment to the end of the line; on a line of its own, the line goes with it.
  lineComment() {
    this.dropTrailingBlanks();
    const end = this.source.indexOf('\n', this.i);
    this.i = end < 0 ? this.source.length : end + (this.lineIsEmpty() ? 1 : 0);
  }

  // A comment to */: on lines of its own, they go with it; between code, a blank or a line break
  // stands in its place.
  blockComment() {
    const { source } = this;
    this.dropTrailingBlanks();
    const end = source.indexOf('*/', this.i + 2);
    if (end < 0) {
      throw new Error(`a comment that does not end, at offset ${this.i}`);
    }
    const spansLines = source.slice(this.i, end).includes('\n');
    this.i = end + 2;
    const rest = /^[ \t]*(?:\n|$)/.exec(source.slice(this.i, this.i + 200));
    if (this.lineIsEmpty() && rest) {
      this.i += rest[0].length;
    } else if (!this.lineIsEmpty() && (spansLines || !/\s/.test(source[this.i] ?? '\n'))) {
      this.out += spansLines ? '\n' : ' ';
    }
  }

  // Line breaks are kept, for the code's meaning, but blank lines are not.
  lineBreak() {
    this.dropTrailingBlanks();
    if (!this.lineIsEmpty()) {
      this.out += '\n';
    }
    this.i++;
  }

  // Any other character: a brace inside a template's ${ } counted, and after a closing bracket a
  // slash divides.
  other(/** @type {string} */ c) {
    if (this.templates.length > 0 && (c === '{' || c === '}')) {
      this.templates[this.templates.length - 1] += c === '{' ? 1 : -1;
    }
    if (!/\s/.test(c)) {
      this.slashIsRegex = c !== ')' && c !== ']' && c !== '}';
    }
    this.out += c;
    this.i++;
  }

  // Copies a quoted string from i, its quotes included.
  copyString(/** @type {string} */ quote) {
    const { source } = this;
    const start = this.i++;
    while (source[this.i] !== quote) {
      if (this.i >= source.length || source[this.i] === '\n') {
        throw new Error(`a string that does not end, at offset ${start}`);
      }
      this.i += source[this.i] === '\\' ? 2 : 1;
    }
    this.i++;
    this.out += source.slice(start, this.i);
    this.slashIsRegex = false;
  }

  // Copies a template literal's text from i, just after its backtick or a ${ }, up to its closing
  // backtick or its next ${.
  copyTemplateText() {
    const { source } = this;
    const start = this.i;
    for (;;) {
      if (this.i >= source.length) {
        throw new Error(`a template literal that does not end, at offset ${start}`);
      }
      if (source[this.i] === '\\') {
        this.i += 2;
      } else if (source[this.i] === '`') {
        this.i++;
        break;
      } else if (source[this.i] === '$' && source[this.i + 1] === '{') {
        this.i += 2;
        this.templates.push(0);
        break;
      } else {
        this.i++;
      }
    }
    this.out += source.slice(start, this.i);
    this.slashIsRegex = false;
  }

  // Copies a regular expression from i, its flags included.
  copyRegex() {
    const { source } = this;
    const start = this.i++;
    let inClass = false;
    while (source[this.i] !== '/' || inClass) {
      if (this.i >= source.length || source[this.i] === '\n') {
        throw new Error(`a regular expression that does not end, at offset ${start}`);
      }
      if (source[this.i] === '[') {
        inClass = true;
      } else if (source[this.i] === ']') {
        inClass = false;
      }
      this.i += source[this.i] === '\\' ? 2 : 1;
    }
    this.i++;
    while (/[a-z]/.test(source[this.i] ?? '')) {
      this.i++;
    }
    this.out += source.slice(start, this.i);
    this.slashIsRegex = false;
  }
}

/**
 * A page with the scripts written in it, <script> to </script>, without their comments.
 * @param {string} page
 * @returns {string}
 */
export function stripPageScripts(page) {
  return page.replace(/(<script(?:\s[^>]*)?>)([\s\S]*?)(<\/script>)/gi, (_, open, script, close) =>
    `${open}${script.startsWith('\n') ? '\n' : ''}${stripComments(script)}${close}`);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [outDir, ...files] = process.argv.slice(2);
  fs.mkdirSync(outDir, { recursive: true });
  for (const file of files) {
    try {
      const text = fs.readFileSync(file, 'utf8');
      fs.writeFileSync(path.join(outDir, path.basename(file)), file.endsWith('.html') ? stripPageScripts(text) : stripComments(text));
    } catch (e) {
      console.error(`${file}: ${e instanceof Error ? e.message : e}`);
      process.exitCode = 1;
    }
  }
}
