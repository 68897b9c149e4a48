// A teacher's side of the practice view, in the engine ADDRTRANS_ENGINE names: a set made to
// measure in the link, the values not allowed, the form that makes the link, a finite set worked
// through and its summary, a test handed in, and the worksheet and key printed to PDF.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { unzipSync } from 'fflate';

import { casesOf, classCasesOf, classroomOf, codeRunnerOf, vplCasesOf } from '../site/autograders.js';
import { ASSESSMENT, assessmentXmlOf } from '../site/canvas.js';
import { moodleXmlFilesOf, studentSetsOf } from '../site/files.js';
import { setOf } from '../site/questions.js';
import { runnerOf } from '../site/report.js';
import { readSettings, stemOf, studentsOf, titleOf } from '../site/settings.js';
import { desktop, phone, siteDir, waitFor } from './browser.mjs';
import { axeViolations, cannot, useBrowser } from './shared.mjs';

const shared = useBrowser();
const runner = runnerOf(await WebAssembly.compile(fs.readFileSync(path.join(siteDir, 'addrtrans.wasm'))));
const settingsOf = (query) => readSettings(new URLSearchParams(query)).settings;

async function open(query, size = desktop) {
  const page = await shared.browser.newPage(size);
  await page.goto(`${shared.site.url}?${query}`);
  await waitFor(page, () => window.addrtrans?.practice?.number >= 1 || document.querySelector('.printed') !== null);
  return page;
}

const every = 'seed=31&kinds=paging&count=4&pagesize=512,2048&pages=2-3&frames=40&segments=2&faults=50';

test('a link with every setting: the questions the generator gives for it, and the same after a reload', async () => {
  const page = await open(every);
  const expected = setOf(settingsOf(every));
  const seen = async () => page.evaluate(() => ({
    title: document.querySelector('.question h3').textContent,
    question: window.addrtrans.practice.question,
  }));
  assert.deepEqual(await seen(), { title: 'Question 1 of 4: paging', question: expected[0] });
  await page.reload();
  await waitFor(page, () => window.addrtrans?.practice?.number === 1);
  assert.deepEqual(await seen(), { title: 'Question 1 of 4: paging', question: expected[0] });
  await page.close();
});

for (const [query, name] of [['seed=1e308', 'seed'], ['seed=12&count=0', 'count'], ['seed=12&kinds=pagin', 'kinds'],
  ['seed=12&pages=8-4', 'pages'], ['seed=12&pages=9&frames=8', 'frames']]) {
  test(`a value not allowed, ${query}: a message that names the setting, and no console error`, async (t) => {
    const page = await open(query);
    const said = await page.evaluate(() => [...document.querySelectorAll('.messages li')].map((li) => li.textContent));
    assert.equal(said.length, 1, String(said));
    assert.match(said[0], new RegExp(`^${name}: `));
    assert.ok(await page.evaluate(() => window.addrtrans.practice.number === 1), 'the set stands');
    if (!cannot(shared, t, 'console')) {
      assert.deepEqual(page.errors, []);
    }
    await page.close();
  });
}

// Answers the question shown from the program's report, as a student who knows would, and gives
// the report.
async function answerRightly(page, q) {
  const [report] = await runner.reports([q]);
  const numbers = q.kind === 'paging' ? { page: report.page, offset: report.offset, frame: report.frame, physical: report.physical }
    : { physical: report.physical };
  await page.evaluate((outcome, values) => {
    const form = [...document.querySelectorAll('.answer')].find((f) => f.closest('.question-place'));
    form.querySelector(`input[value="${outcome}"]`).click();
    for (const [name, value] of Object.entries(values)) {
      const field = form.querySelector(`[name="${name}"]`);
      if (!field.disabled) {
        field.value = value === null ? '' : String(value);
      }
    }
  }, report.outcome, numbers);
  return report;
}

