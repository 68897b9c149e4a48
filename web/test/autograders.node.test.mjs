// The autograders' files: each writer against a table of outputs that stress its format, read
// back by a reader written from that format's documentation; then a set of 10 mixed questions
// with robust=1, whose files, run by each autograder's own rules, give the program itself every
// mark and a program with one kind of fault only the marks that the fault does not touch.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import YAML from 'yaml';

import { RUNS, casesOf, classCasesOf, classroomOf, codeRunnerFilesOf, codeRunnerOf, vplCasesOf, vplFileOf,
  vplStatementOf } from '../site/autograders.js';
import { LANGUAGES } from '../site/settings.js';
import { MOST_FILE } from '../site/files.js';
import { generator, setOf } from '../site/questions.js';
import { reportOf, runnerOf } from '../site/report.js';
import { readSettings } from '../site/settings.js';

const site = process.env.ADDRTRANS_SITE ?? path.resolve(import.meta.dirname, '../../build/web/site');
const native = process.env.ADDRTRANS_NATIVE ?? path.resolve(import.meta.dirname, '../../build/default/addrtrans');
const runner = runnerOf(await WebAssembly.compile(fs.readFileSync(path.join(site, 'addrtrans.wasm'))));
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'addrtrans-graders-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
const how = { build: 'cc -O2 -o addrtrans *.c', command: './addrtrans' };

// ---- Readers, each written from its format's documentation ----

// VPL: a statement is a line "name = value", the name as VPL reduces it (letters only, any case);
// an input or an output runs on over the next lines until the next statement that ends it; an
// output in double quotes is exact text; "expected exit code" below 0 asks for that status and
// the output both (the newer checker), and one VPL's older checker never matches. A variation and a
// fail message stand before the input, where both checkers read them; a case with a variation
// counts only for a student of that variation (VPL_VARIATION), in any case.
function readVpl(text, variation = '') {
  const cases = [];
  let open = null;
  for (const line of text.split('\n')) {
    const statement = vplStatementOf(line);
    if (open && !['case', 'input', 'output', 'gradereduction', 'expectedexitcode'].includes(statement)) {
      cases.at(-1)[open] += `\n${line}`;
      continue;
    }
    open = null;
    const value = line.slice(line.indexOf('=') + 1);
    if (statement === 'case') {
      cases.push({ name: value.trim(), input: '', output: '', code: null });
    } else if (statement === 'input' || statement === 'output') {
      cases.at(-1)[statement] = value;
      open = statement;
    } else if (statement === 'expectedexitcode') {
      cases.at(-1).code = Number(value);
    } else if (statement === 'variation' || statement === 'failmessage') {
      assert.equal(cases.at(-1).input, '', `${statement} before the input`);
      cases.at(-1)[statement] = value.trim();
    } else {
      assert.equal(line, '', `a line outside any statement: ${line}`);
    }
  }
  return cases.filter((c) => !c.variation || c.variation.toLowerCase() === variation.toLowerCase()).map((c) => {
    const quoted = c.output.trim();
    assert.match(quoted, /^".*"$/s, `${c.name}: the output is exact text`);
    // Each line of an input ends with its line break; the newer checker drops one blank after "=".
    return { name: c.name, input: `${c.input.replace(/^ /, '')}`.replace(/\n?$/, '\n'), output: quoted.slice(1, -1),
      code: c.code, failMessage: c.failmessage ?? null };
  });
}

// VPL's exact text matches what the program wrote, CRs removed, less one final line break that the
// expected text does not have; a negative expected exit code must match as well.
function vplPasses(c, run) {
  const got = run.output.replaceAll('\r', '');
  const same = got === c.output || (!c.output.endsWith('\n') && got.endsWith('\n') && got.slice(0, -1) === c.output);
  return c.code === null || c.code >= 0 ? same : same && run.status === -c.code;
}

// GitHub Classroom: the workflow's steps; each I/O grader step runs its command in a shell with the
// input trimmed, passes when the command ends with 0 and its output, trimmed, equals the expected
// output trimmed, and gets its max-score then; the reporter adds up the steps it names.
function readClassroom(text) {
  const steps = YAML.parse(text).jobs['run-autograding-tests'].steps;
  const graders = steps.filter((s) => s.uses === 'classroom-resources/autograding-io-grader@v1');
  const reporter = steps.find((s) => s.uses === 'classroom-resources/autograding-grading-reporter@v1');
  for (const id of reporter.with.runners.split(',')) {
    assert.equal(reporter.env[`${id.toUpperCase()}_RESULTS`], `\${{steps.${id}.outputs.result}}`);
  }
  assert.deepEqual(reporter.with.runners.split(','), graders.map((s) => s.id));
  return { build: steps.find((s) => s.run)?.run, graders: graders.map((s) => ({ ...s.with })) };
}

