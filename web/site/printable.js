// A set as sheets to print, for a class: the worksheet, each question with its sentence, its table
// and a blank for each part a student answers, or the key, a table of every answer for the
// marker, then each question with the program's own report lines and the working. With students
// set, each student gets a worksheet of their own, from a seed of their own that it shows, and the
// key holds their keys in the same order.
//
// The sheets are laid out here, not by the browser's printing: each is one printed page, no
// wider and no taller than A4 and Letter both leave inside the margins of style.css, and takes
// the questions that fit whole, so that no question is ever split; a table too long for a column
// is laid out in several. Every sheet has the set's title, the student's seed, a line for the name and ID on a
// worksheet, and "page k of n". The sheets are drawn a slice at a time, so that a set of hundreds
// of questions never holds the page.

import { keepForOffline } from './fetching.js';
import { CHOICES, NONE_TOLD, PARTS, rightAnswersOf, sentenceOf, setOf } from './questions.js';
import { USUAL, queryOf, studentsOf, titleOf } from './settings.js';
import { make, tableElement, workingOf } from './show.js';

/** @typedef {import('./settings.js').Settings} Settings */
/** @typedef {import('./questions.js').Question} Question */
/** @typedef {import('./report.js').Report} Report */

// The most rows a column of a table holds, so that a table of 64 rows takes four columns; and, on
// a key, the rows a column holds where the sheet is wide enough, so that a table is no taller than
// the working beside it and more questions share a sheet: the program's longest report line
// leaves room beside it for two columns of a page table or one of a segment table.
const ROWS_A_COLUMN = 16;
const SHORT_COLUMN = 5;
const MOST_COLUMNS = { paging: 2, segmentation: 1 };
// The most answers one block of the key's table holds.
const ANSWERS_A_BLOCK = 20;
// How long the page may be held at a time: past it, the drawing waits for the next task, so that
// the browser can draw a frame and take keys in between.
const SLICE_MS = 40;

// Gives the browser its turn once a slice of work has taken its time.
function slicer() {
  let since = performance.now();
  return async () => {
    if (performance.now() - since > SLICE_MS) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      since = performance.now();
    }
  };
}


/**
 * @param {HTMLElement} panel where the page goes
 * @param {import('./report.js').Runner} runner
 * @param {Settings} settings with a seed
 * @param {'worksheet' | 'key' | 'answers'} view
 * @param {string[]} messages what the link asked for that was set aside, in words
 */
export async function showPrintable(panel, runner, settings, view, messages) {
  // The page holds the printable set alone: the tabs and the console are hidden (see style.css).
  document.documentElement.classList.add('printable');
  // The sheets are measured as they are laid out, so their style must be there first.
  if (!await sheetStyle()) {
    panel.replaceChildren(make('p', { role: 'alert' }, ['The style of the sheets could not be loaded: reload the page to try again.']));
    return;
  }
  keepForOffline();
  const title = `${VIEWS[view]}: ${titleOf(settings)}`;
  document.title = title;
  const link = new URL(`?${queryOf(settings, null)}`, location.href).href;
  const print = make('button', { type: 'button', class: 'print' }, [`Print the ${view}`]);
  print.addEventListener('click', () => window.print());
  const status = make('p', { role: 'status' }, ['Laying out the sheets…']);
  const sheets = make('div', { class: 'sheets' });
  panel.replaceChildren(make('div', { class: 'screen-only' }, [
    make('h2', {}, [title]),
    make('p', { class: 'set-of' }, ['The set: ', make('a', { href: link }, [link]),
      settings.count === null ? ` (its first ${USUAL.questions} questions)` : '']),
    ...(messages.length > 0 ? [make('ul', { class: 'messages', role: 'alert' }, messages.map((m) => make('li', {}, [m])))] : []),
    make('p', {}, [print]), status]), sheets);
  const pause = slicer();
  const students = studentsOf(settings);
  // The answers of the whole class go on sheets of their own, one student after another.
  const answers = [];
  for (const [i, student] of students.entries()) {
    const questions = setOf(student);
    const reports = [];
    for (const q of view === 'worksheet' ? [] : questions) {
      reports.push(await runner.report(q));
      await pause();
    }
    const number = students.length > 1 ? i + 1 : null;
    if (view === 'answers') {
      answers.push(classAnswers(questions, reports, `Student ${number ?? 1}, seed ${student.seed}`));
      continue;
    }
    const blocks = view === 'key' ? [...answerTables(questions, reports, ''), ...keyBlocks(questions, reports)]
      : questions.map((q, k) => worksheetBlock(q, k));
    const header = () => sheetHeader(titleOf(settings), view, student, number);
    await layOut(sheets, blocks, header, pause, students.length > 1);
  }
  if (view === 'answers') {
    await layOut(sheets, answers, () => sheetHeader(titleOf(settings), view, settings, null), pause, false);
  }
  status.textContent = `The ${VIEWS[view].toLowerCase()} ${view === 'answers' ? 'are' : 'is'} ready to print.`;
  document.documentElement.dataset.printed = 'ready';
  print.focus();
}

