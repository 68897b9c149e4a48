// The files that grade students' own programs: the set as one input with its key, and the
// autograders that courses use, one case a question, so that each case passes or fails alone:
// VPL's test cases, a GitHub Classroom workflow, and a CodeRunner question for Moodle. Every
// expected output is what the program itself writes for the case's input, and nothing here works
// out an answer of its own. Nothing here touches the page, so that Node can test it as it is.

import { MOST_FILE, moodleCategory, namedParts, partsOf } from './files.js';
import { answersOf, sessionOf, setOf } from './questions.js';
import { KINDS, fileNameOf, variationsOf } from './settings.js';
import { cdata, escapeXml } from './xml.js';

/** @typedef {import('./questions.js').Question} Question */
/** @typedef {import('./report.js').Runner} Runner */
/** @typedef {import('./settings.js').Settings} Settings */
/**
 * @typedef {{name: string, input: string, output: string, status: number, kind?: string,
 *   variation?: string | null, hidden?: 'output' | 'name' | null}} Case
 * kind: the kind of question a case asks, none for a robust session; variation: the set it belongs
 * to, where the file holds several; hidden: what a student sees of it when it fails, where it is
 * not shown whole.
 */

/** @typedef {'c' | 'cpp' | 'java' | 'python'} Language */

/**
 * The languages of students' programs, each with CodeRunner's built-in prototype that runs a whole
 * program of it, and the commands that build and run one in GitHub Classroom where the teacher
 * gives none: C and C++ the default build's, which makes ./addrtrans; Java compiled with javac and
 * run as the class Main; Python's file run as it is, with nothing to build. Gradescope builds
 * every language with the default build. A build of null stands for the default build, and an
 * empty one for none.
 * @type {Record<Language, {coderunner: string, build: string | null, command: string}>}
 */
export const RUNS = {
  c: { coderunner: 'c_program', build: null, command: './addrtrans' },
  cpp: { coderunner: 'cpp_program', build: null, command: './addrtrans' },
  java: { coderunner: 'java_program', build: "javac -d . $(find . -name '*.java')", command: 'java -cp . Main' },
  python: { coderunner: 'python3', build: '', command: 'python3 addrtrans.py' },
};

// ---- Sessions a program must survive, and the set as one input ----

// Sessions that a student's program must survive, besides the set's questions, each with what it
// asks: words that are not numbers at the menu and in a dialogue, a page size of 0, a page and a
// segment that do not exist. Each ends at the menu, where Exit follows.
/** @type {[string, (string | number)[]][]} */
export const ROBUST = [['a word at the menu', ['x', '1.5']], ['a word in a dialogue', [1, 'four', 4, 1, 5, 3]],
  ['a page size of 0', [1, 0, 1, 5, 3]], ['a page that does not exist', [1, 4, 2, 5, 2, 9]],
  ['a segment that does not exist', [2, 1, 100, 50, 3, 10]]];
// And an input that ends inside a table, which the program ends with status 1.
export const CUT = { name: 'the input ends inside a table', answers: [1, 4, 3, 5, 2] };

/**
 * The files that grade a student's program: the set's sessions as one input, one answer a line,
 * ending with Exit, and exactly what the program writes for it; with robust, the sessions above
 * in it, and an input that ends inside a table with its own key. Each comes with the status the
 * program ends with.
 * @param {Runner} runner
 * @param {Settings} settings
 * @param {Question[]} questions
 * @returns {Promise<{name: string, text: string, status?: number}[]>}
 */
export async function gradingFilesOf(runner, settings, questions) {
  const answers = [...questions.flatMap((q) => answersOf(q)), ...(settings.robust ? ROBUST.flatMap(([, a]) => a) : []), 3];
  const input = answers.join('\n') + '\n';
  const key = await runner.run(input);
  const files = [{ name: fileNameOf(settings, 'questions'), text: input },
    { name: fileNameOf(settings, 'key'), text: key.output, status: key.status }];
  if (settings.robust) {
    const cut = CUT.answers.join('\n') + '\n';
    const cutKey = await runner.run(cut);
    files.push({ name: fileNameOf(settings, 'cutQuestions'), text: cut },
      { name: fileNameOf(settings, 'cutKey'), text: cutKey.output, status: cutKey.status });
  }
  return files;
}

// ---- The cases ----

/**
 * One case a question, named after what it asks (read from the program's report), then, with
 * robust, one a session that a program must survive, and the input that ends inside a table,
 * which the program ends with status 1. Each input is one answer a line.
 * @param {Runner} runner
 * @param {Settings} settings
 * @param {Question[]} questions
 * @returns {Promise<Case[]>}
 */