function classroomScore(step, program) {
  const folder = fs.mkdtempSync(path.join(scratch, 'classroom-'));
  fs.symlinkSync(program, path.join(folder, 'addrtrans'));
  const run = spawnSync('/bin/sh', ['-c', step.command], { cwd: folder, input: String(step.input).trim(), encoding: 'utf8',
    timeout: step.timeout * 60000 });
  return run.status === 0 && run.stdout.trim() === String(step['expected-output']).trim() ? step['max-score'] : 0;
}

// CodeRunner: the question's test cases, each with its stdin, expected output, mark and whether it
// is an example; a case is right when the output equals the expected one once every line's
// trailing blanks and the trailing blank lines are gone.
function readCodeRunner(text, n = 1) {
  const file = path.join(fs.mkdtempSync(path.join(scratch, 'coderunner-')), 'question.xml');
  fs.writeFileSync(file, text);
  execFileSync('xmllint', ['--noout', file]);
  // xmllint writes a line break after the value.
  const xpath = (expression) => execFileSync('xmllint', ['--xpath', expression, file], { encoding: 'utf8' }).slice(0, -1);
  const question = `(//question[@type="coderunner"])[${n}]`;
  const count = Number(xpath(`count(${question}//testcase)`));
  const testcase = (k) => `(${question}//testcase)[${k + 1}]`;
  return {
    name: xpath(`string(${question}/name/text)`),
    category: xpath('string(//question[@type="category"]/category/text)'),
    questions: Number(xpath('count(//question[@type="coderunner"])')),
    type: xpath(`string(${question}//coderunnertype)`),
    grade: Number(xpath(`string(${question}//defaultgrade)`)),
    cases: Array.from({ length: count }, (_, k) => ({
      stdin: xpath(`string(${testcase(k)}/stdin/text)`),
      expected: xpath(`string(${testcase(k)}/expected/text)`),
      mark: Number(xpath(`string(${testcase(k)}/@mark)`)),
      example: xpath(`string(${testcase(k)}/@useasexample)`) === '1',
      display: xpath(`string(${testcase(k)}/display/text)`),
      parts: ['testcode', 'extra', 'display'].filter((p) => xpath(`count(${testcase(k)}/${p}/text)`) === '1'),
    })),
  };
}

const cleaned = (text) => text.split('\n').map((line) => line.trimEnd()).join('\n').replace(/\n+$/, '');

// ---- The writers on outputs that stress each format ----

const menu = '\n1. Paging\n2. Segmentation\n3. Exit\nEnter choice: ';
const STRESS = [
  { name: 'a leading blank line and a blank after the last prompt', input: '3\n', output: menu, status: 0 },
  { name: 'a rejection after the prompt', input: '7\n3\n', output: `${menu}Invalid choice\n${menu}`, status: 0 },
  { name: 'lines with "=" that are text', input: '3\n', output: 'x = 1\n5 == 5\n= at the start\n\n\n', status: 0 },
  { name: 'an input that ends inside a table', input: '1\n4\n3\n5\n2\n', output: `${menu}\n--- PAGING ---\n`, status: 1 },
  { name: 'the largest case', input: '3\n', output: `${'  Page 9999 -> Frame: '.repeat(1400)}\n`, status: 0 },
];

// The lines that VPL's checkers read as statements, a fixture that the grader is tested against
// too: the page's writer refuses any line of text that one of them would read as a statement.
test('VPL: the lines read as statements are those of the table the grader reads by', () => {
  const table = fs.readFileSync(path.resolve(import.meta.dirname, '../../tests/fixtures/vpl-lines.tsv'), 'utf8');
  const rows = table.split('\n').filter((row) => row !== '' && !row.startsWith('#'));
  assert.ok(rows.length > 0);
  for (const row of rows) {
    const [line, statement] = row.split('\t');
    assert.equal(vplStatementOf(line), statement === '-' ? null : statement, line);
  }
});

