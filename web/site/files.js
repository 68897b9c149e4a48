// The files of a set for the course's quiz, as Moodle XML (one cloze question for each question)
// and as GIFT (one question for each part), both asking the parts of the one table in
// questions.js. Every answer in them is read from the program's own report for the question's
// session; the files that grade students' own programs are autograders.js's. A file that would be
// larger than a stock server takes is written in parts, each a whole file of its format that
// imports on its own. Nothing here touches the page, so that Node can test it as it is.

import { CHOICES, NONE_TOLD, rightAnswersOf, sentenceOf, setOf, tableOf } from './questions.js';
import { fileNameOf, stemOf, studentsOf, titleOf } from './settings.js';
import { workingOf, workingStepsOf } from './show.js';
import { cdata, escapeHtml, escapeXml } from './xml.js';

/** @typedef {import('./questions.js').Question} Question */
/** @typedef {import('./report.js').Report} Report */
/** @typedef {import('./report.js').Runner} Runner */
/** @typedef {import('./settings.js').Settings} Settings */
/** @typedef {{seed: number, questions: Question[], reports: Report[]}} StudentSet */

/**
 * Each student's set, with the program's report of each question: one set without students.
 * @param {Runner} runner
 * @param {Settings} settings
 * @returns {Promise<StudentSet[]>}
 */
export async function studentSetsOf(runner, settings) {
  const sets = [];
  for (const student of studentsOf(settings)) {
    const questions = setOf(student);
    sets.push({ seed: /** @type {number} */ (student.seed), questions, reports: await runner.reports(questions) });
  }
  return sets;
}

// The places of a quiz of sets, one after another: each place's category (under the set's, where
// students each have a set of their own) and, for each student, the question there. Every
// student's question at a place has the same kind, and the same outcome where the set plans one
// (planOf), so a quiz that draws one question a place gives every student every outcome.
export function placesOf(/** @type {string} */ stem, /** @type {StudentSet[]} */ sets) {
  const apart = sets.length > 1;
  return sets[0].questions.map((_, k) => ({
    category: apart ? `${stem}/q${k + 1}` : null,
    items: sets.map(({ seed, questions, reports }) =>
      ({ q: questions[k], r: reports[k], name: `${stem} q${k + 1}${apart ? ` seed ${seed}` : ''}` })),
  }));
}

// ---- Files in parts ----

// The largest file that PHP's stock settings take as an upload (upload_max_filesize "2M"), which
// is what a Moodle that nobody has tuned imports.
export const MOST_FILE = 2 * 1024 * 1024;
const encoder = new TextEncoder();
const bytesOf = (/** @type {string} */ text) => encoder.encode(text).length;

/**
 * A file's items in parts of at most most bytes, each a whole file: its head, then its items in
 * order, each after the statement that opens its category where that differs from the one open
 * before it, then its tail. The head opens the category top; every other part opens its first
 * item's category again, so that each part imports on its own into the same categories.
 * @param {{category: string, text: string}[]} items
 * @param {{head: string, top: string, tail: string, category: (name: string) => string}} format
 * @param {number} most
 * @param {string} what the file, as a message names it
 * @returns {string[]}
 */
export function partsOf(items, format, most, what) {
  /** @type {string[]} */
  const parts = [];
  let texts = [format.head];
  let size = bytesOf(format.head) + bytesOf(format.tail);
  let open = format.top;
  let first = true;
  for (const item of items) {
    for (;;) {
      const opening = item.category === open ? '' : format.category(item.category);
      const grown = bytesOf(opening) + bytesOf(item.text);
      if (size + grown <= most || first) {
        if (size + grown > most) {
          throw new Error(`${what}: one question alone is larger than the ${most / 1048576} MB a part may be`);
        }
        texts.push(opening, item.text);
        size += grown;
        open = item.category;
        first = false;
        break;
      }
      parts.push(texts.join('') + format.tail);
      texts = [format.head];
      size = bytesOf(format.head) + bytesOf(format.tail);
      open = format.top;
      first = true;
    }
  }
  parts.push(texts.join('') + format.tail);
  return parts;
}

/**
 * The names of a file's parts: the file's own name for one, else the name with "-1", "-2" and on
 * before its extension, in the order they import.
 * @param {string} name
 * @param {string[]} parts
 * @returns {{name: string, text: string}[]}
 */