export async function casesOf(runner, settings, questions) {
  const cases = [];
  for (const [k, q] of questions.entries()) {
    const input = sessionOf(q);
    const { output, status, report } = await runner.run(input);
    cases.push({ name: `q${k + 1} ${askedBy(q, report)}`, input, output, status, kind: q.kind });
  }
  if (settings.robust) {
    /** @type {[string, (string | number)[]][]} */
    const sessions = [...ROBUST.map(([name, answers]) => /** @type {[string, (string | number)[]]} */ ([name, [...answers, 3]])),
      [CUT.name, CUT.answers]];
    for (const [name, answers] of sessions) {
      const input = answers.join('\n') + '\n';
      const { output, status } = await runner.run(input);
      cases.push({ name: `robust: ${name}`, input, output, status });
    }
  }
  return cases;
}

/**
 * The cases of a class: each variation's set's own (variationsOf), marked with its variation where
 * there are several, the cases past the visible ones marked hidden, and named without what their
 * answer is. VPL and CodeRunner hand each student one variation at random, so a few stand for a
 * class of any size.
 * @param {Runner} runner
 * @param {Settings} settings
 * @returns {Promise<Case[]>}
 */
export async function classCasesOf(runner, settings) {
  const variations = variationsOf(settings);
  const all = [];
  for (const student of variations) {
    const cases = await casesOf(runner, student, setOf(student));
    const variation = variations.length > 1 ? variationOf(student) : null;
    all.push(...cases.map((c, k) => {
      const hidden = settings.visible !== null && k >= settings.visible ? settings.hidden : null;
      const name = hidden && c.kind ? c.name.replace(/^(q\d+ \w+).*$/, '$1') : c.name;
      return { ...c, name, variation, hidden };
    }));
  }
  return all;
}

/**
 * The variation of a student's set, as VPL names it: "seed" and the set's seed.
 * @param {Settings} student
 */
export function variationOf(student) {
  return `seed${student.seed ?? 0}`;
}

// What a question asks, in a few words: the page and the table's length, or the segment, the
// table's length and the offset; the page number is the program's, from its report.
function askedBy(/** @type {Question} */ q, /** @type {import('./report.js').Report} */ r) {
  if (q.kind === 'segmentation') {
    return `segmentation, segment ${q.segment} of ${q.segments.length}, offset ${q.offset}`;
  }
  return `paging, page ${r.page} of ${q.frames.length}`;
}

// ---- VPL ----

// The words that begin a statement of a VPL cases file, as VPL reduces the text before a line's
// first "=": to its letters alone, in lower case. Those of the older checker and of the newer one
// ("giotes") together, so that a file that one of them reads right, the other does too.
const VPL_STATEMENTS = new Set(['case', 'input', 'inputend', 'output', 'outputend', 'gradereduction', 'failmessage',
  'failoutputmessage', 'passmessage', 'timeoutmessage', 'failexitcodemessage', 'programtorun', 'programarguments',
  'expectedexitcode', 'variation', 'timelimit', 'multilineend', 'finalreportmessage', 'casetitleformat', 'failmark',
  'passmark', 'errormark', 'timeoutmark']);
// What a student is shown of a hidden case that failed, besides its name: VPL's older checker
// takes no placeholders, so no checker is given the program's output to show.
const HIDDEN_MESSAGE = 'This case is hidden: what it asks and what it expects are not shown.';
// VPL keeps no more of a program's output than this, so a longer expected output never matches.
const VPL_MOST_OUTPUT = 256 * 1024;

/**
 * The statement that VPL would read the line as, or null for a line of text.
 * @param {string} line
 */
export function vplStatementOf(line) {
  const at = line.indexOf('=');
  const name = at < 0 ? '' : line.slice(0, at).replace(/[^A-Za-z]/g, '').toLowerCase();
  return VPL_STATEMENTS.has(name) ? name : null;
}

/**
 * The cases as VPL's vpl_evaluate.cases: each a name, the input, and the output in double quotes,
 * which VPL compares as exact text. A case that must end with a status other than 0 says so with
 * a negative expected exit code, placed before the input: VPL's newer checker then asks for that
 * status and the output both; the older one never matches a negative code and so checks the
 * output alone. Cases that end with status 0 carry no status, since VPL's default checker passes
 * a case when either the output or the status matches.
 * @param {Case[]} cases
 */