test('VPL: each case read back as written, the status asked for where it is not 0', () => {
  const read = readVpl(vplCasesOf(STRESS));
  assert.deepEqual(read, STRESS.map((c) => ({ name: c.name, input: c.input, output: c.output, code: c.status ? -c.status : null,
    failMessage: null })));
});

test('GitHub Classroom: each step read back as written, the build before them, the status tested in the command', () => {
  const { build, graders } = readClassroom(classroomOf(STRESS, how));
  assert.equal(build, how.build);
  assert.deepEqual(graders, STRESS.map((c) => ({ 'test-name': c.name, command: c.status ? `{ ./addrtrans\n}; test $? -eq ${c.status}` : './addrtrans',
    input: c.input, 'expected-output': c.output, 'comparison-method': 'exact', timeout: 1, 'max-score': 1 })));
});

test('CodeRunner: each case with the status 0 read back as written, a mark each, the first two as examples', () => {
  const question = readCodeRunner(codeRunnerOf(STRESS, { language: 'cpp', title: 'a <title> & more' }));
  const kept = STRESS.filter((c) => c.status === 0);
  assert.equal(question.type, 'cpp_program');
  assert.equal(question.grade, kept.length);
  assert.deepEqual(question.cases, kept.map((c, k) => ({ stdin: c.input, expected: c.output, mark: 1, example: k < 2,
    display: 'SHOW', parts: ['testcode', 'extra', 'display'] })));
});

// Commands and titles that a format would read as more than text, if written as typed: "$"
// patterns, quotes and backslashes, characters YAML folds as line breaks or cannot hold, XML's
// markup and a CDATA section's end.
const HOSTILE_COMMANDS = ["cc -Wl,-rpath,'$$ORIGIN' -o addrtrans *.c", "echo $' $` $& $1 \"q\" \\\\ done",
  'make\u007F all', 'make\u0085all', 'make\u2028all\u2029', 'make\u009B\u0080\uFEFF\tall', 'cc -o addrtrans *.c\nstrip addrtrans'];

// PyYAML, a reader of YAML 1.1 as GitHub's is: it refuses DEL and the C1 controls, and folds NEL
// as a line break. Where python3 has no PyYAML, null.
const PYYAML = 'import json, sys, yaml\nsteps = yaml.safe_load(sys.stdin)["jobs"]["run-autograding-tests"]["steps"]\n' +
  'print(json.dumps([steps[1]["run"], steps[2]["with"]["command"]]))';
const hasPyYaml = spawnSync('python3', ['-c', 'import yaml']).status === 0;

test('GitHub Classroom: a hostile build and run command read back as typed by the yaml package and PyYAML', (t) => {
  for (const command of HOSTILE_COMMANDS) {
    const text = classroomOf(STRESS.slice(0, 1), { build: command, command });
    assert.deepEqual(YAML.parseDocument(text).errors, [], JSON.stringify(command));
    const { build, graders } = readClassroom(text);
    assert.deepEqual([build, graders[0].command], [command, command], JSON.stringify(command));
    // YAML's printable characters alone, and no line break but LF, which every version reads alike.
    assert.doesNotMatch(text, /[^\t\n\x20-\x7E\xA0-\uD7FF\uE000-\uFEFE\uFF00-\uFFFD\u{10000}-\u{10FFFF}]|[\u2028\u2029]/u,
      JSON.stringify(command));
    if (hasPyYaml) {
      const read = spawnSync('python3', ['-c', PYYAML], { input: text, encoding: 'utf8' });
      assert.equal(read.status, 0, read.stderr);
      assert.deepEqual(JSON.parse(read.stdout), [command, command], JSON.stringify(command));
    }
  }
  if (!hasPyYaml) {
    t.diagnostic('python3 has no PyYAML: the file is read by the yaml package alone');
  }
});

test('GitHub Classroom: a run command that ends in a comment or a ";" still has its status tested', () => {
  const ending = STRESS.find((c) => c.status === 1);
  const programs = [0, 1].map((status) => {
    const program = path.join(fs.mkdtempSync(path.join(scratch, 'ending-')), 'program');
    fs.writeFileSync(program, `#!/bin/sh\nprintf '%s' '${ending.output}'\nexit ${status}\n`, { mode: 0o755 });
    return program;
  });
  for (const command of ['./addrtrans # note', './addrtrans;']) {
    const step = readClassroom(classroomOf([ending], { ...how, command })).graders[0];
    assert.deepEqual(programs.map((program) => classroomScore(step, program)), [0, 1], command);
  }
});