// ---- Sheets ----

// What each view is called.
const VIEWS = { worksheet: 'Worksheet', key: 'Key', answers: 'Answers' };

// Loads the sheets' stylesheet; false when it cannot be had.
function sheetStyle() {
  const link = /** @type {HTMLLinkElement} */ (make('link', { rel: 'stylesheet', href: 'print.css' }));
  const loaded = new Promise((resolve) => {
    link.addEventListener('load', () => resolve(true));
    link.addEventListener('error', () => resolve(false));
  });
  document.head.append(link);
  return loaded;
}

// The top of a sheet: the title, the student's seed (the class's, on the answers), and on a
// worksheet the line for name and ID.
function sheetHeader(title, view, student, number) {
  return make('header', { class: 'sheet-header' }, [
    make('p', { class: 'sheet-title' }, [`${title}: ${view}${number === null ? '' : `, student ${number}`}`]),
    make('p', {}, [`${view === 'answers' ? 'The class from seed' : 'Seed'} ${student.seed}: ` +
      `?${queryOf({ ...student, title: null }, null)}`]),
    ...(view === 'worksheet' ? [make('p', { class: 'name-line' }, ['Name: ', make('span', { class: 'blank wide' }, []),
      ' ID: ', make('span', { class: 'blank' }, [])]), make('p', { class: 'hint' }, [NONE_TOLD])] : []),
  ]);
}

/**
 * Puts the blocks on sheets, in order, as many on each as fit whole, each measured with its
 * footer as it is printed; then numbers the sheets, after a blank one where an even number is
 * asked for, so that a double-sided print never puts two students on one sheet of paper.
 * @param {HTMLElement} sheets where the sheets go
 * @param {HTMLElement[]} blocks
 * @param {() => HTMLElement} header
 * @param {() => Promise<void>} pause
 * @param {boolean} even
 */
async function layOut(sheets, blocks, header, pause, even) {
  const made = [];
  let body = null;
  for (const block of blocks) {
    if (body !== null) {
      body.append(block);
      if (body.scrollHeight <= body.clientHeight || body.children.length === 1) {
        await pause();
        continue;
      }
      block.remove();
    }
    // The footer holds a number in the form it will have while the sheet is filled.
    const footer = make('footer', { class: 'sheet-footer' }, ['page 1 of 1']);
    body = make('div', { class: 'sheet-body' }, [block]);
    const sheet = make('section', { class: 'sheet' }, [header(), body, footer]);
    sheets.append(sheet);
    made.push(footer);
    await pause();
  }
  if (even && made.length % 2 === 1) {
    const footer = make('footer', { class: 'sheet-footer' });
    sheets.append(make('section', { class: 'sheet' }, [header(),
      make('div', { class: 'sheet-body' }, [make('p', { class: 'left-blank' }, ['This page is left blank.'])]), footer]));
    made.push(footer);
  }
  made.forEach((footer, k) => {
    footer.textContent = `page ${k + 1} of ${made.length}`;
  });
}

// ---- What a sheet holds ----

// The number of columns of the question's table: those of ROWS_A_COLUMN rows that it needs, or,
// where short columns are asked for, those of about SHORT_COLUMN rows as far as MOST_COLUMNS allows.
function columnsOf(/** @type {Question} */ q, short = false) {
  const n = q.kind === 'paging' ? q.frames.length : q.segments.length;
  return Math.max(Math.ceil(n / ROWS_A_COLUMN), short ? Math.min(Math.ceil(n / SHORT_COLUMN), MOST_COLUMNS[q.kind]) : 1);
}

// The question's table, in the columns given.
function tablesOf(/** @type {Question} */ q, columns = columnsOf(q)) {
  const n = q.kind === 'paging' ? q.frames.length : q.segments.length;
  if (columns === 1) {
    return make('div', { class: 'tables' }, [tableElement(q)]);
  }
  const rows = Math.ceil(n / columns);
  return make('div', { class: 'tables' }, Array.from({ length: columns }, (_, c) => tableElement(q, c * rows, (c + 1) * rows)));
}

