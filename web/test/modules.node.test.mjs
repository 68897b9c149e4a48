// The site's scripts as the build writes them: the first module with those it imports folded in
// runs as the modules did, in their order, with one copy of each, which a module loaded later
// gets too; what cannot be folded is refused in words.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { siteScriptsOf } from '../modules.mjs';

// Modules that log what they do to globalThis.seen: a module imported twice, a renamed import, a
// private name that two modules use, a class that instanceof must know, a state that two
// importers share, and a module loaded later, while the first waits for it, that imports one
// folded in.
const modules = {
  'app.js': `// The first module.
import { count, Box } from './shared.js';
import { twice as double } from './maths.js';
import { later } from './later.js';
const name = 'app';
globalThis.seen.push(name, count(), double(21));
const loaded = await import('./lazy.js');
globalThis.seen.push(loaded.isBox(new Box()), loaded.counted(), later());
globalThis.ended();
`,
  'shared.js': `let n = 0;
const name = 'shared';
globalThis.seen.push(name);
/** Counts its calls. */
export function count() {
  return ++n;
}
export class Box {}
`,
  'maths.js': `import { count } from './shared.js';
const name = 'maths';
globalThis.seen.push(name);
export const twice = (x) => { count(); return 2 * x; };
`,
  'later.js': `export const later = () => 'later';
`,
  'lazy.js': `import { Box, count } from './shared.js';
export const isBox = (b) => b instanceof Box;
export const counted = () => count();
`,
};

// The first module run from a folder of the scripts given, and what it logged.
async function run(/** @type {Map<string, string>} */ scripts, /** @type {string} */ tag) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `modules-${tag}-`));
  try {
    for (const [name, text] of scripts) {
      fs.writeFileSync(path.join(dir, name), text);
    }
    globalThis.seen = [];
    const ended = new Promise((resolve) => { globalThis.ended = resolve; });
    await import(path.join(dir, 'app.js'));
    await ended;
    return globalThis.seen;
  } finally {
    fs.rmSync(dir, { recursive: true });
  }
}

test('folded, the modules run as they did: in their order, one copy of each, also for a module loaded later', async () => {
  const sources = new Map(Object.entries(modules));
  const site = siteScriptsOf(sources, 'app.js');
  assert.deepEqual(await run(site, 'site'), await run(sources, 'sources'));
  assert.deepEqual(await run(site, 'again'), ['shared', 'maths', 'app', 1, 42, true, 3, 'later']);
  // The first imports nothing and keeps no comment but the hint on its first line, and the
  // modules it folded in hold nothing but where to find them.
  const [hint, ...lines] = /** @type {string} */ (site.get('app.js')).split('\n');
  assert.equal(hint, '//# allFunctionsCalledOnLoad');
  assert.doesNotMatch(lines.join('\n'), /^import\b|\/\//m);
  assert.match(/** @type {string} */ (site.get('shared.js')), /^export \{ [^}]* \} from '\.\/app\.js';\n$/);
  // A module that the first does not import stays as it was, without its comments.
  assert.equal(site.get('lazy.js'), sources.get('lazy.js'));
});

test('the site\'s own first load folds into app.js, each of its modules then a file that gives app.js\'s copy', () => {
  const dir = path.resolve(import.meta.dirname, '../site');
  const sources = new Map(fs.readdirSync(dir).filter((name) => name.endsWith('.js'))
    .map((name) => [name, fs.readFileSync(path.join(dir, name), 'utf8')]));
  const site = siteScriptsOf(sources, 'app.js');
  const app = /** @type {string} */ (site.get('app.js'));
  assert.doesNotMatch(app, /^import\b/m, 'app.js imports nothing once built');
  for (const name of ['console.js', 'views.js', 'wasi.js', 'fetching.js']) {
    assert.match(/** @type {string} */ (site.get(name)), /^export \{ [^}]* \} from '\.\/app\.js';\n$/, name);
  }
});

test('what the build cannot fold is refused in words', () => {
  const cases = [
    [{ 'b.js': "import { a } from './a.js';\nexport const b = 1;\n", 'a.js': "import { b } from './b.js';\nexport const a = 1;\n" },
      /a\.js imports b\.js imports a\.js: a cycle/],
    [{ 'a.js': 'export default 1;\n' }, /a\.js: an export that the build cannot fold/],
    [{ 'a.js': 'export let a = 1;\n' }, /a\.js: an export that the build cannot fold/],
    [{ 'a.js': 'const a = 1;\nexport { a };\n' }, /a\.js: an export that the build cannot fold/],
    [{ 'a.js': "import * as b from './b.js';\nexport const a = 1;\n", 'b.js': '' }, /a\.js: an import line that the build cannot fold/],
    [{ 'a.js': 'export const module$a_js = 1;\n' }, /module\$a_js, a name that the build gives/],
    [{ 'a.js': 'export const b = 1;\n' }, /app\.js: imports a from a\.js, which does not export it/],
    [{ 'a.js': 'export const a = await (1);\n' }, /a\.js: an await outside any function/],
  ];
  for (const [files, message] of cases) {
    const sources = new Map([['app.js', "import { a } from './a.js';\n"], ...Object.entries(files)]);
    assert.throws(() => siteScriptsOf(sources, 'app.js'), message);
  }
  assert.throws(() => siteScriptsOf(new Map([['app.js', "import { a } from './gone.js';\n"]]), 'app.js'),
    /gone\.js: imported, but not a script of the site's/);
});