test('CodeRunner: a hostile title read back by xmllint as typed', () => {
  for (const title of [']]><x a="1">&amp;</x>', 'Lab {10:MULTICHOICE:=free marks~no} <b>', 'Übung 3 — “paging”']) {
    assert.equal(readCodeRunner(codeRunnerOf(STRESS, { language: 'c', title, stem: 's' })).name, title);
  }
  assert.throws(() => codeRunnerOf(STRESS, { language: 'c', title: 'Lab\u000C', stem: 's' }), /U\+000C, which no XML file can hold/);
});

test('what a format cannot carry is refused, not written broken', () => {
  const one = (output, name = 'a case') => [{ name, input: '3\n', output, status: 0 }];
  const refused = [
    [() => vplCasesOf(one('Output = 5\n')), /VPL would read the output line "Output = 5"/],
    [() => vplCasesOf(one('ok\n  case=2\n')), /VPL would read the output line "  case=2"/],
    [() => vplCasesOf(one('Expected exit code = 0\n')), /as a statement of its own/],
    [() => vplCasesOf(one('say "hi"\n')), /double quote/],
    [() => vplCasesOf(one('x'.repeat(256 * 1024))), /256 KB/],
    [() => vplCasesOf(one('ok\n', 'two\nlines')), /one line/],
    [() => classroomOf(one('x'.repeat(33 * 1024)), how), /32 KB/],
    [() => classroomOf(one('${{ secrets.TOKEN }}\n'), how), /expression/],
    [() => classroomOf(one('ok\n'), { ...how, command: './a ${{ github.token }}' }), /expression/],
  ];
  for (const [write, said] of refused) {
    assert.throws(write, said);
  }
});

// ---- A set's files, run by each autograder's rules ----

// A program with one kind of fault: it names page 0 in every page rejection.
const faulty = path.join(scratch, 'faulty');
fs.writeFileSync(faulty, `#!/bin/bash\nset -o pipefail\n"${native}" | sed 's/Invalid! Page [0-9-]* does/Invalid! Page 0 does/'\n`);
fs.chmodSync(faulty, 0o755);
const settings = readSettings(new URLSearchParams('seed=31&count=10&robust=1')).settings;
const cases = await casesOf(runner, settings, setOf(settings));
// The cases the fault touches, known from the expected outputs alone.
const touched = cases.filter((c) => /Invalid! Page [1-9]/.test(c.output)).map((c) => c.name);
const runNative = (program, input) => {
  const r = spawnSync(program, { input, encoding: 'utf8' });
  return { output: r.stdout, status: r.status };
};

test('a set of 10 mixed questions with robust=1: one case a question and a session, named by what it asks', () => {
  assert.deepEqual(new Set(cases.map((c) => c.name.replace(/ .*/, ''))).size, 11);
  assert.ok(cases.some((c) => c.name.startsWith('q')) && cases.some((c) => /^q\d+ paging/.test(c.name)) &&
    cases.some((c) => /^q\d+ segmentation/.test(c.name)), cases.map((c) => c.name).join('; '));
  assert.deepEqual(cases.slice(10).map((c) => [c.name, c.status]), [['robust: a word at the menu', 0],
    ['robust: a word in a dialogue', 0], ['robust: a page size of 0', 0], ['robust: a page that does not exist', 0], ['robust: a segment that does not exist', 0],
    ['robust: the input ends inside a table', 1]]);
  assert.ok(touched.length > 0 && touched.length < cases.length, `the fault touches ${touched}`);
  for (const c of cases) {
    assert.deepEqual(runNative(native, c.input), { output: c.output, status: c.status }, c.name);
  }
});