test('a finite set: question k of N, and at the end a summary with the total and a new set', async () => {
  const page = await open('seed=8&count=3');
  const questions = setOf(settingsOf('seed=8&count=3'));
  for (let k = 0; k < 3; k++) {
    assert.equal(await page.evaluate(() => document.querySelector('.question h3').textContent.replace(/:.*/, '')),
      `Question ${k + 1} of 3`);
    if (k < 2) {
      await answerRightly(page, questions[k]);
    } else {
      await page.evaluate(() => {
        document.querySelector('.question-place input[value="translated"]').click();
        for (const field of document.querySelectorAll('.question-place .answer input[type="text"]')) {
          field.value = '-1';
        }
      });
    }
    await page.click('.question-place .answer button[type="submit"]');
    await waitFor(page, () => document.querySelector('.question-place .picture') !== null);
    if (k < 2) {
      await page.click('.next');
      await waitFor(page, (n) => window.addrtrans.practice.number === n, [k + 2]);
    }
  }
  await waitFor(page, () => document.querySelector('.summary') !== null);
  const summary = await page.evaluate(() => ({
    total: document.querySelector('.summary .total').textContent,
    rows: document.querySelectorAll('.summary tbody tr').length,
    focused: document.activeElement.id,
    again: document.querySelector('.summary .again').textContent,
  }));
  assert.match(summary.total, /^2 of 3 questions right, \d+ of \d+ parts\.$/);
  assert.deepEqual({ ...summary, total: undefined }, { total: undefined, rows: 3, focused: 'summary-title',
    again: 'A new set with the same settings' });
  await page.click('.summary .again');
  await waitFor(page, () => new URL(location.href).searchParams.get('seed') !== '8' && window.addrtrans?.practice?.number === 1);
  assert.equal(await page.evaluate(() => new URL(location.href).searchParams.get('count')), '3');
  await page.close();
});

test('mode=test: nothing is checked before the set is handed in; then every question\'s marks and the program\'s values', async () => {
  const page = await open('seed=8&count=2&mode=test');
  const questions = setOf(settingsOf('seed=8&count=2'));
  assert.equal(await page.evaluate(() => document.querySelector('.answer button[type="submit"]')), null, 'no Check button');
  const first = await answerRightly(page, questions[0]);
  await page.click('.next');
  await waitFor(page, () => window.addrtrans.practice.number === 2);
  assert.equal(await page.evaluate(() => document.querySelector('.picture')), null, 'nothing checked yet');
  await page.click('.hand-in');
  await waitFor(page, () => document.querySelector('.summary') !== null);
  const rows = await page.evaluate(() => [...document.querySelectorAll('.summary tbody tr')].map((tr) => tr.cells[3].textContent));
  assert.equal(rows.length, 2);
  assert.match(rows[0], /^The answer: right, the program says /);
  assert.ok(rows[0].includes(`the program says ${first.physical ?? ''}`), rows[0]);
  // The second question was left blank: every part of it is wrong, none chosen for the student.
  const parts = questions[1].kind === 'paging' ? 5 : 2;
  assert.equal((rows[1].match(/wrong, the program says/g) ?? []).length, parts, rows[1]);
  assert.doesNotMatch(rows[1], /: right/);
  assert.equal(await page.evaluate((n) => document.querySelector('.practice-bar').textContent.includes(
    `The test is handed in, with ${n} parts left unanswered, which count as wrong`), parts), true);
  await page.close();
});

