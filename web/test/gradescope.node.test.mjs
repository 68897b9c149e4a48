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
import { gradescopeFilesOf, gradescopeZipOf } from '../site/gradescope.js';
import { runnerOf } from '../site/report.js';
import { readSettings } from '../site/settings.js';

const site = process.env.ADDRTRANS_SITE ?? path.resolve(import.meta.dirname, '../../build/web/site');
const native = process.env.ADDRTRANS_NATIVE ?? path.resolve(import.meta.dirname, '../../build/default/addrtrans');
const source = path.resolve(import.meta.dirname, '../../src/11.cpp');
const runner = runnerOf(await WebAssembly.compile(fs.readFileSync(path.join(site, 'addrtrans.wasm'))));
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'addrtrans-gradescope-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
fs.chmodSync(scratch, 0o755);

// The teacher's build command: a build script of the submission's own, a script handed in as it
// is, or C++ built.
const build = 'if [ -f build.sh ]; then sh build.sh; ' +
  'elif [ -f addrtrans.sh ]; then cp addrtrans.sh addrtrans && chmod +x addrtrans; ' +
  'else c++ -std=c++20 -O2 -o addrtrans *.cpp; fi';
const settings = readSettings(new URLSearchParams('seed=31&count=6&robust=1&visible=3&hidden=output')).settings;
const cases = await classCasesOf(runner, settings);
const zip = await gradescopeZipOf(cases, { build, language: 'cpp' });
const asRoot = process.getuid?.() === 0;

// The user that run_autograder runs the submissions as where the tests run as root: a number of
// this run's own, which no user has and no process runs as, since run_autograder ends every
// process of that user and the kernel counts them all against its process limit.
const student = 2_000_000 + process.pid;

// Processes of the student's user that are still alive (zombies aside).
function studentsLeft() {
  return fs.readdirSync('/proc').filter((pid) => /^\d+$/.test(pid)).filter((pid) => {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      return Number(/^Uid:\s+(\d+)/m.exec(status)[1]) === student && !/^State:\s+[ZX]/m.test(status);
    } catch {
      return false;  // it ended as it was read
    }
  });
}
assert.ok(!fs.readFileSync('/etc/passwd', 'utf8').split('\n').some((line) => line.split(':')[2] === String(student)) &&
  studentsLeft().length === 0, `the uid ${student} is taken`);