test('VPL for a class: a variation a student, each with that student\'s cases alone, hidden past the first two', async () => {
  const settings = readSettings(new URLSearchParams('seed=50&paging=3&segmentation=3&robust=1&students=3&visible=2')).settings;
  const written = vplCasesOf(await classCasesOf(runner, settings));
  for (const seed of [50, 51, 52]) {
    const student = { ...settings, students: null, seed, classSeed: 50 };
    const own = await casesOf(runner, student, setOf(student));
    const read = readVpl(written, `SEED${seed}`);
    assert.deepEqual(read.map((c) => [c.input, c.output]), own.map((c) => [c.input, c.output]), `seed ${seed}`);
    assert.deepEqual(read.filter((c) => !vplPasses(c, runNative(native, c.input))).map((c) => c.name), []);
    assert.deepEqual(read.map((c) => c.failMessage !== null), own.map((_, k) => k >= 2));
    // A hidden case's name says what kind of question it is, not its answer.
    assert.ok(read.slice(2).every((c) => /^(q\d+ (paging|segmentation)|robust: .*)$/.test(c.name)), read.map((c) => c.name).join('; '));
  }
  assert.deepEqual(readVpl(written, 'seed9'), []);
});

test('VPL: the program gets every case, the faulty one all but those its fault touches', () => {
  const read = readVpl(vplCasesOf(cases));
  assert.deepEqual(read.filter((c) => !vplPasses(c, runNative(native, c.input))).map((c) => c.name), []);
  assert.deepEqual(read.filter((c) => !vplPasses(c, runNative(faulty, c.input))).map((c) => c.name), touched);
});

test('GitHub Classroom: the program gets every point, the faulty one all but those its fault touches', () => {
  const { graders } = readClassroom(classroomOf(cases, how));
  assert.deepEqual(graders.filter((s) => classroomScore(s, native) !== 1).map((s) => s['test-name']), []);
  assert.deepEqual(graders.filter((s) => classroomScore(s, faulty) !== 1).map((s) => s['test-name']), touched);
});

test('CodeRunner: the program gets every mark, the faulty one all but those its fault touches', () => {
  const question = readCodeRunner(codeRunnerOf(cases, { language: 'c', title: 'set' }));
  assert.equal(question.type, 'c_program');
  assert.equal(question.cases.length, cases.length - 1, 'the case that ends with status 1 is left out');
  const wrong = (program) => question.cases.filter((c) => cleaned(runNative(program, c.stdin).output) !== cleaned(c.expected))
    .map((c) => cases.find((k) => k.input === c.stdin).name);
  assert.deepEqual(wrong(native), []);
  assert.deepEqual(wrong(faulty), touched.filter((name) => name !== 'robust: the input ends inside a table'));
});

test('CodeRunner for a class: a question a student in a category of the set, examples of both kinds, hidden cases hidden', async () => {
  const settings = readSettings(new URLSearchParams('seed=50&paging=3&segmentation=3&students=3&visible=2')).settings;
  const all = await classCasesOf(runner, settings);
  const text = codeRunnerOf(all, { language: 'c', title: 'Lab 3', stem: 'lab-3' });
  for (const [n, seed] of [[1, 50], [2, 51], [3, 52]]) {
    const question = readCodeRunner(text, n);
    assert.deepEqual([question.questions, question.category, question.name], [3, '$course$/top/lab-3/coderunner', `Lab 3, seed${seed}`]);
    const own = all.filter((c) => c.variation === `seed${seed}`);
    assert.deepEqual(question.cases.map((c) => c.stdin), own.map((c) => c.input));
    assert.deepEqual(question.cases.map((c) => c.display), own.map((_, k) => (k < 2 ? 'SHOW' : 'HIDE')));
    const examples = question.cases.map((c, k) => c.example && own[k].kind).filter(Boolean).sort();
    assert.deepEqual(examples, ['paging', 'segmentation']);
    assert.ok(question.cases.every((c) => cleaned(runNative(native, c.stdin).output) === cleaned(c.expected)));
  }
});

// ---- Students' programs in each language, run as each autograder runs them ----

// The right programs of each language, as a student hands them in, each under the name that
// GitHub Classroom's commands for the language run.
const fixtures = path.resolve(import.meta.dirname, '../../tests/fixtures');
const RIGHT = {
  c: { 'addrtrans.c': fs.readFileSync(path.join(fixtures, 'right.c'), 'utf8') },
  cpp: { 'addrtrans.cpp': fs.readFileSync(path.resolve(import.meta.dirname, '../../src/11.cpp'), 'utf8') },
  java: { 'Main.java': fs.readFileSync(path.join(fixtures, 'Main.java'), 'utf8') },
  python: { 'addrtrans.py': fs.readFileSync(path.join(fixtures, 'right.py'), 'utf8') },
};
const { DEFAULT_BUILD } = await import(path.join(site, 'build.js'));