// Sets printed to PDF: each in the paper size given, and each question whole on one page; every
// sheet with its page number, and a worksheet's with the line for the name. The longest tables
// are among them, and a class of 30, each with a set of their own.
const printed = [
  ['seed=21&count=10&kinds=paging', 'worksheet', 'A4', 5],
  ['seed=21&count=10', 'key', 'Letter', null],
  ['seed=7&kinds=segmentation&count=12&segments=16', 'key', 'Letter', null],
  ['seed=7&kinds=paging&count=6&pages=64', 'worksheet', 'Letter', null],
  ['seed=7&kinds=paging&count=6&pages=64', 'key', 'A4', null],
  ['seed=9&count=3&students=30', 'worksheet', 'A4', null],
];
for (const [query, view, format, most] of printed) {
  test(`${query}, the ${view} printed to PDF on ${format}: each question whole on a page, every sheet numbered`, async (t) => {
    const page = await open(`${query}&view=${view}`);
    await waitFor(page, () => document.documentElement.dataset.printed === 'ready', [], 60000);
    assert.deepEqual(await axeViolations(page), [], 'axe');
    if (cannot(shared, t, 'pdf')) {
      await page.close();
      return;
    }
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'addrtrans-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const file = path.join(dir, `${view}.pdf`);
    await page.pdf(file, format);
    const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
    const pages = text.split('\f').filter((p) => p.trim() !== '');
    assert.ok(most === null || pages.length <= most, `${pages.length} pages`);
    pages.forEach((p, k) => {
      assert.match(p, /page \d+ of \d+/, `page ${k + 1} is numbered`);
      assert.ok(view === 'key' || /Name:\s.*ID:/.test(p), `page ${k + 1} has the line for the name`);
    });
    const students = studentsOf(settingsOf(query));
    const seen = new Set();
    for (const student of students) {
      const mine = pages.filter((p) => p.includes(`Seed ${student.seed}: `));
      assert.ok(mine.length > 0, `seed ${student.seed} printed`);
      const questions = setOf(student);
      seen.add(JSON.stringify(questions));
      const reports = view === 'key' ? await runner.reports(questions) : [];
      questions.forEach((q, k) => {
        const on = mine.find((p) => p.includes(`Question ${k + 1}: ${q.kind}`));
        assert.ok(on, `question ${k + 1} printed`);
        const numbers = q.kind === 'paging' ? [q.pageSize, q.address, ...q.frames]
          : [q.offset, q.segment, ...q.segments.flatMap((s) => [s.base, s.limit])];
        for (const n of numbers) {
          assert.match(on, new RegExp(`\\b${n}\\b`), `question ${k + 1}: ${n}`);
        }
        for (const line of reports[k]?.lines ?? []) {
          assert.ok(on.replace(/ +/g, ' ').includes(line.replace(/ +/g, ' ')), `question ${k + 1}: "${line}"`);
        }
      });
    }
    assert.equal(seen.size, students.length, 'each student a set of their own');
    if (view === 'key') {
      assert.match(pages[0], /The answers, questions 1 to/, 'the key opens on the table of answers');
    }
    assert.doesNotMatch(text, /Print the|Make a set|Console|Practice/, 'no buttons or tabs printed');
    await page.close();
  });
}

// Opens the tab of the teacher's form, and waits for the form.
async function openForm(page) {
  await page.evaluate(() => document.getElementById('tab-teacher').click());
  await waitFor(page, () => document.getElementById('set-count') !== null);
}

// Types a value into one of the form's fields, as a person would, so that the form reads it.
const setField = (page, id, value) => page.evaluate((i, v) => {
  const field = document.getElementById(i);
  field.value = v;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}, id, value);

// Keeps each file that the form hands to the browser in window.saved, instead of saving it, with
// its name and its text, or its bytes where asked.
function keepSaved(page, asBytes = false) {
  return page.evaluate((bytes) => {
    window.saved = [];
    HTMLAnchorElement.prototype.click = function keep() {
      const { download, href } = this;
      fetch(href).then((r) => (bytes ? r.arrayBuffer() : r.text())).then((body) => window.saved.push(bytes
        ? { name: download, bytes: [...new Uint8Array(body)] } : { name: download, text: body }));
    };
  }, asBytes);
}

// Prints a view of a set to PDF, and gives its pages' text.
async function printedPages(t, query, format = 'A4') {
  const page = await open(query);
  await waitFor(page, () => document.documentElement.dataset.printed === 'ready', [], 60000);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'addrtrans-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'printed.pdf');
  await page.pdf(file, format);
  await page.close();
  return execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' }).split('\f').filter((p) => p.trim() !== '');
}

