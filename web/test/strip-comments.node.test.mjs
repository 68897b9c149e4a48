// The site's scripts without their comments: the same program, every comment gone. Each script of
// the page is compared, as the TypeScript compiler reads it, with what is left of it; small
// scripts show the places where a comment stripper goes wrong.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import ts from 'typescript';

import { stripComments, stripPageScripts } from '../strip-comments.mjs';

const site = path.resolve(import.meta.dirname, '../site');

// The program as the compiler reads it, written out again without comments: the same text for
// the same syntax tree.
const program = (source, removeComments = true) => ts.transpileModule(source, {
  compilerOptions: { removeComments, target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ES2022 },
}).outputText;

test('every script of the page means what it meant, with no comment left', () => {
  for (const file of fs.readdirSync(site).filter((name) => name.endsWith('.js'))) {
    const source = fs.readFileSync(path.join(site, file), 'utf8');
    const stripped = stripComments(source);
    assert.equal(program(stripped), program(source), file);
    // Written out with its comments, it is what it is written out without them: it has none.
    assert.equal(program(stripped, false), program(stripped), `${file} has a comment left`);
    assert.ok(stripped.length < source.length * 0.9, `${file}: ${stripped.length} of ${source.length} characters left`);
  }
});

test('the page\'s inline script means what it meant, with no comment left, and the markup is as it was', () => {
  const page = fs.readFileSync(path.join(site, 'index.html'), 'utf8');
  const stripped = stripPageScripts(page);
  const scripts = (/** @type {string} */ html) => [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map(([, text]) => text);
  assert.equal(scripts(page).length, 1);
  const [before, after] = [scripts(page)[0], scripts(stripped)[0]];
  assert.equal(program(after), program(before));
  assert.equal(program(after, false), program(after), 'a comment left');
  assert.ok(after.length < before.length * 0.9, `${after.length} of ${before.length} characters left`);
  assert.equal(stripped.replace(after, ''), page.replace(before, ''));
});

test('strings, templates and regular expressions keep what looks like a comment', () => {
  const cases = [
    ['const a = "// not a comment"; // a comment\n', 'const a = "// not a comment";\n'],
    ["const b = '/* kept */';\n", "const b = '/* kept */';\n"],
    ['const c = `${x /* gone */}// kept ${`/* kept ${y}*/`}`;\n', 'const c = `${x }// kept ${`/* kept ${y}*/`}`;\n'],
    ['const d = /[/]\\/\\/*x/g.test(s); // gone\n', 'const d = /[/]\\/\\/*x/g.test(s);\n'],
    ['const e = (a) / 2 / b; // division\n', 'const e = (a) / 2 / b;\n'],
    ['if (x) {\n  return /a/.test(y);\n}\n', 'if (x) {\n  return /a/.test(y);\n}\n'],
    ['const f = `line one\n\n  // line three`;\n', 'const f = `line one\n\n  // line three`;\n'],
    ['const g = { a: 1 }; /* between */ const h = 2;\n', 'const g = { a: 1 }; const h = 2;\n'],
  ];
  for (const [source, expected] of cases) {
    assert.equal(stripComments(source), expected, source);
  }
});

test('a comment between two pieces of code leaves a break, so that the code means what it meant', () => {
  const cases = [
    // A line break ends a return: the value after it is not returned.
    ['function f() {\n  return /* why\n */ 1;\n}\n', 'function f() {\n  return\n 1;\n}\n'],
    ['a = b/* joined? */c;\n', 'a = b c;\n'],
    ['/** A comment on lines\n * of its own. */\nconst x = 1;\n\n\n// and this\nconst y = 2;\n', 'const x = 1;\nconst y = 2;\n'],
  ];
  for (const [source, expected] of cases) {
    assert.equal(stripComments(source), expected, source);
    assert.equal(program(stripComments(source)), program(source), source);
  }
});

test('what cannot be a script is refused in words', () => {
  for (const [source, message] of [
    ['const a = "open;\n', /a string that does not end/],
    ['/* open', /a comment that does not end/],
    ['const t = `open', /a template literal that does not end/],
  ]) {
    assert.throws(() => stripComments(source), message);
  }
});
