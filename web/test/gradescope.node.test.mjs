// Gradescope's autograder zip under Node: unpacked as Gradescope unpacks it and run as Gradescope
// runs it, in a folder that stands for /autograder, on submissions built from sources.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { unzipSync } from 'fflate';

import { classCasesOf } from '../site/autograders.js';
import { gradescopeZipOf } from '../site/gradescope.js';
import { runnerOf } from '../site/report.js';
import { readSettings } from '../site/settings.js';

const site = process.env.ADDRTRANS_SITE ?? path.resolve(import.meta.dirname, '../../build/web/site');
const native = process.env.ADDRTRANS_NATIVE ?? path.resolve(import.meta.dirname, '../../build/default/addrtrans');
const source = path.resolve(import.meta.dirname, '../../src/11.cpp');
const runner = runnerOf(await WebAssembly.compile(fs.readFileSync(path.join(site, 'addrtrans.wasm'))));
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'addrtrans-gradescope-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
fs.chmodSync(scratch, 0o755);

// The teacher's build command: a script handed in as it is, or C++ built.
const build = 'if [ -f addrtrans.sh ]; then cp addrtrans.sh addrtrans && chmod +x addrtrans; ' +
  'else c++ -std=c++20 -O2 -o addrtrans *.cpp; fi';
const settings = readSettings(new URLSearchParams('seed=31&count=6&robust=1&visible=3&hidden=output')).settings;
const cases = await classCasesOf(runner, settings);
const zip = await gradescopeZipOf(cases, { build });

// The zip unpacked into source/ of a folder of Gradescope's layout, the submission's files in
// submission/, and run_autograder run there, as root would run it but as nobody where the tests
// run as root, with a temporary folder of its own, which it must leave as it found it; gives
// results.json.
function graded(name, files, from = zip) {
  const root = path.join(scratch, name);
  const tmp = path.join(root, 'tmp');
  fs.mkdirSync(tmp, { recursive: true });
  fs.chmodSync(tmp, 0o1777);
  for (const [file, bytes] of Object.entries(unzipSync(from))) {
    fs.mkdirSync(path.dirname(path.join(root, 'source', file)), { recursive: true });
    fs.writeFileSync(path.join(root, 'source', file), bytes);
  }
  for (const [file, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, 'submission', file)), { recursive: true });
    fs.writeFileSync(path.join(root, 'submission', file), text);
  }
  fs.copyFileSync(path.join(root, 'source', 'run_autograder'), path.join(root, 'run_autograder'));
  fs.chmodSync(path.join(root, 'run_autograder'), 0o755);
  execFileSync(path.join(root, 'run_autograder'), { cwd: root,
    env: { ...process.env, AUTOGRADER: root, AUTOGRADER_USER: 'nobody', TMPDIR: tmp } });
  assert.deepEqual(fs.readdirSync(tmp), [], 'what run_autograder left in the temporary folder');
  return JSON.parse(fs.readFileSync(path.join(root, 'results', 'results.json'), 'utf8'));
}

test('the zip library on the site is the module of the fflate that the lock file pins, byte for byte', () => {
  const pinned = path.resolve(import.meta.dirname, '../node_modules/fflate');
  assert.equal(fs.readFileSync(path.resolve(import.meta.dirname, '../site/fflate.js'), 'utf8'),
    fs.readFileSync(path.join(pinned, 'esm/browser.js'), 'utf8'));
  assert.equal(fs.readFileSync(path.resolve(import.meta.dirname, '../site/fflate-LICENSE.txt'), 'utf8'),
    fs.readFileSync(path.join(pinned, 'LICENSE'), 'utf8'));
});

test('the zip: setup.sh and run_autograder at its root, both executable, and each case as its files', () => {
  const names = Object.keys(unzipSync(zip));
  assert.deepEqual(names.slice(0, 3), ['setup.sh', 'run_autograder', 'cases.json']);
  assert.equal(names.length, 3 + 2 * cases.length);
  const listed = JSON.parse(new TextDecoder().decode(unzipSync(zip)['cases.json']));
  assert.deepEqual(listed.map((c) => c.shown), cases.map((_, k) => (k < 3 ? 'all' : 'output')));
  // The rights of each entry as another reader of zips, Python's, finds them.
  fs.writeFileSync(path.join(scratch, 'autograder.zip'), zip);
  const modes = execFileSync('python3', ['-c', 'import sys, zipfile; print(" ".join(oct(i.external_attr >> 16) ' +
    'for i in zipfile.ZipFile(sys.argv[1]).infolist()[:3]))', path.join(scratch, 'autograder.zip')], { encoding: 'utf8' });
  assert.equal(modes.trim(), '0o100755 0o100755 0o100644');
});

test('results.json as Gradescope reads it: the program gets every point, a faulty one loses the cases its fault touches', () => {
  const right = graded('right', { 'addrtrans.cpp': fs.readFileSync(source) });
  assert.deepEqual(Object.keys(right), ['tests']);
  for (const t of right.tests) {
    assert.deepEqual(Object.keys(t).sort(), ['max_score', 'name', 'score', 'status', 'visibility'], t.name);
    assert.deepEqual([t.score, t.max_score, t.status, t.visibility], [1, 1, 'passed', 'visible'], t.name);
  }
  assert.deepEqual(right.tests.map((t) => t.name), cases.map((c) => c.name));
  // It names page 0 in every page rejection.
  const faulty = graded('faulty', { 'addrtrans.sh':
    `#!/bin/bash\nset -o pipefail\n"${native}" | sed 's/Invalid! Page [0-9-]* does/Invalid! Page 0 does/'\n` });
  const touched = cases.filter((c) => /Invalid! Page [1-9]/.test(c.output)).map((c) => c.name);
  assert.ok(touched.length > 0);
  assert.deepEqual(faulty.tests.filter((t) => t.score === 0).map((t) => t.name), touched);
  for (const t of faulty.tests.filter((x) => x.score === 0)) {
    const k = cases.findIndex((c) => c.name === t.name);
    // Shown whole, the first line that differs; hidden, what the program wrote alone.
    assert.match(t.output, k < 3 ? /^line \d+: expected ".*Invalid! Page [1-9]\d* does not exist\.", got ".*Invalid! Page 0/
      : /^What the program wrote:\n/, t.name);
    assert.ok(k < 3 || !t.output.includes(cases[k].output), 'no expected output shown');
  }
});

test('a submission that does not build gets a results.json that says so, every case failed', () => {
  const broken = graded('broken', { 'addrtrans.cpp': 'int main() { return 0 }\n' });
  assert.equal(broken.tests[0].name, 'The build');
  assert.equal(broken.tests[0].status, 'failed');
  assert.match(broken.tests[0].output, /does not build with [^\n]*\n[\s\S]*error/);
  assert.deepEqual(broken.tests.slice(1).map((t) => [t.name, t.score, t.max_score]), cases.map((c) => [c.name, 0, 1]));
});

test('the default build, the grader\'s own script as the site holds it, builds a C++20 program in a folder below', async () => {
  const { DEFAULT_BUILD } = await import(path.join(site, 'build.js'));
  assert.equal(DEFAULT_BUILD, fs.readFileSync(path.resolve(import.meta.dirname, '../../src/grade/build.sh'), 'utf8'));
  const right = graded('default-build', { 'src/main.cpp': fs.readFileSync(source), 'README.txt': 'Lab 3\n' },
    await gradescopeZipOf(cases, { build: DEFAULT_BUILD }));
  assert.deepEqual(right.tests.map((t) => t.status), cases.map(() => 'passed'));
});