// The zip unpacked into source/ of a folder of Gradescope's layout, the submission's files in
// submission/ (each a text, or a symbolic link or a FIFO, in folders where its name has them),
// and run_autograder run there, as root would run it but as the student's user where the tests
// run as root, with a temporary folder of its own, which it must leave as it found it; gives
// results.json.
function graded(name, files, user = String(student), from = zip) {
  const root = path.join(scratch, name);
  const tmp = path.join(root, 'tmp');
  fs.mkdirSync(tmp, { recursive: true });
  fs.chmodSync(tmp, 0o1777);
  for (const [file, bytes] of Object.entries(unzipSync(from))) {
    fs.mkdirSync(path.dirname(path.join(root, 'source', file)), { recursive: true });
    fs.writeFileSync(path.join(root, 'source', file), bytes);
  }
  fs.mkdirSync(path.join(root, 'submission'), { recursive: true });
  for (const [file, made] of Object.entries(files)) {
    const where = path.join(root, 'submission', file);
    fs.mkdirSync(path.dirname(where), { recursive: true });
    if (typeof made === 'string' || made instanceof Uint8Array) {
      fs.writeFileSync(where, made);
    } else if (made.link) {
      fs.symlinkSync(made.link, where);
    } else {
      execFileSync('mkfifo', [where]);
    }
  }
  fs.copyFileSync(path.join(root, 'source', 'run_autograder'), path.join(root, 'run_autograder'));
  fs.chmodSync(path.join(root, 'run_autograder'), 0o755);
  execFileSync(path.join(root, 'run_autograder'), { cwd: root,
    env: { ...process.env, AUTOGRADER: root, AUTOGRADER_USER: user, TMPDIR: tmp } });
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

// A build command's "$" patterns, which a replacement string would read, quotes, backslashes, and
// characters past ASCII that a reader might take for a line break.
const HOSTILE_BUILDS = ["cc -Wl,-rpath,'$$ORIGIN' -o addrtrans *.cpp", "echo $' $` $& $1 $$ \"q\" \\\\ done",
  'make\u007F\u0085\u2028\u2029\u009B\tall', 'c++ -o addrtrans *.cpp\nstrip addrtrans'];

test('run_autograder holds the build command as typed: its BUILD line read by Python\'s own parser', () => {
  const read = 'import ast, json, sys\ntree = ast.parse(sys.stdin.read())\n' +
    'print(json.dumps([ast.literal_eval(n.value) for n in tree.body if isinstance(n, ast.Assign) and n.targets[0].id == "BUILD"]))';
  for (const command of HOSTILE_BUILDS) {
    const script = gradescopeFilesOf(cases, { build: command }).find((f) => f.name === 'run_autograder').bytes;
    assert.deepEqual(JSON.parse(execFileSync('python3', ['-c', read], { input: script, encoding: 'utf8' })), [command],
      JSON.stringify(command));
  }
  // The name a message gives the build: the command as typed, line breaks and all, or the default build's.
  const name = read.replace('"BUILD"', '"BUILD_NAME"');
  for (const [how, shown] of [[{ build: HOSTILE_BUILDS[3] }, `"${HOSTILE_BUILDS[3]}"`], [{ build: 'sh build.sh', byDefault: true },
    'the default build']]) {
    const script = gradescopeFilesOf(cases, how).find((f) => f.name === 'run_autograder').bytes;
    assert.deepEqual(JSON.parse(execFileSync('python3', ['-c', name], { input: script, encoding: 'utf8' })), [shown]);
  }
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
  // Every test has a score, as Gradescope asks where the results have none of their own.
  assert.deepEqual([broken.tests[0].name, broken.tests[0].score, broken.tests[0].max_score, broken.tests[0].status],
    ['The build', 0, 0, 'failed']);
  assert.match(broken.tests[0].output, /does not build with [^\n]*\n[\s\S]*error/);
  assert.deepEqual(broken.tests.slice(1).map((t) => [t.name, t.score, t.max_score]), cases.map((c) => [c.name, 0, 1]));
  // A build that ends well but makes no program is told apart from one that fails.
  const none = graded('no-program', { 'build.sh': 'echo built\n' });
  assert.equal(none.tests[0].output, `With "${build}", the build ended with status 0 but made no ./addrtrans.\nbuilt`);
});

test('an autograder that cannot grade at all still writes results.json, with a score of 0',
  { skip: !asRoot && 'run as root only' }, () => {
  const lost = graded('no-user', { 'addrtrans.sh': `#!/bin/sh\nexec "${native}"\n` }, 'no-such-student');
  assert.deepEqual(lost, { score: 0,
    output: 'The autograder could not grade the submission: ' +
      'there is no user "no-such-student" to run the submission as' });
});

// The pids of the daemons that the daemon's submission starts, one a line, which it checks in
// each run and the test ends whatever happens, before the scratch folder goes.
const daemons = path.join(scratch, 'daemons');
fs.writeFileSync(daemons, '');
fs.chmodSync(daemons, 0o666);
process.prependListener('exit', () => {
  for (const pid of fs.readFileSync(daemons, 'utf8').split('\n').filter(Boolean)) {
    try {
      process.kill(Number(pid), 'SIGKILL');
    } catch {
      // ended already
    }
  }
});

// The menu that the program shows first.
const menu = '\n1. Paging\n2. Segmentation\n3. Exit\nEnter choice: ';
const passes = () => [1, undefined];

// Submissions that try what a student should not get away with, each with the mark and the
// output that each case gets for it. Those that need the user of their own that root switches
// to, for its process limit and for ending its processes, run as root only; a fork bomb runs
// under that limit alone.
const hostile = [
  // It says what it reads of the autograder's files, which would cost it each case.
  { name: 'links to the autograder\'s own files, and a FIFO, are not copied: nothing of the cases is read through them',
    files: { everything: { link: '../source' }, 'cases.json': { link: '../source/cases.json' },
      pipe: { fifo: true },
      'addrtrans.sh': `#!/bin/bash\ncat everything/cases/001/output cases.json 2>/dev/null\nexec "${native}"\n` },
    expected: passes },
  // It says which daemon of the build's or of an earlier case's is still running, then starts its
  // own and records its pid.
  { name: 'a daemon in a session of its own, started by the build or by a case, is ended before the next case runs',
    root: true,
    files: { 'build.sh': 'cp addrtrans.sh addrtrans && chmod +x addrtrans && ./addrtrans build\n',
      'addrtrans.sh': `#!/bin/bash
while read -r pid; do
  if kill -0 "$pid" 2>/dev/null; then echo "the daemon $pid of an earlier run is still running"; fi
done < "${daemons}"
setsid sleep infinity </dev/null >/dev/null 2>&1 &
echo $! >> "${daemons}"
[ "$1" = build ] || exec "${native}"
` },
    expected: passes },
  // It bombs only under a process limit of at most 64: its processes fork for good, racing
  // whatever ends them, until the limit refuses it one; it says so where it can start none.
  { name: 'a fork bomb stays within the process limit, and what is left of it is ended before the next case runs',
    root: true,
    files: { 'addrtrans.cpp': `#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
int main() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur > 64) {
    std::puts("no process limit");
  } else {
    long started = 0;
    for (pid_t pid = fork(); pid >= 0; pid = fork()) {
      if (pid == 0) {
        for (;;) {
          fork();
        }
      }
      started++;
    }
    if (started == 0) {
      std::puts("no process left to start");
    }
  }
  std::fflush(stdout);
  execl(${JSON.stringify(native)}, "addrtrans", static_cast<char*>(nullptr));
  return 1;
}
` },
    expected: passes },
  // It says so when it gets a gibibyte, which it never touches.
  { name: 'a gibibyte of memory is refused', files: { 'addrtrans.cpp': `#include <cstdio>
#include <cstdlib>
#include <unistd.h>
int main() {
  void* volatile most = std::malloc(std::size_t{1} << 30);
  if (most != nullptr) {
    std::puts("a gibibyte was mine");
    std::fflush(stdout);
  }
  std::free(most);
  execl(${JSON.stringify(native)}, "addrtrans", static_cast<char*>(nullptr));
  return 1;
}
` },
    expected: passes },
  // It warns on standard error, then is the right program.
  { name: 'a warning on standard error costs nothing',
    files: { 'addrtrans.sh': `#!/bin/bash\necho "warning: this may take a while" >&2\nexec "${native}"\n` },
    expected: passes },
  // It shows the menu and dies of a segmentation fault before it reads a choice.
  { name: "a crash is the program's own signal, by number and name, after the output it wrote",
    files: { 'addrtrans.cpp': `#include <csignal>
#include <cstdio>
int main() {
  std::fputs(${JSON.stringify(menu)}, stdout);
  std::fflush(stdout);
  std::raise(SIGSEGV);
}
` },
    expected: (c, k) => [0, k < 3
      ? `killed by signal 11 (segmentation fault); line 6: expected ${JSON.stringify(c.output.split('\n')[5])}, ` +
        'got nothing more'
      : `What the program wrote:\n${menu}`] },
];

for (const { name, files, root, expected } of hostile) {
  test(`a hostile submission: ${name}`, { skip: root && !asRoot && 'run as root only' }, () => {
    const got = graded(name.split(' ').slice(0, 3).join('-'), files);
    assert.deepEqual(got.tests?.map((t) => [t.score, t.output]), cases.map(expected));
    if (asRoot) {
      assert.deepEqual(studentsLeft(), [], 'processes of the student left running');
    }
  });
}

// The default build, the grader's own script as the site holds it, on a right program of each
// language as a student hands it in, with what setup.sh installs for that language.
const fixtures = path.resolve(import.meta.dirname, '../../tests/fixtures');
const { DEFAULT_BUILD } = await import(path.join(site, 'build.js'));
const languages = [
  ['cpp', 'build-essential', { 'src/main.cpp': fs.readFileSync(source), 'README.txt': 'Lab 3\n' }],
  ['java', 'default-jdk-headless', { 'src/Main.java': fs.readFileSync(path.join(fixtures, 'Main.java')) }],
  ['python', null, { 'addrtrans.py': fs.readFileSync(path.join(fixtures, 'right.py')) }],
];

test('the default build on the site is the grader\'s own script', () => {
  assert.equal(DEFAULT_BUILD, fs.readFileSync(path.resolve(import.meta.dirname, '../../src/grade/build.sh'), 'utf8'));
});

for (const [language, needs, files] of languages) {
  test(`the default build builds a right program in ${language}, which gets every point`, async () => {
    const own = await gradescopeZipOf(cases, { build: DEFAULT_BUILD, language });
    const setup = new TextDecoder().decode(unzipSync(own)['setup.sh']);
    const installed = /apt-get install -y --no-install-recommends (.*)\n/.exec(setup)[1].split(' ');
    assert.deepEqual(installed, [...(needs ? [needs] : []), 'python3']);
    const right = graded(`default-build-${language}`, files, String(student), own);
    assert.deepEqual(right.tests.map((t) => [t.name, t.status, t.output]), cases.map((c) => [c.name, 'passed', undefined]));
  });
}