export function vplCasesOf(cases) {
  return cases.map((c) => {
    for (const [what, text] of [['input', c.input], ['output', c.output]]) {
      const bad = text.split('\n').find((line) => vplStatementOf(line) !== null);
      if (bad !== undefined) {
        throw new Error(`case "${c.name}": VPL would read the ${what} line "${bad}" as a statement of its own`);
      }
    }
    if (c.output.includes('"')) {
      throw new Error(`case "${c.name}": its output holds a double quote, which would end VPL's exact text early`);
    }
    if (c.output.length >= VPL_MOST_OUTPUT) {
      throw new Error(`case "${c.name}": its output is longer than the 256 KB that VPL keeps of a program's output`);
    }
    if (c.name.includes('\n')) {
      throw new Error(`case "${c.name}": a case's name must stand on one line`);
    }
    const status = c.status === 0 ? '' : `expected exit code = -${c.status}\n`;
    // Both checkers read a variation and a fail message only before the input, where the older
    // one still takes statements; a fail message takes the place of the input, the output and the
    // expected output in the report of a failed case.
    const variation = c.variation ? `Variation = ${c.variation}\n` : '';
    const message = c.hidden ? `Fail message = ${HIDDEN_MESSAGE}\n` : '';
    // The input starts right after "=": the older checker keeps a blank there as part of the input.
    return `case = ${c.name}\n${variation}${message}${status}input =${c.input}output = "${c.output}"\n`;
  }).join('');
}

/**
 * The cases as VPL's vpl_evaluate.cases, refused where the file would be larger than a stock
 * server takes: VPL reads the cases as one file, which cannot be split, so the message says how
 * many of its variations would fit.
 * @param {Case[]} cases
 * @param {number} [most]
 */
export function vplFileOf(cases, most = MOST_FILE) {
  const text = vplCasesOf(cases);
  const size = new TextEncoder().encode(text).length;
  if (size <= most) {
    return text;
  }
  // The first variations are the sets of the first students whatever their number, so those that
  // fit are the longest run of them from the first whose cases together fit.
  const variations = [...new Set(cases.map((c) => c.variation ?? null))];
  let fit = 0;
  for (let total = 0; fit < variations.length; fit++) {
    total += new TextEncoder().encode(vplCasesOf(cases.filter((c) => (c.variation ?? null) === variations[fit]))).length;
    if (total > most) {
      break;
    }
  }
  throw new Error(`VPL's cases file would be ${(size / 1048576).toFixed(1)} MB, past the ${most / 1048576} MB a server ` +
    `takes at most: ${fit > 0 && variations.length > 1 ? `choose at most ${fit} variations, or ` : ''}make a set of fewer questions`);
}

/**
 * What the page says of a VPL file of n cases: VPL's default checker gives each case the
 * activity's time divided by the number of cases, in whole seconds, and stops with "Global
 * timeout" once a case would get one second or less.
 * @param {number} n
 */
export function vplAdvice(n) {
  const share = Math.floor(240 / n);
  return n > 100
    ? ` With VPL's usual 240 s a run, ${n} cases leave ${share} s a case: raise the activity's maximum execution ` +
      `time, or make a set of fewer questions.`
    : '';
}

// ---- GitHub Classroom ----

// A case's input and expected output reach the action in environment variables, and a failed
// case's result carries both back in base64 in another one; Linux limits each variable to 128 KiB.
const CLASSROOM_MOST = 32 * 1024;

// The characters that JSON leaves as they are but a YAML double-quoted string cannot: DEL, the
// C1 controls, and the byte-order mark and the two noncharacters, which YAML cannot hold
// unescaped; NEL and the line and paragraph separators, which it would fold as line breaks.
const YAML_ESCAPED = /[\x7F-\x9F\u2028\u2029\uFEFF\uFFFE\uFFFF]/g;

/**
 * A YAML scalar that reads back as exactly the text given: a double-quoted string, whose escapes
 * are those of JSON, with the characters above escaped as YAML's "\u" escapes. GitHub evaluates
 * "${{" anywhere in a workflow, so no text may hold it.
 * @param {string} text
 */