test('a class on paper: each student\'s sheets an even number, and the answers of all of them packed', async (t) => {
  if (cannot(shared, t, 'pdf')) {
    return;
  }
  const students = studentsOf(settingsOf('seed=9&count=3&students=5'));
  const sheets = await printedPages(t, 'seed=9&count=3&students=5&view=worksheet');
  for (const student of students) {
    const mine = sheets.filter((p) => p.includes(`Seed ${student.seed}: `));
    assert.equal(mine.length % 2, 0, `seed ${student.seed}: ${mine.length} pages`);
  }
  assert.ok(sheets.some((p) => p.includes('This page is left blank.')));
  const answers = await printedPages(t, 'seed=9&count=12&students=30&view=answers');
  assert.ok(answers.length <= 12, `${answers.length} pages for a class of 30`);
  const all = answers.join('\n');
  for (const [i, student] of studentsOf(settingsOf('seed=9&count=12&students=30')).entries()) {
    assert.ok(all.includes(`Student ${i + 1}, seed ${student.seed}`), `student ${i + 1}`);
    const reports = await runner.reports(setOf(student));
    for (const r of reports.filter((x) => x.physical !== null)) {
      assert.match(all, new RegExp(`\\b${r.physical}\\b`), `student ${i + 1}: ${r.physical}`);
    }
  }
});

for (const [name, size] of [['desktop', desktop], ['phone', phone]]) {
  test(`the form in a tab of its own: a value not allowed marked beside its field, nothing saved until it is mended; axe: ${name}`, async () => {
    const page = await open('seed=5&count=1', size);
    assert.equal(await page.evaluate(() => {
      const tab = document.getElementById('tab-teacher');
      const box = tab.getBoundingClientRect();
      return !tab.hidden && box.bottom <= window.innerHeight && box.width > 0;
    }), true, 'the tab is on the first screen');
    await openForm(page);
    await setField(page, 'set-count', '0');
    const marked = () => page.evaluate(() => ({
      invalid: document.getElementById('set-count').getAttribute('aria-invalid'),
      said: document.getElementById('set-count-message').textContent,
      enabled: [...document.querySelectorAll('.make-set .actions button')].filter((b) => !b.disabled).length,
    }));
    assert.deepEqual(await marked(), { invalid: 'true', said: 'Number of questions: "0" is not allowed: give a whole number from 1 to 500.',
      enabled: 0 });
    assert.deepEqual(await axeViolations(page), [], 'the form, with a message');
    // At a phone's width every control keeps its size.
    const sizes = await page.evaluate(() => [...document.querySelectorAll('.make-set input, .make-set select, .make-set button')]
      .map((c) => [c.id || c.textContent, Math.round(c.getBoundingClientRect().width)]).filter(([, w]) => w < 16));
    assert.deepEqual(sizes, []);
    await setField(page, 'set-count', '3');
    assert.deepEqual(await marked(), { invalid: null, said: '', enabled: 11 });
    await page.evaluate(() => document.getElementById('tab-practice').click());
    await page.evaluate(() => {
      document.querySelector('.question-place .answer input[name="outcome"]').click();
      for (const field of document.querySelectorAll('.question-place .answer input[type="text"]')) {
        field.value = '1';
      }
    });
    await page.click('.question-place .answer button[type="submit"]');
    await waitFor(page, () => document.querySelector('.summary') !== null);
    assert.deepEqual(await axeViolations(page), [], 'the summary');
    await page.close();
  });
}

test('a class\'s key packed: each student\'s pages an even number, and each page past the first holds several questions', async (t) => {
  if (cannot(shared, t, 'pdf')) {
    return;
  }
  const query = 'seed=9&count=12&students=30';
  const sheets = await printedPages(t, `${query}&view=key`);
  for (const student of studentsOf(settingsOf(query))) {
    const mine = sheets.filter((p) => p.includes(`Seed ${student.seed}: `));
    assert.equal(mine.length % 2, 0, `seed ${student.seed}: ${mine.length} pages`);
    const questions = mine.map((p) => (p.match(/Question \d+: (paging|segmentation)/g) ?? []).length);
    assert.equal(questions.reduce((a, b) => a + b), 12, `seed ${student.seed}: every question once`);
    // The first page opens on the table of answers, and the last may hold what is left or nothing.
    const filled = questions.slice(1).filter((n, k, all) => n > 0 && all[k + 1] > 0);
    assert.ok(filled.every((n) => n >= 2), `seed ${student.seed}: questions a page ${questions}`);
  }
});