export function namedParts(name, parts) {
  return parts.map((text, k) => ({ name: parts.length === 1 ? name : name.replace(/(\.[a-z]+)$/, `-${k + 1}$1`), text }));
}

/**
 * The question's sentence and table, in HTML, after the set's title and the question's place.
 * @param {Question} q
 * @param {string} [heading]
 */
export function questionHtml(q, heading = '') {
  const { caption, headers, rows } = tableOf(q);
  return `${heading ? `<p><strong>${escapeHtml(heading)}</strong></p>` : ''}<p>${escapeHtml(sentenceOf(q))}</p>` +
    `<table border="1"><caption>${caption}</caption><thead><tr>` +
    headers.map((h) => `<th scope="col">${h}</th>`).join('') + '</tr></thead><tbody>' +
    rows.map(([first, ...rest]) => `<tr><th scope="row">${first}</th>${rest.map((c) => `<td>${c}</td>`).join('')}</tr>`).join('') +
    '</tbody></table>';
}

// The program's report lines and the working, in HTML, as feedback after an answer.
function feedbackHtml(q, r) {
  return `<p>The program's report:</p><pre>${escapeHtml(r.lines.join('\n'))}</pre>` +
    workingOf(q, r).map((line) => `<p>${escapeHtml(line)}</p>`).join('');
}

// The feedback of one part alone: for the outcome, the program's report; for a number, the steps
// of the working that give it.
function partFeedbackHtml(q, r, part) {
  if (part === 'outcome') {
    return `<p>The program's report:</p><pre>${escapeHtml(r.lines.join('\n'))}</pre>`;
  }
  return workingStepsOf(q, r, part).map((line) => `<p>${escapeHtml(line)}</p>`).join('');
}

// ---- Moodle XML ----