// A folder holding a language's right program.
function handedIn(language) {
  const folder = fs.mkdtempSync(path.join(scratch, `${language}-`));
  for (const [name, text] of Object.entries(RIGHT[language])) {
    fs.writeFileSync(path.join(folder, name), text);
  }
  return folder;
}

for (const language of Object.keys(RUNS)) {
  test(`GitHub Classroom in ${LANGUAGES[language]}: the language's commands build and run a right program, which gets every point`, () => {
    const own = RUNS[language];
    const { build, graders } = readClassroom(classroomOf(cases, { build: own.build ?? DEFAULT_BUILD, command: own.command }));
    assert.equal(build, own.build === '' ? undefined : own.build ?? DEFAULT_BUILD);
    const folder = handedIn(language);
    // A JVM keeps no performance data in /tmp, which the tests leave as they found it.
    const env = { ...process.env, JAVA_TOOL_OPTIONS: '-XX:-UsePerfData' };
    if (build !== undefined) {
      execFileSync('/bin/sh', ['-c', build], { cwd: folder, stdio: 'ignore', env });
    }
    // The I/O grader runs each command in a shell, its input trimmed, and compares the output
    // trimmed with the expected output, which reaches it trimmed too.
    const scores = graders.map((step) => {
      const run = spawnSync('/bin/sh', ['-c', step.command], { cwd: folder, input: String(step.input).trim(), encoding: 'utf8',
        timeout: step.timeout * 60000, env });
      return run.status === 0 && run.stdout.trim() === String(step['expected-output']).trim() ? step['max-score'] : 0;
    });
    assert.deepEqual(scores, graders.map(() => 1), graders.map((s) => s.command).join('; '));
  });
}

// CodeRunner's prototypes run an answer as Jobe runs it: java_program's template is the answer
// alone, in a file named after its public class, compiled with javac and run with java; python3's
// is a combinator that, with a test's own standard input, runs once a test: the answer, then the
// answer again in a string, escaped by its "py" escaper, and the test's code, empty here. Jobe ends
// an input with a line break where it has none.
const RUN_ANSWER = {
  java: (answer, folder) => {
    const [, , name] = /public\s(\w*\s)*class\s*(\w+)[^\w]/.exec(answer);
    fs.writeFileSync(path.join(folder, `${name}.java`), answer);
    // Neither JVM keeps performance data in /tmp, which the tests leave as they found it.
    execFileSync('javac', ['-J-XX:-UsePerfData', `${name}.java`], { cwd: folder });
    return ['java', '-XX:-UsePerfData', name];
  },
  python: (answer, folder) => {
    const escaped = answer.replaceAll('\\', '\\\\').replaceAll('"', '\\"');
    fs.writeFileSync(path.join(folder, '__tester__.python3'),
      `${answer}\n\n__student_answer__ = """${escaped}"""\n\nSEPARATOR = "#<ab@17943918#@>#"\n\n\n\n\n`);
    return ['python3', '__tester__.python3'];
  },
};

for (const language of ['java', 'python']) {
  test(`CodeRunner in ${LANGUAGES[language]}: the question holds its prototype, and a right answer gets every mark`, () => {
    const question = readCodeRunner(codeRunnerOf(cases, { language, title: 'set' }));
    assert.equal(question.type, RUNS[language].coderunner);
    const folder = fs.mkdtempSync(path.join(scratch, `coderunner-${language}-`));
    const [command, ...args] = RUN_ANSWER[language](Object.values(RIGHT[language])[0], folder);
    const wrong = question.cases.filter((c) => {
      const run = spawnSync(command, args, { cwd: folder, input: c.stdin.replace(/(?<!\n)$/, '\n'), encoding: 'utf8' });
      return run.stderr !== '' || cleaned(run.stdout) !== cleaned(c.expected);
    });
    assert.deepEqual(wrong.map((c) => c.stdin), []);
  });
}

test('the example cases file is the page\'s own for its set', async () => {
  const example = readSettings(new URLSearchParams('seed=2027&count=8&robust=1')).settings;
  const written = vplCasesOf(await casesOf(runner, example, setOf(example)));
  assert.equal(fs.readFileSync(path.resolve(import.meta.dirname, '../../examples/vpl_evaluate.cases'), 'utf8'), written);
});