test('the form: counts of each kind in place of the kinds, cover, and the cases a student sees whole, in the link', async () => {
  const page = await open('seed=5');
  await openForm(page);
  for (const [id, value] of [['set-paging', '2'], ['set-segmentation', '3'], ['set-visible', '1']]) {
    await setField(page, id, value);
  }
  await page.evaluate(() => {
    const hidden = document.getElementById('set-hidden');
    hidden.value = 'output';
    const cover = document.getElementById('set-cover');
    cover.checked = false;
    cover.dispatchEvent(new Event('input', { bubbles: true }));
  });
  const link = new URL(await page.evaluate(() => document.querySelector('.set-link').href));
  assert.equal(link.search, '?seed=5&paging=2&segmentation=3&cover=0&visible=1&hidden=output');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.make-set .field-message')]
    .map((m) => m.textContent).filter((t) => t !== '')), []);
  await page.close();
});

// Every field of the form as a person leaves it: text fields' values, boxes, and choices.
const formFields = (page) => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.maker input, .maker select')]
  .map((f) => [f.id, f.type === 'checkbox' ? f.checked : f.value])));

test('the form: every field in the link, and the link read back gives the same form; its fields in groups, each hint under its field', async () => {
  const page = await open('seed=5');
  await openForm(page);
  const typed = { 'set-title': 'Week 3 {1:SA:=x}', 'set-count': '4', 'set-pagesize': '64,256', 'set-pages': '2-5', 'set-frames': '40',
    'set-segments': '2-4', 'set-faults': '30', 'set-students': '3', 'set-build': "cc -Wl,-rpath,'$$ORIGIN' -o addrtrans *.c",
    'set-run': './addrtrans --quiet' };
  for (const [id, value] of Object.entries(typed)) {
    await setField(page, id, value);
  }
  await page.evaluate(() => {
    for (const [id, value] of [['set-hidden', 'output'], ['set-language', 'cpp']]) {
      document.getElementById(id).value = value;
    }
    for (const id of ['set-kind-segmentation', 'set-cover', 'set-mode', 'set-robust']) {
      document.getElementById(id).click();
    }
  });
  const before = await formFields(page);
  const link = await page.evaluate(() => document.querySelector('.set-link').href);
  const query = new URL(link).searchParams;
  for (const [name, value] of [['hidden', 'output'], ['language', 'cpp'], ['build', typed['set-build']], ['run', typed['set-run']],
    ['kinds', 'paging'], ['cover', '0'], ['mode', 'test'], ['robust', '1'], ['title', typed['set-title']]]) {
    assert.equal(query.get(name), value, name);
  }
  await page.close();
  // A test's page has no form: the link without mode=test gives the same form, its box unchecked.
  const again = await open(new URL(link).search.slice(1).replace('&mode=test', ''));
  await openForm(again);
  assert.deepEqual(await formFields(again), { ...before, 'set-mode': false });
  const layout = await again.evaluate(() => ({
    legends: [...document.querySelectorAll('.maker > fieldset > legend')].map((l) => l.textContent),
    // Each hint starts below its field, at the field's left or the row's.
    hints: [...document.querySelectorAll('.maker .part .hint')].filter((hint) => {
      const field = hint.parentElement.querySelector('input').getBoundingClientRect();
      return hint.getBoundingClientRect().top < field.bottom;
    }).map((hint) => hint.id),
  }));
  assert.deepEqual(layout, { legends: ['The questions', 'The class', 'The grading of students\' own programs'], hints: [] });
  await again.close();
});

test('the form: a problem of two settings marks both fields, each with the message', async () => {
  const page = await open('seed=5&kinds=paging');
  await openForm(page);
  await setField(page, 'set-pagesize', '65536');
  await setField(page, 'set-frames', '65536');
  const marked = await page.evaluate(() => ['pagesize', 'frames'].map((name) => [
    document.getElementById(`set-${name}`).getAttribute('aria-invalid'), document.getElementById(`set-${name}-message`).textContent]));
  const words = '65536 frames of pages of up to 65536 bytes give physical addresses past 2147483647, where the program\'s 32-bit ' +
    'sums wrap around.';
  assert.deepEqual(marked, [['true', `Page sizes: ${words}`], ['true', `Frames of memory: ${words}`]]);
  await page.close();
});

