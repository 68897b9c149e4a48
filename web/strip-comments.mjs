// Writes the page's scripts without their comments and blank lines, which are for the reader of
// the source and make up a third of their size, and changes nothing else: strings, template
// literals and regular expressions are copied as they are, and a comment that stood between two
// pieces of code is left as a blank or a line break, so that the code means what it meant.
// It needs only Node, so that the site builds on a machine that has no npm packages.
//
//   node strip-comments.mjs OUTDIR FILE...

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
  let out = '';
  let i = 0;
  // Whether a slash here would begin a regular expression: after an operator, an opening bracket,
  // a keyword such as return, or at the start; not after a value.
  let slashIsRegex = true;
  // The depth of braces inside each template literal's ${ } being read, innermost last.
  const templates = [];

  const lineIsEmpty = () => out.length === 0 || out.endsWith('\n');
  const dropTrailingBlanks = () => {
    out = out.replace(/[ \t]+$/, '');
  };
  // Copies a quoted string from i, its quotes included.
  const copyString = (quote) => {
    const start = i++;
    while (source[i] !== quote) {
      if (i >= source.length || source[i] === '\n') {
        throw new Error(`a string that does not end, at offset ${start}`);
      }
      i += source[i] === '\\' ? 2 : 1;
    }
    i++;
    out += source.slice(start, i);
  };
  // Copies a template literal's text from i, just after its backtick or a ${ }, up to its closing
  // backtick or its next ${.
  const copyTemplateText = () => {
    const start = i;
    for (;;) {
      if (i >= source.length) {
        throw new Error(`a template literal that does not end, at offset ${start}`);
      }
      if (source[i] === '\\') {
        i += 2;
      } else if (source[i] === '`') {
        i++;
        break;
      } else if (source[i] === '$' && source[i + 1] === '{') {
        i += 2;
        templates.push(0);
        break;
      } else {
        i++;
      }
    }
    out += source.slice(start, i);
  };
  // Copies a regular expression from i, its flags included.
  const copyRegex = () => {
    const start = i++;
    let inClass = false;
    while (source[i] !== '/' || inClass) {
      if (i >= source.length || source[i] === '\n') {
        throw new Error(`a regular expression that does not end, at offset ${start}`);
      }
      if (source[i] === '[') {
        inClass = true;
      } else if (source[i] === ']') {
        inClass = false;
      }
      i += source[i] === '\\' ? 2 : 1;
    }
    i++;
    while (/[a-z]/.test(source[i] ?? '')) {
      i++;
    }
    out += source.slice(start, i);
  };

  while (i < source.length) {
    const c = source[i];
    const next = source[i + 1];
    if (c === '/' && next === '/') {
      // A comment to the end of the line; on a line of its own, the line goes with it.
      dropTrailingBlanks();
      const end = source.indexOf('\n', i);
      i = end < 0 ? source.length : end + (lineIsEmpty() ? 1 : 0);
    } else if (c === '/' && next === '*') {
      // A comment to */: on lines of its own, they go with it; between code, a blank or a line
      // break stands in its place.
      dropTrailingBlanks();
      const end = source.indexOf('*/', i + 2);
      if (end < 0) {
        throw new Error(`a comment that does not end, at offset ${i}`);
      }
      const spansLines = source.slice(i, end).includes('\n');
      i = end + 2;
      const rest = /^[ \t]*(?:\n|$)/.exec(source.slice(i, i + 200));
      if (lineIsEmpty() && rest) {
        i += rest[0].length;
      } else if (!lineIsEmpty() && (spansLines || !/\s/.test(source[i] ?? '\n'))) {
        out += spansLines ? '\n' : ' ';
      }
    } else if (c === '\'' || c === '"') {
      copyString(c);
      slashIsRegex = false;
    } else if (c === '`') {
      out += c;
      i++;
      copyTemplateText();
      slashIsRegex = false;
    } else if (c === '}' && templates.length > 0 && templates[templates.length - 1] === 0) {
      templates.pop();
      out += c;
      i++;
      copyTemplateText();
      slashIsRegex = false;
    } else if (c === '/' && slashIsRegex) {
      copyRegex();
      slashIsRegex = false;
    } else if (c === '\n') {
      // Line breaks are kept, for the code's meaning, but blank lines are not.
      dropTrailingBlanks();
      if (!lineIsEmpty()) {
        out += c;
      }
      i++;
    } else if (/[A-Za-z0-9_$]/.test(c)) {
      const word = /^[A-Za-z0-9_$]+/.exec(source.slice(i, i + 200))?.[0] ?? c;
      out += word;
      i += word.length;
      slashIsRegex = BEFORE_EXPRESSION.has(word);
    } else {
      if (templates.length > 0 && (c === '{' || c === '}')) {
        templates[templates.length - 1] += c === '{' ? 1 : -1;
      }
      if (!/\s/.test(c)) {
        slashIsRegex = c !== ')' && c !== ']' && c !== '}';
      }
      out += c;
      i++;
    }
  }
  return out;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [outDir, ...files] = process.argv.slice(2);
  fs.mkdirSync(outDir, { recursive: true });
  for (const file of files) {
    try {
      fs.writeFileSync(path.join(outDir, path.basename(file)), stripComments(fs.readFileSync(file, 'utf8')));
    } catch (e) {
      console.error(`${file}: ${e instanceof Error ? e.message : e}`);
      process.exitCode = 1;
    }
  }
}
