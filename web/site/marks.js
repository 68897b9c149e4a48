// The marks of a student's answer, part by part, against the program's report, and the summary of
// a set. Nothing here touches the page, so that Node can test it as it is.

import { CHOICES, NONE, PARTS, rightAnswersOf } from './questions.js';

/** @typedef {import('./questions.js').Question} Question */
/** @typedef {import('./report.js').Report} Report */
/** @typedef {{name: string, label: string, right: boolean, program: string}} Mark */

const WHOLE = /^[+-]?\d+$/;
const LEAST = -2147483648;
const MOST = 2147483647;

/**
 * What the student's text for a number part says: a number, NONE, or null when it is neither, with
 * the reason in words. An empty or disabled field says that the program gives no such number.
 * @param {string} text
 * @param {boolean} disabled
 * @returns {{value: number | typeof NONE | null, refused?: string}}
 */
export function readAnswer(text, disabled) {
  const word = text.trim();
  if (disabled || word.toLowerCase() === NONE) {
    return { value: NONE };
  }
  if (!WHOLE.test(word)) {
    return { value: null, refused: `enter a whole number, such as 1234 or -5, or "${NONE}".` };
  }
  const value = Number(word);
  if (value < LEAST || value > MOST) {
    return { value: null, refused: `enter a whole number from ${LEAST} to ${MOST}, as the program takes, or "${NONE}".` };
  }
  return { value };
}

// How a student's choice reads in a sentence.
function choiceLabel(/** @type {Question} */ q, /** @type {string} */ value) {
  const label = CHOICES[q.kind].find(([v]) => v === value)?.[1] ?? value;
  return label[0].toLowerCase() + label.slice(1);
}

/**
 * Each part marked right or wrong, with the program's answer: the choice first, then each number
 * of the question's kind, in order.
 * @param {Question} q
 * @param {{outcome: string, numbers: Record<string, number | typeof NONE | null>}} given
 * @param {Report} report
 * @returns {Mark[]}
 */
export function marksOf(q, given, report) {
  const right = rightAnswersOf(q, report);
  return [
    { name: 'outcome', label: 'The answer', right: given.outcome === right.outcome, program: choiceLabel(q, right.outcome) },
    ...right.numbers.map(({ name, label, value }) =>
      ({ name, label, right: given.numbers[name] === value, program: String(value) })),
  ];
}

/**
 * The parts of the question's kind whose field a choice leaves open: those the program reports for
 * that outcome. The others are answered "none".
 * @param {Question} q
 * @param {string} outcome
 */
export function openParts(q, outcome) {
  return PARTS[q.kind].filter((p) => p.reportedFor.includes(outcome)).map((p) => p.name);
}

/**
 * The sentence that sums up one check.
 * @param {Mark[]} marks
 */
export function summed(marks) {
  const wrong = marks.filter((m) => !m.right);
  const n = marks.length;
  if (wrong.length === 0) {
    return n === 1 ? 'The one part is right.' : `All ${n} parts right.`;
  }
  return `${n - wrong.length} of ${n} ${n === 1 ? 'part' : 'parts'} right. ` +
    wrong.map((m) => `${m.label}: the program says ${m.program}.`).join(' ');
}

/**
 * The summary of a set: for each question its kind, its parts right of all, and its marks in
 * words, with the program's answer beside each wrong part (and, unless it is a test, beside the
 * right ones too); and the totals. The marks are those of each question's first check.
 * @param {{q: Question, marks: Mark[] | null}[]} questions
 * @param {boolean} test
 */
export function summaryOf(questions, test) {
  const rows = questions.map(({ q, marks }, k) => {
    const parts = marks ?? [];
    return {
      number: k + 1,
      kind: q.kind,
      right: `${parts.filter((m) => m.right).length} of ${parts.length}`,
      marks: parts.map((m) => `${m.label}: ${m.right ? 'right' : 'wrong'}${m.right && !test ? '' : `, the program says ${m.program}`}.`)
        .join(' '),
    };
  });
  const all = questions.flatMap(({ marks }) => marks ?? []);
  const questionsRight = questions.filter(({ marks }) => marks?.every((m) => m.right)).length;
  return { rows, total: `${questionsRight} of ${questions.length} questions right, ` +
    `${all.filter((m) => m.right).length} of ${all.length} parts.` };
}