test('a test has no way to the key: no tab of the form, and its page holds no print or save button', async () => {
  const page = await open('seed=5&count=2&mode=test');
  assert.deepEqual(await page.evaluate(() => ({
    tab: document.getElementById('tab-teacher').hidden,
    buttons: [...document.querySelectorAll('button')].filter((b) => !b.hidden && b.closest('[hidden]') === null)
      .map((b) => b.textContent).filter((t) => /Print|Moodle|GIFT|key|VPL|Classroom|CodeRunner/.test(t)),
    form: document.querySelector('.make-set'),
  })), { tab: true, buttons: [], form: null });
  await page.close();
});

test('the keyboard alone: the form makes a link, and a set of one is worked to its summary', async () => {
  const page = await open('seed=5&count=1');
  const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.className ||
    document.activeElement?.tagName);
  // From the tabs, the arrow keys reach the form's tab, and Tab its fields.
  await page.evaluate(() => document.getElementById('tab-practice').focus());
  await page.press('ArrowRight');
  assert.equal(await focused(), 'tab-teacher');
  await waitFor(page, () => document.getElementById('set-title') !== null);
  await page.press('Tab');
  assert.equal(await focused(), 'set-title');
  await page.press('Tab');
  assert.equal(await focused(), 'set-seed');
  await page.press('Tab');
  await page.type('9');
  // Tab selects the field's text, which the key typed replaces.
  await waitFor(page, () => /count=9/.test(document.querySelector('.set-link').href));
  // Back to the question: a number typed into each field, and Enter on its Check ends the set.
  await page.evaluate(() => document.getElementById('tab-practice').focus());
  await page.press('Enter');
  await page.evaluate(() => document.getElementById('q1-title').focus());
  let steps = 0;
  while ((await page.evaluate(() => document.activeElement?.textContent)) !== 'Check' && steps++ < 20) {
    await page.press('Tab');
    if (await page.evaluate(() => document.activeElement?.matches('.answer input[type="radio"]'))) {
      await page.press('Space');
    }
    if (await page.evaluate(() => document.activeElement?.matches('.answer input[type="text"]:enabled'))) {
      await page.type('1');
    }
  }
  await page.press('Enter');
  await waitFor(page, () => document.activeElement?.id === 'summary-title');
  await page.close();
});