function yamlString(text) {
  if (text.includes('${{')) {
    throw new Error(`"${text.slice(0, 40)}" holds "\${{", which GitHub would read as an expression`);
  }
  return JSON.stringify(text).replace(YAML_ESCAPED, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

/**
 * The cases as a GitHub Classroom workflow: the student's program built once, where there is a
 * build command, then one step a case with GitHub's I/O grader, compared exactly (the grader
 * trims both sides), and the reporter that adds up the marks. A case that must end with a status
 * other than 0 runs the command and then tests the status, since the grader fails every command
 * that does not end with 0.
 * @param {Case[]} cases
 * @param {{build: string, command: string}} how the teacher's commands, an empty build for none
 */
export function classroomOf(cases, how) {
  const steps = cases.map((c, k) => {
    for (const [what, text] of [['input', c.input], ['expected output', c.output]]) {
      if (text.length > CLASSROOM_MOST) {
        throw new Error(`case "${c.name}": its ${what} is longer than the 32 KB a case can carry in GitHub Classroom`);
      }
    }
    // The teacher's command stands alone on its lines, so that a comment or a ";" at its end cannot
    // take the status test with it.
    const command = c.status === 0 ? how.command : `{ ${how.command}\n}; test $? -eq ${c.status}`;
    return `      - name: ${yamlString(c.name)}
        id: case${k + 1}
        uses: classroom-resources/autograding-io-grader@v1
        with:
          test-name: ${yamlString(c.name)}
          command: ${yamlString(command)}
          input: ${yamlString(c.input)}
          expected-output: ${yamlString(c.output)}
          comparison-method: exact
          timeout: 1
          max-score: 1
`;
  });
  const ids = cases.map((_, k) => `case${k + 1}`);
  return `# The autograding of addrtrans's cases, one test a case: put this file in .github/workflows/.
name: Autograding Tests
on:
  - push
  - workflow_dispatch
  - repository_dispatch
permissions:
  checks: write
  actions: read
  contents: read
jobs:
  run-autograding-tests:
    runs-on: ubuntu-latest
    if: github.actor != 'github-classroom[bot]'
    steps:
      - name: Checkout code
        uses: actions/checkout@v4
${how.build === '' ? '' : `      - name: Build the program
        run: ${yamlString(how.build)}
`}${steps.join('')}      - name: Autograding Reporter
        uses: classroom-resources/autograding-grading-reporter@v1
        env:
${ids.map((id) => `          ${id.toUpperCase()}_RESULTS: "\${{steps.${id}.outputs.result}}"\n`).join('')}        with:
          runners: ${ids.join(',')}
`;
}

// ---- CodeRunner ----

// What the program must do, as the question tells the student.
const TASK = `<p>Write a program that works out the physical address of a logical address under paging or
segmentation, from a numbered menu, until the user picks Exit. It reads whole numbers from standard
input and writes everything to standard output, exactly as the examples show: the same texts, blanks
and line breaks.</p>
<ul>
<li>The menu is <code>1. Paging</code>, <code>2. Segmentation</code>, <code>3. Exit</code>, each on a
line of its own after an empty line, then the prompt <code>Enter choice: </code>. Any other whole number
gets <code>Invalid choice</code>, and a word that is not a number does too.</li>
<li>Paging asks for the page size, the number of pages, each page's frame and the logical address, and
reports the page number, offset, frame number and physical address (frame &times; page size + offset),
or that the page does not exist.</li>
<li>Segmentation asks for the number of segments, each one's base and limit, a segment number and an
offset, and reports the base, limit, offset and physical address (base + offset), or that the segment
does not exist, or that the offset is not below the limit.</li>
<li>A prompt that gets a word that is not a whole number says so and asks again; a page size of 0 is
refused after every answer has been read.</li>
</ul>`;

/**
 * The cases as Moodle XML questions of CodeRunner's type "write this program", with its built-in
 * prototype for the language: a test case a case, a mark each, in parts of at most most bytes. Where
 * the cases have variations, one question a variation, in a category of the set's own, so that a
 * quiz's random question from it gives each student a variant; CodeRunner's other way, template
 * parameters that pick a variant, would hold every variation's cases in one question and need a
 * template of the course's own. CodeRunner never sees the exit status, so a case that must end
 * with a status other than 0 is left out.
 * @param {Case[]} cases
 * @param {{language: Language, title: string, stem: string, name?: string}} how name: the file's
 * @param {number} [most]
 */
export function codeRunnerFilesOf(cases, how, most = MOST_FILE) {
  const variations = [...new Set(cases.map((c) => c.variation ?? null))];
  const category = variations.length > 1 ? `${how.stem}/coderunner` : '';
  const items = variations.map((v) => ({ category, text: codeRunnerQuestion(cases.filter((c) => (c.variation ?? null) === v),
    { ...how, title: v === null ? how.title : `${how.title}, ${v}` }) }));
  const parts = partsOf(items, { head: '<?xml version="1.0" encoding="UTF-8"?>\n<quiz>\n', top: '', tail: '</quiz>\n',
    category: moodleCategory }, most, 'CodeRunner');
  return namedParts(how.name ?? 'coderunner.xml', parts);
}

/**
 * The cases as CodeRunner's questions in one file, however large.
 * @param {Case[]} cases
 * @param {{language: Language, title: string, stem: string}} how
 */
export function codeRunnerOf(cases, how) {
  return codeRunnerFilesOf(cases, how, Infinity)[0].text;
}

// The cases shown as examples: a paging and a segmentation one where the set has both kinds, or
// else the first two.
function examplesOf(/** @type {Case[]} */ cases) {
  const firsts = KINDS.map((kind) => cases.findIndex((c) => c.kind === kind && !c.hidden))
    .filter((k) => k >= 0);
  return new Set(firsts.length === 2 ? firsts : [0, 1]);
}

// What the question tells a student of a language's program besides: CodeRunner names a Java
// program's file after its public class, which it finds in the answer.
/** @type {Partial<Record<Language, string>>} */
const TASK_OF = {
  java: `
<p>Write the whole program in one file: a <code>public class</code> with its <code>main</code> method.</p>`,
};

// The fields of a CodeRunner question that every one of ours has alike, as a real export writes
// them: CodeRunner's own prototype, nothing of its own template or sandbox.
const CODERUNNER_FIELDS = `    <prototypetype>0</prototypetype>
    <allornothing>0</allornothing>
    <penaltyregime>0</penaltyregime>
    <precheck>0</precheck>
    <hidecheck>0</hidecheck>
    <showsource>0</showsource>
    <answerboxlines>24</answerboxlines>
    <answerboxcolumns>100</answerboxcolumns>
    <answerpreload></answerpreload>
    <globalextra></globalextra>
    <useace></useace>
    <resultcolumns></resultcolumns>
    <template></template>
    <iscombinatortemplate></iscombinatortemplate>
    <allowmultiplestdins></allowmultiplestdins>
    <answer></answer>
    <validateonsave>0</validateonsave>
    <testsplitterre></testsplitterre>
    <language></language>
    <acelang></acelang>
    <sandbox></sandbox>
    <grader></grader>
    <cputimelimitsecs></cputimelimitsecs>
    <memlimitmb></memlimitmb>
    <sandboxparams></sandboxparams>
    <templateparams></templateparams>
    <hoisttemplateparams>1</hoisttemplateparams>
    <extractcodefromjson>1</extractcodefromjson>
    <templateparamslang>None</templateparamslang>
    <templateparamsevalpertry>0</templateparamsevalpertry>
    <templateparamsevald></templateparamsevald>
    <twigall>0</twigall>
    <uiplugin></uiplugin>
    <uiparameters></uiparameters>
    <attachments>0</attachments>
    <attachmentsrequired>0</attachmentsrequired>
    <maxfilesize>10240</maxfilesize>
    <filenamesregex></filenamesregex>
    <filenamesexplain></filenamesexplain>
    <displayfeedback>1</displayfeedback>
    <giveupallowed>0</giveupallowed>
    <prototypeextra></prototypeextra>
`;

// One CodeRunner question of the cases: a hidden case is hidden from the student, who is told
// only that a hidden test failed.
function codeRunnerQuestion(/** @type {Case[]} */ cases, /** @type {{language: Language, title: string}} */ how) {
  const kept = cases.filter((c) => c.status === 0);
  const examples = examplesOf(kept);
  const text = (/** @type {string} */ value) => `<text>${cdata(value)}</text>`;
  const tests = kept.map((c, k) => `      <testcase testtype="0" useasexample="${examples.has(k) ? 1 : 0}" hiderestiffail="0" mark="1.0000000">
        <testcode>${text('')}</testcode>
        <stdin>${text(c.input)}</stdin>
        <expected>${text(c.output)}</expected>
        <extra>${text('')}</extra>
        <display><text>${c.hidden ? 'HIDE' : 'SHOW'}</text></display>
      </testcase>
`).join('');
  return `  <question type="coderunner">
    <name><text>${escapeXml(how.title)}</text></name>
    <questiontext format="html">${text(TASK + (TASK_OF[how.language] ?? ''))}</questiontext>
    <generalfeedback format="html"><text></text></generalfeedback>
    <defaultgrade>${kept.length}</defaultgrade>
    <penalty>0</penalty>
    <hidden>0</hidden>
    <coderunnertype>${RUNS[how.language].coderunner}</coderunnertype>
${CODERUNNER_FIELDS}    <testcases>
${tests}    </testcases>
  </question>
`;
}