// A question of the worksheet: the sentence, the table, and beside it a blank for each part.
function worksheetBlock(/** @type {Question} */ q, /** @type {number} */ k) {
  const choices = CHOICES[q.kind].flatMap(([, label]) =>
    [' ', make('span', { class: 'choice-line' }, [make('span', { class: 'box', 'aria-hidden': 'true' }, ['☐']), ` ${label}`])]);
  return make('article', { class: 'question printed worksheet' }, [
    make('h3', {}, [`Question ${k + 1}: ${q.kind}`]), make('p', { class: 'ask' }, [sentenceOf(q)]),
    make('div', { class: 'side-by-side' }, [tablesOf(q), make('div', { class: 'blanks' }, [
      make('p', {}, ['What the program does:', ...choices]),
      ...PARTS[q.kind].map(({ label }) => make('p', {}, [`${label}: `, make('span', { class: 'blank' }, [])])),
    ])]),
  ]);
}

// The table of every answer, in blocks, each caption led by the words given.
function answerTables(/** @type {Question[]} */ questions, /** @type {Report[]} */ reports, /** @type {string} */ lead) {
  const blocks = [];
  for (let from = 0; from < questions.length; from += ANSWERS_A_BLOCK) {
    const to = Math.min(questions.length, from + ANSWERS_A_BLOCK);
    blocks.push(make('table', { class: 'answers' }, [
      make('caption', {}, [`${lead}the answers, questions ${from + 1} to ${to}`.replace(/^t/, 'T')]),
      make('thead', {}, [make('tr', {}, ['Question', 'What the program does', 'The numbers'].map((h) => make('th', { scope: 'col' }, [h])))]),
      make('tbody', {}, questions.slice(from, to).map((q, i) => {
        const right = rightAnswersOf(q, reports[from + i]);
        const choice = CHOICES[q.kind].find(([value]) => value === right.outcome)?.[1] ?? right.outcome;
        return make('tr', {}, [make('th', { scope: 'row' }, [`${from + i + 1}`]), make('td', {}, [choice]),
          make('td', {}, [right.numbers.map(({ label, value }) => `${label} ${value}`).join('; ')])]);
      })),
    ]));
  }
  return blocks;
}

// A student's answers as the marker reads them down a class: a row a question, a column a part,
// each on one line, so that several students go on a sheet.
function classAnswers(/** @type {Question[]} */ questions, /** @type {Report[]} */ reports, /** @type {string} */ caption) {
  const parts = PARTS.paging.map(({ name, label }) => ({ name, label }));
  return make('table', { class: 'answers class printed' }, [
    make('caption', {}, [caption]),
    make('thead', {}, [make('tr', {}, ['Question', 'What the program does', ...parts.map((p) => p.label)]
      .map((h) => make('th', { scope: 'col' }, [h])))]),
    make('tbody', {}, questions.map((q, k) => {
      const right = rightAnswersOf(q, reports[k]);
      const choice = CHOICES[q.kind].find(([value]) => value === right.outcome)?.[1] ?? right.outcome;
      // A part the kind does not ask is left empty; one it asks but the program does not give is none.
      const numbers = parts.map(({ name }) => String(right.numbers.find((n) => n.name === name)?.value ?? ''));
      return make('tr', {}, [make('th', { scope: 'row' }, [`${k + 1}`]), make('td', {}, [choice]),
        ...numbers.map((n) => make('td', {}, [n]))]);
    })),
  ]);
}

// The key's questions, each with the table and beside it the program's report and the working,
// so that a question takes the height of the taller of the two and several share a sheet; a table
// too long for the columns that leave room beside it has the working below it.
function keyBlocks(/** @type {Question[]} */ questions, /** @type {Report[]} */ reports) {
  const blocks = [];
  questions.forEach((q, k) => {
    const r = reports[k];
    const columns = columnsOf(q, true);
    const working = make('div', { class: 'working' }, [
      make('p', {}, ["The program's report:"]), make('pre', { class: 'report' }, [r.lines.join('\n').replace(/^\n+|\n+$/g, '')]),
      ...workingOf(q, r).map((line) => make('p', {}, [line]))]);
    blocks.push(make('article', { class: 'question printed key' }, [
      make('h3', {}, [`Question ${k + 1}: ${q.kind}`]), make('p', { class: 'ask' }, [sentenceOf(q)]),
      ...(columns <= MOST_COLUMNS[q.kind] ? [make('div', { class: 'side-by-side' }, [tablesOf(q, columns), working])]
        : [tablesOf(q, columns), working])]));
  });
  return blocks;
}