test('the autograders\' buttons save the files their writers make, named for the autograder, and say what they hold', async () => {
  const query = 'seed=8&count=3&robust=1';
  const page = await open(query);
  await openForm(page);
  await keepSaved(page);
  await page.evaluate(() => {
    const language = document.getElementById('set-language');
    language.value = 'cpp';
    language.dispatchEvent(new Event('change', { bubbles: true }));
  });
  // The language is a setting of the link, and so of the files' names.
  const settings = settingsOf(`${query}&language=cpp`);
  const cases = await casesOf(runner, settings, setOf(settings));
  // An empty build command stands for the default build, which the site holds as the grader does.
  const defaultBuild = fs.readFileSync(path.resolve(import.meta.dirname, '../../src/grade/build.sh'), 'utf8');
  const expected = [
    ['vpl', 'vpl_evaluate.cases', vplCasesOf(cases), /^Saved vpl_evaluate\.cases, 9 cases\.$/],
    ['classroom', 'classroom.yml', classroomOf(cases, { build: defaultBuild, command: './addrtrans' }),
      /^Saved classroom\.yml, 9 cases: put it in the assignment's repository as \.github\/workflows\/classroom\.yml\.$/],
    ['coderunner', `${stemOf(settings)}-coderunner.xml`, codeRunnerOf(cases, { language: 'cpp', title: titleOf(settings), stem: stemOf(settings) }),
      /^Saved addrtrans-8-[0-9a-f]{8}-coderunner\.xml, 8 cases \(CodeRunner never sees the exit status, so the case that ends with status 1 is left out\)\.$/],
    ['gradescope', `${stemOf(settings)}-gradescope.zip`, null,
      /^Saved addrtrans-8-[0-9a-f]{8}-gradescope\.zip, 9 cases: upload it as the assignment's autograder\.$/],
  ];
  // The zip library is fetched when a zip is saved, and not before.
  const zipLibraryLoads = () => page.evaluate(() => performance.getEntriesByType('resource')
    .filter((e) => new URL(e.name).pathname.endsWith('/fflate.js')).length);
  assert.equal(await zipLibraryLoads(), 0);
  for (const [k, [action, name, text, said]] of expected.entries()) {
    await page.click(`.make-set [data-action="${action}"]`);
    await waitFor(page, (n) => window.saved.length === n, [k + 1]);
    const file = await page.evaluate(() => window.saved.at(-1));
    assert.equal(file.name, name);
    if (text !== null) {
      assert.equal(file.text, text, name);
    }
    assert.match(await page.evaluate(() => document.querySelector('.maker-status').textContent), said);
  }
  assert.equal(await zipLibraryLoads(), 1);
  await page.close();
});

test('a class\'s files: the line that says what was saved counts what each file holds', async () => {
  const page = await open('seed=8&paging=1&segmentation=1&students=3');
  await openForm(page);
  await keepSaved(page);
  for (const [action, said] of [['xml', /^Saved \S+\.xml, 6 cloze questions, 2 for each of 3 students\.$/],
    ['gift', /^Saved \S+\.gift, 21 questions, a part each of 6 questions, 2 for each of 3 students\.$/],
    ['coderunner', /^Saved \S+-coderunner\.xml, 3 questions of 2 cases, a variation each\.$/],
    ['vpl', /^Saved vpl_evaluate\.cases, 3 variations of 2 cases: in VPL, add a variation for each of seed8, seed9, seed10, and VPL gives each student one of them\.$/]]) {
    await page.evaluate(() => {
      document.querySelector('.maker-status').textContent = '';
    });
    await page.click(`.make-set [data-action="${action}"]`);
    await waitFor(page, () => /^Saved/.test(document.querySelector('.maker-status').textContent));
    assert.match(await page.evaluate(() => document.querySelector('.maker-status').textContent), said);
  }
  await page.close();
});

test('the Canvas button saves the quiz package of every student\'s set, and says what it holds', async () => {
  const query = 'seed=12&count=2&students=3';
  const page = await open(query);
  await openForm(page);
  await keepSaved(page, true);
  await page.click('.make-set [data-action="canvas"]');
  await waitFor(page, () => window.saved.length === 1);
  const file = await page.evaluate(() => window.saved[0]);
  const settings = settingsOf(query);
  assert.equal(file.name, `${stemOf(settings)}-canvas.zip`);
  const files = unzipSync(new Uint8Array(file.bytes));
  assert.equal(new TextDecoder().decode(files[ASSESSMENT]), assessmentXmlOf(settings, await studentSetsOf(runner, settings)));
  assert.match(await page.evaluate(() => document.querySelector('.maker-status').textContent),
    /^Saved addrtrans-12-[0-9a-f]{8}-canvas\.zip, 2 questions, each a group that draws one of the class's 3\.$/);
  await page.close();
});
test('a class of 300: the quiz file saved in parts that the form counts, and VPL\'s variations named', async () => {
  const query = 'seed=2027&count=8&robust=1&students=300';
  const page = await open(query);
  await openForm(page);
  await keepSaved(page);
  const settings = settingsOf(query);
  const parts = moodleXmlFilesOf(settings, await studentSetsOf(runner, settings));
  assert.equal(parts.length, 2);
  const status = () => page.evaluate(() => document.querySelector('.maker-status').textContent);
  await page.click('.make-set [data-action="xml"]');
  await waitFor(page, () => window.saved.length === 2, [], 60000);
  const saved = await page.evaluate(() => window.saved);
  assert.deepEqual(saved.map((f) => [f.name, f.text]).sort(), parts.map((f) => [f.name, f.text]));
  assert.equal(await status(), `Saved 2 parts, ${parts[0].name} to ${parts[1].name}, each a whole file of at most 2 MB: ` +
    'import them one after another, 2,400 cloze questions, 8 for each of 300 students.');
  await page.click('.make-set [data-action="vpl"]');
  await waitFor(page, () => window.saved.length === 3, [], 60000);
  assert.equal((await page.evaluate(() => window.saved.at(-1))).text, vplCasesOf(await classCasesOf(runner, settings)));
  assert.match(await status(), /^Saved vpl_evaluate\.cases, 10 variations of 14 cases: in VPL, add a variation for each of seed2027, seed2028, .*, seed2036, and VPL gives each student one of them\.$/);
  await page.close();
});