// ---- A class of 300 ----

const classOf = (query) => readSettings(new URLSearchParams(`seed=2027&students=300&${query}`)).settings;
const bytes = (text) => Buffer.byteLength(text);
const everyOutcome = ['paging missing', 'paging translated', 'segmentation missing', 'segmentation past', 'segmentation translated'];
// The outcome of a case of a question, from the expected output alone, as the program reports it.
const outcomeOfCase = (c) => `${c.name.split(' ')[1].replace(',', '')} ${reportOf(c.output).outcome}`;

test('VPL for a class of 300: the variations asked for, any of them every outcome, the file at most 2 MB or refused', async () => {
  for (const [query, variations] of [['count=8&robust=1', 10], ['count=8&robust=1&variations=4', 4], ['count=8&variations=1', 1]]) {
    const settings = classOf(query);
    const all = await classCasesOf(runner, settings);
    const text = vplFileOf(all);
    assert.ok(bytes(text) <= MOST_FILE, `${query}: ${bytes(text)} bytes`);
    const names = variations === 1 ? [''] : Array.from({ length: variations }, (_, k) => `seed${2027 + k}`);
    assert.deepEqual([...new Set(all.map((c) => c.variation ?? ''))], names, query);
    // VPL hands each student a variation at random: 2,000 students drawn, each with every outcome.
    const outcomes = names.map((name) => [...new Set(readVpl(text, name).filter((c) => /^q\d+ /.test(c.name))
      .map(outcomeOfCase))].sort());
    const random = generator(1);
    for (let d = 0; d < 2000; d++) {
      assert.deepEqual(outcomes[random.below(names.length)], everyOutcome, `${query}: draw ${d + 1}`);
    }
  }
  // A file past 2 MB is refused, with how many of its first variations fit, and that many do.
  const all = await classCasesOf(runner, classOf('count=10&robust=1&variations=300'));
  assert.throws(() => vplFileOf(all), /^Error: VPL's cases file would be 2\.\d MB, past the 2 MB a server takes at most: choose at most \d+ variations/);
  const fit = Number(/at most (\d+) variations/.exec((() => {
    try {
      vplFileOf(all);
    } catch (e) {
      return e.message;
    }
  })())[1]);
  const ofFirst = (n) => all.filter((c) => Number(c.variation.slice(4)) < 2027 + n);
  assert.ok(bytes(vplCasesOf(ofFirst(fit))) <= MOST_FILE && bytes(vplCasesOf(ofFirst(fit + 1))) > MOST_FILE, `${fit} fit`);
});

test('CodeRunner for a class of 300: parts of at most 2 MB, each whole, its own category, every question once', async (t) => {
  for (const [query, parts] of [['count=8&robust=1', 1], ['count=10&robust=1&variations=300', 3]]) {
    const settings = classOf(query);
    const all = await classCasesOf(runner, settings);
    const files = codeRunnerFilesOf(all, { language: 'c', title: 'Lab', stem: 'lab', name: 'lab-coderunner.xml' });
    assert.deepEqual(files.map((f) => f.name), parts === 1 ? ['lab-coderunner.xml']
      : Array.from({ length: parts }, (_, k) => `lab-coderunner-${k + 1}.xml`), query);
    const names = [];
    for (const [k, file] of files.entries()) {
      assert.ok(bytes(file.text) <= MOST_FILE, `${query}, part ${k + 1}: ${bytes(file.text)} bytes`);
      const path_ = path.join(fs.mkdtempSync(path.join(scratch, 'coderunner-')), 'part.xml');
      fs.writeFileSync(path_, file.text);
      // Each part well-formed, opening the category before its first question.
      const [category, ...questions] = execFileSync('xmllint', ['--xpath', '//question[@type="category"]/category/text/text() | ' +
        '//question[@type="coderunner"]/name/text/text()', path_], { encoding: 'utf8', maxBuffer: 1 << 26 }).trim().split('\n');
      assert.equal(category, '$course$/top/lab/coderunner', `part ${k + 1} opens the category`);
      names.push(...questions);
    }
    assert.deepEqual(names, [...new Set(all.map((c) => c.variation))].map((v) => `Lab, ${v}`), query);
    t.diagnostic(`${query}: ${files.map((f) => bytes(f.text)).join(', ')} bytes`);
  }
});