// Text inside a cloze question's embedded answer, where } # ~ / " and the backslash are marked.
const escapeCloze = (/** @type {string} */ text) => text.replace(/[}#~/"\\]/g, (c) => `\\${c}`);

// HTML of a cloze question's text outside its embedded answers, its braces written as character
// references: Moodle reads "{" followed by a mark, a colon and a type as an embedded answer, and
// "{#" and a number as the place of one, in the text as it is stored, before any reference is
// read, so that a brace written as a reference stays a brace the student reads.
const clozeHtml = (/** @type {string} */ html) => html.replace(/[{}]/g, (c) => (c === '{' ? '&#123;' : '&#125;'));

/**
 * The set as Moodle XML, in parts of at most most bytes: a category named after the set, then one
 * cloze question for each question, with an embedded answer for the choice and a short answer for
 * each number, the same for every question of a kind whatever its outcome, and the working as
 * general feedback. Where students each have a set, each question's place is a category of its
 * own under the set's, holding that question of every student's set, so that a quiz that draws a
 * random question from each gives each student a set as their sheet does.
 * @param {Settings} settings
 * @param {StudentSet[]} sets
 * @param {number} [most]
 */
export function moodleXmlFilesOf(settings, sets, most = MOST_FILE) {
  const stem = stemOf(settings);
  const cloze = (/** @type {Question} */ q, /** @type {Report} */ r, /** @type {string} */ name, /** @type {number} */ k) => {
    const right = rightAnswersOf(q, r);
    const choices = CHOICES[q.kind].map(([value, label]) => `${value === right.outcome ? '=' : ''}${escapeCloze(label)}`).join('~');
    const numbers = right.numbers.map(({ label, value }) =>
      `<p>${label}: {1:SHORTANSWER:=${escapeCloze(String(value))}}</p>`).join('');
    const text = clozeHtml(`${questionHtml(q, `${titleOf(settings)}, question ${k + 1}`)}<p>${escapeHtml(NONE_TOLD)}</p>`) +
      `<p>What the program does with the address: {1:MULTICHOICE:${choices}}</p>${numbers}`;
    return `  <question type="cloze">
    <name><text>${escapeXml(name)}</text></name>
    <questiontext format="html"><text>${cdata(text)}</text></questiontext>
    <generalfeedback format="html"><text>${cdata(feedbackHtml(q, r))}</text></generalfeedback>
    <defaultgrade>1</defaultgrade>
    <penalty>0.3333333</penalty>
    <hidden>0</hidden>
  </question>
`;
  };
  const items = placesOf(stem, sets).flatMap((place, k) =>
    place.items.map(({ q, r, name }) => ({ category: place.category ?? stem, text: cloze(q, r, name, k) })));
  const parts = partsOf(items, { head: `<?xml version="1.0" encoding="UTF-8"?>\n<quiz>\n${moodleCategory(stem)}`, top: stem,
    tail: '</quiz>\n', category: moodleCategory }, most, 'Moodle XML');
  return namedParts(fileNameOf(settings, 'xml'), parts);
}

/**
 * The set as one Moodle XML file, however large.
 * @param {Settings} settings
 * @param {StudentSet[]} sets
 */
export function moodleXmlOf(settings, sets) {
  return moodleXmlFilesOf(settings, sets, Infinity)[0].text;
}

/**
 * The statement of a Moodle XML file that puts the questions after it in a category, under the
 * course's top one.
 * @param {string} name
 */
export function moodleCategory(name) {
  return `  <question type="category">
    <category><text>${escapeXml(`$course$/top/${name}`)}</text></category>
  </question>
`;
}

// ---- GIFT ----

// Text where GIFT reserves a character: ~ = # { } : and the backslash are marked.
const escapeGift = (/** @type {string} */ text) => text.replace(/[~=#{}:\\]/g, (c) => `\\${c}`);

/**
 * The set as GIFT, in parts of at most most bytes. GIFT has one answer a question: for each
 * question, a multiple-choice question for what the program does with the address and a
 * short-answer question for each number, the same for every question of a kind whatever its
 * outcome, each named "<set> q<k> <part>" and each with that part's working as its feedback. GIFT
 * cannot keep a question's parts together, so each part shows the question whole; where students
 * each have a set, each part of each question's place is a category of its own, holding that part
 * of every student's question.
 * @param {Settings} settings
 * @param {StudentSet[]} sets
 * @param {number} [most]
 */
export function giftFilesOf(settings, sets, most = MOST_FILE) {
  const set = stemOf(settings);
  /** @type {{category: string, text: string}[]} */
  const items = [];
  placesOf(set, sets).forEach((place, k) => {
    /** @type {Map<string, string[]>} */
    const parts = new Map();
    for (const { q, r, name } of place.items) {
      for (const [part, question] of giftParts(settings, q, r, name, k)) {
        parts.set(part, [...(parts.get(part) ?? []), question]);
      }
    }
    for (const [part, questions] of parts) {
      const named = place.category ? `${place.category}/${part}` : set;
      items.push(...questions.map((question) => ({ category: named, text: `${question}\n\n` })));
    }
  });
  const category = (/** @type {string} */ name) => `$CATEGORY: $course$/top/${name}\n\n`;
  return namedParts(fileNameOf(settings, 'gift'), partsOf(items, { head: category(set), top: set, tail: '', category }, most, 'GIFT'));
}

/**
 * The set as one GIFT file, however large.
 * @param {Settings} settings
 * @param {StudentSet[]} sets
 */
export function giftOf(settings, sets) {
  return giftFilesOf(settings, sets, Infinity)[0].text;
}

// A question's parts in GIFT, each with its name: the outcome, then each number, with the
// working that part asks for as its feedback.
function giftParts(/** @type {Settings} */ settings, /** @type {Question} */ q, /** @type {Report} */ r,
  /** @type {string} */ name, /** @type {number} */ k) {
  const right = rightAnswersOf(q, r);
  const heading = `${titleOf(settings)}, question ${k + 1}`;
  const stem = (/** @type {string} */ ask) => `[html]${escapeGift(`${questionHtml(q, heading)}<p>${ask}</p>`)}`;
  const title = (/** @type {string} */ part) => `::${escapeGift(`${name} ${part}`)}::`;
  const feedback = (/** @type {string} */ part) => `####[html]${escapeGift(partFeedbackHtml(q, r, part))}`;
  const choices = CHOICES[q.kind].map(([value, label]) => `${value === right.outcome ? '=' : '~'}${escapeGift(label)}`).join(' ');
  return [['outcome', `${title('outcome')}${stem('What does the program do with the address?')}{${choices} ${feedback('outcome')}}`],
    ...right.numbers.map(({ name: part, label, value }) => [label.toLowerCase(),
      `${title(label.toLowerCase())}${stem(`${label}? ${NONE_TOLD}`)}{=${escapeGift(String(value))} ${feedback(part)}}`])];
}
