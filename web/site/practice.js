// The practice view: questions drawn from the settings of the page's address (a seed, and what a
// teacher's link asks for), shown as a sentence and a table, answered by the student, and
// checked by the program itself: the question's session is run through the same module as the
// console's, and each answer is compared with the program's own report line. The page works out
// no answer of its own, so that the practice view and the console can never disagree. A set with
// a count ends in a summary; in a test, the whole set is checked only when it is handed in.

import { CHOICES, NONE, NONE_TOLD, PARTS, questionsOf, sentenceOf, sessionOf } from './questions.js';
import { marksOf, openParts, readAnswer, summaryOf, summed } from './marks.js';
import { queryOf } from './settings.js';
import { bitsOf, make, tableElement, workingOf } from './show.js';

/** @typedef {import('./questions.js').Question} Question */
/** @typedef {import('./report.js').Report} Report */
/** @typedef {import('./settings.js').Settings} Settings */
/** @typedef {import('./marks.js').Mark} Mark */

// ---- A question's view ----

/**
 * The form of the answer: the choice between a translation and the rejections, and a field for
 * each number of the question's kind. The fields take any text, so that a minus can always be
 * typed; the check says when one is neither a whole number nor "none". A choice closes the
 * fields of the numbers the program does not report for it, which then stand for "none".
 * @param {Question} q
 * @param {number} n the question's number, which keeps the ids of questions apart
 * @param {boolean} checkNow whether the form has a Check button: not in a test, which is checked
 *   when it is handed in
 */
function answerForm(q, n, checkNow) {
  const choice = make('fieldset', { class: 'choice' }, [make('legend', {}, ['Your answer'])]);
  // No choice is made in advance: an answer not given is not given.
  for (const [value, label] of CHOICES[q.kind]) {
    const id = `q${n}-${value}`;
    choice.append(make('div', {}, [make('input', { type: 'radio', name: 'outcome', value, id }), make('label', { for: id }, [label])]));
  }
  choice.append(make('span', { class: 'mark', id: `q${n}-outcome-mark` }));
  const fields = PARTS[q.kind].map(({ name, label }) => {
    const id = `q${n}-${name}`;
    return make('div', { class: 'part' }, [
      make('label', { for: id }, [label]),
      make('input', { id, name, type: 'text', inputmode: 'text', autocomplete: 'off', autocapitalize: 'off',
        spellcheck: 'false', 'aria-describedby': `${id}-mark` }),
      make('span', { class: 'mark', id: `${id}-mark` }),
    ]);
  });
  const form = /** @type {HTMLFormElement} */ (make('form', { class: 'answer', novalidate: '' }, [choice,
    make('p', { class: 'hint' }, [NONE_TOLD]), ...fields, ...(checkNow ? [make('button', { type: 'submit' }, ['Check'])] : [])]));
  form.addEventListener('change', () => {
    // Until a choice is made, every field is open.
    const { outcome } = given(form, q);
    const open = outcome === '' ? PARTS[q.kind].map((p) => p.name) : openParts(q, outcome);
    for (const { name } of PARTS[q.kind]) {
      const field = /** @type {HTMLInputElement} */ (form.elements.namedItem(name));
      field.disabled = !open.includes(name);
      field.placeholder = field.disabled ? NONE : '';
    }
  });
  return form;
}

// What the form says: the choice, and each number as readAnswer reads it.
function given(/** @type {HTMLFormElement} */ form, /** @type {Question} */ q) {
  const outcome = /** @type {RadioNodeList} */ (form.elements.namedItem('outcome')).value;
  /** @type {Record<string, number | typeof NONE | null>} */
  const numbers = {};
  for (const { name } of PARTS[q.kind]) {
    const field = /** @type {HTMLInputElement} */ (form.elements.namedItem(name));
    numbers[name] = readAnswer(field.value, field.disabled).value;
  }
  return { outcome, numbers };
}

// What is wrong with the first part left unanswered, or the first field whose text is neither a
// whole number the program takes nor "none"; null when every part is answered.
function refusal(/** @type {HTMLFormElement} */ form, /** @type {Question} */ q) {
  if (given(form, q).outcome === '') {
    const first = /** @type {HTMLInputElement} */ (form.querySelector('input[name="outcome"]'));
    return { field: first, text: 'Your answer: choose what the program does with the address.' };
  }
  for (const { name } of PARTS[q.kind]) {
    const field = /** @type {HTMLInputElement} */ (form.elements.namedItem(name));
    const { refused } = readAnswer(field.value, field.disabled);
    if (refused) {
      return { field, text: `${field.labels?.[0]?.textContent}: ${refused}` };
    }
  }
  return null;
}

// Shows each part's mark beside it, with the program's answer beside a wrong one.
function showMarks(/** @type {HTMLFormElement} */ form, /** @type {Mark[]} */ marks) {
  for (const m of marks) {
    const where = /** @type {HTMLElement} */ (form.querySelector(`#${CSS.escape(`${form.dataset.question}-${m.name}`)}-mark`));
    where.className = `mark ${m.right ? 'right' : 'wrong'}`;
    where.textContent = m.right ? '✓ right' : `✗ wrong: the program says ${m.program}`;
    const field = form.elements.namedItem(m.name);
    if (field instanceof HTMLInputElement) {
      field.toggleAttribute('aria-invalid', !m.right);
    }
  }
}

// Takes away the marks of an earlier check.
function clearMarks(/** @type {HTMLFormElement} */ form) {
  for (const where of form.querySelectorAll('.mark')) {
    where.className = 'mark';
    where.textContent = '';
  }
  for (const field of form.querySelectorAll('[aria-invalid]')) {
    field.removeAttribute('aria-invalid');
  }
}

/**
 * A question's view, laid out once: its title, sentence, table, answer form, the place of the
 * check's result and the program's transcript.
 * @param {Question} q
 * @param {number} n
 * @param {number | null} total
 * @param {boolean} test
 */
function questionView(q, n, total, test) {
  const rows = tableElement(q);
  const form = answerForm(q, n, !test);
  form.dataset.question = `q${n}`;
  const result = make('div', { class: 'result', 'aria-live': 'polite' });
  const shownTranscript = make('pre', { class: 'transcript' });
  const details = make('details', { class: 'program' }, [make('summary', {}, ["The program's transcript"]), shownTranscript]);
  details.hidden = true;
  const title = make('h3', { id: `q${n}-title`, tabindex: '-1' },
    [total === null ? `Question ${n}: ${q.kind}` : `Question ${n} of ${total}: ${q.kind}`]);
  const article = make('article', { class: 'question', 'aria-labelledby': title.id }, [
    title, make('p', { class: 'ask' }, [sentenceOf(q)]), rows, form, result, details]);
  return { q, article, rows, form, result, details, shownTranscript,
    /** @type {Mark[] | null} the marks of the first check, which stand */ marks: null };
}

// ---- The view ----

/**
 * @param {HTMLElement} panel the practice panel
 * @param {import('./report.js').Runner} runner
 * @param {Settings} settings with a seed
 * @param {string[]} messages what the link asked for that was set aside, in words
 */
export function startPractice(panel, runner, settings, messages) {
  const total = settings.count;
  const state = practiceState(settings);
  const bar = practiceBar(state);
  state.score = bar.score;
  const place = make('div', { class: 'question-place' });
  const summaryPlace = make('div', { class: 'summary-place' });
  panel.replaceChildren(make('h2', {}, ['Practice']), ...aboutTheSet(settings, messages), bar.element, place, summaryPlace);

  // The question of number k (from 0), drawn and laid out the first time it is asked for; a set
  // with an end ends in its summary once every question is checked.
  const question = (/** @type {number} */ k) => {
    while (state.asked.length <= k) {
      const entry = questionView(state.source.next(), state.asked.length + 1, total, state.test);
      state.asked.push(entry);
      entry.form.addEventListener('submit', async (event) => {
        event.preventDefault();
        if (!state.test && await check(runner, state, entry) && total !== null) {
          bar.next.hidden = state.asked.length >= total;
          if (state.asked.length >= total && state.asked.every((e) => e.marks !== null)) {
            showSummary();
          }
        }
      });
    }
    return state.asked[k];
  };
  const show = (/** @type {number} */ k) => {
    state.shown = k;
    const { article } = question(k);
    place.replaceChildren(article);
    bar.showPlace(k, state.asked[k].marks !== null);
    return /** @type {HTMLElement} */ (article.querySelector('h3'));
  };
  const showSummary = async () => {
    const empty = state.test ? await handIn(runner, state, bar, question) : 0;
    if (state.test) {
      place.replaceChildren();
    }
    const left = empty === 0 ? '' : `, with ${empty} ${empty === 1 ? 'part' : 'parts'} left unanswered, which count as wrong`;
    bar.score.textContent = `${state.test ? `The test is handed in${left}` : 'The set is done'}: see the summary below.`;
    summaryPlace.replaceChildren(summaryElement(state));
    /** @type {HTMLElement} */ (summaryPlace.querySelector('h3')).focus();
  };
  bar.next.addEventListener('click', () => show(total === null ? state.shown + 1 : Math.min(state.shown + 1, total - 1)).focus());
  bar.previous.addEventListener('click', () => show(Math.max(0, state.shown - 1)).focus());
  bar.handIn.addEventListener('click', () => showSummary());
  show(0);
  return {
    get seed() { return settings.seed; },
    get question() { return state.asked[state.shown]?.q ?? null; },
    get number() { return state.shown + 1; },
    get total() { return total; },
    transcript: () => state.transcript,
  };
}

// Where the practice stands: the set, the questions asked so far and the one shown, the answers
// counted, the last transcript, and the line that counts the answers of a set with no end.
function practiceState(/** @type {Settings} */ settings) {
  return {
    settings,
    total: settings.count,
    test: settings.mode === 'test' && settings.count !== null,
    source: questionsOf(settings),
    /** @type {ReturnType<typeof questionView>[]} */
    asked: [],
    shown: -1,
    answered: 0,
    right: 0,
    transcript: '',
    /** @type {HTMLElement | null} */
    score: null,
  };
}

// What the view says of its set: where its questions come from, and what of the link was set aside.
function aboutTheSet(/** @type {Settings} */ settings, /** @type {string[]} */ messages) {
  const query = queryOf(settings, null);
  return [make('p', { class: 'about' }, [`The questions come from seed ${settings.seed}: the link `,
    make('a', { href: `?${query}` }, [`?${query}`]),
    ' gives everyone the same questions in the same order. Each answer is checked by the program itself.']),
  ...(messages.length > 0 ? [make('div', { class: 'messages', role: 'alert' }, [
    make('p', {}, ['Some settings of this link are not allowed and were set aside:']),
    make('ul', {}, messages.map((m) => make('li', {}, [m])))])] : [])];
}

// A test handed in: every question checked at once and closed; gives the parts left unanswered.
async function handIn(runner, state, bar, /** @type {(k: number) => ReturnType<typeof questionView>} */ question) {
  bar.handIn.disabled = true;
  const entries = Array.from({ length: state.total ?? 0 }, (_, k) => question(k));
  const empty = emptyParts(entries);
  for (const entry of entries) {
    await check(runner, state, entry);
    for (const field of entry.form.elements) {
      /** @type {HTMLInputElement} */ (field).disabled = true;
    }
  }
  bar.finish();
  return empty;
}

// The parts of the questions that no answer was given for: a choice not made, a field left empty
// that is not closed by the choice.
function emptyParts(/** @type {{q: Question, form: HTMLFormElement}[]} */ entries) {
  let empty = 0;
  for (const { q, form } of entries) {
    empty += given(form, q).outcome === '' ? 1 : 0;
    for (const { name } of PARTS[q.kind]) {
      const field = /** @type {HTMLInputElement} */ (form.elements.namedItem(name));
      empty += !field.disabled && field.value.trim() === '' ? 1 : 0;
    }
  }
  return empty;
}

// The bar above the question: previous, next, hand in, and the score or the place in the set.
function practiceBar(state) {
  const { total, test } = state;
  const score = make('p', { class: 'score', role: 'status' }, [total === null ? 'No question answered yet.'
    : test ? `A test of ${total} ${total === 1 ? 'question' : 'questions'}: hand it in when every answer is filled in.`
      : `A set of ${total} ${total === 1 ? 'question' : 'questions'}.`]);
  const next = make('button', { type: 'button', class: 'next' }, [total === null ? 'New question' : 'Next question']);
  const previous = make('button', { type: 'button', class: 'previous' }, ['Previous question']);
  const handIn = /** @type {HTMLButtonElement} */ (make('button', { type: 'button', class: 'hand-in' }, ['Hand in the test']));
  previous.hidden = !test;
  handIn.hidden = !test;
  next.hidden = total !== null && !test;  // until the question shown is checked
  return {
    element: make('div', { class: 'practice-bar' }, [previous, next, handIn, score]),
    score, next, previous, handIn,
    // Question k of the set is shown; checked says whether it has been.
    showPlace(/** @type {number} */ k, /** @type {boolean} */ checked) {
      if (total === null) {
        return;
      }
      score.textContent = test ? `Question ${k + 1} of ${total}. Hand the test in when every answer is filled in.`
        : `Question ${k + 1} of ${total}.`;
      previous.hidden = !test || k === 0;
      next.hidden = (!test && !checked) || k + 1 >= total;
    },
    finish() {
      previous.hidden = true;
      next.hidden = true;
      handIn.hidden = true;
    },
  };
}

// ---- Checking ----

/**
 * Checks one answer against the program's report; false when it could not be checked. A field
 * whose text is neither a whole number nor "none" is refused, with what it must hold, but in a
 * test that is handed in, where it is marked wrong. The marks of the first check stand: a later
 * check shows the new marks but counts the first.
 * @param {import('./report.js').Runner} runner
 */
async function check(runner, state, entry) {
  const { q, form, article, rows, result, details, shownTranscript } = entry;
  const refused = state.test ? null : refusal(form, q);
  if (refused) {
    clearMarks(form);
    article.querySelector('figure')?.remove();
    result.textContent = refused.text;
    refused.field.focus();
    return false;
  }
  const input = sessionOf(q);
  let ran;
  try {
    ran = await runner.run(input);
  } catch (e) {
    result.textContent = `The program could not check the answer: ${e instanceof Error ? e.message : e}.`;
    return false;
  }
  state.transcript = `What the program was given:\n${input}\nWhat it wrote:\n${ran.output}`;
  shownTranscript.textContent = state.transcript;
  details.hidden = false;
  const { report } = ran;
  if (report.outcome === 'translated' && report.physical === null) {
    result.textContent = "The program's answer could not be read from what it wrote: see its transcript.";
    return false;
  }
  const marks = marksOf(q, given(form, q), report);
  if (entry.marks === null) {
    entry.marks = marks;
    if (!state.test) {
      state.answered++;
      state.right += marks.every((m) => m.right) ? 1 : 0;
    }
  }
  showMarks(form, marks);
  const counted = entry.marks !== marks && !entry.marks.every((m) => m.right)
    ? ' Your first check is the one that counts.' : '';
  result.replaceChildren(make('p', {}, [summed(marks) + counted]));
  if (state.total === null && state.score) {
    state.score.textContent = `Right answers this session: ${state.right} of ${state.answered}.`;
  }
  article.querySelector('figure')?.remove();
  details.before(picture(q, report, rows));
  return true;
}

// The summary of a finished set: a table of each question's marks, the total, and a new set.
function summaryElement(state) {
  const summary = summaryOf(state.asked, state.test);
  const again = make('button', { type: 'button', class: 'again' }, ['A new set with the same settings']);
  again.addEventListener('click', () => {
    const fresh = { ...state.settings, seed: crypto.getRandomValues(new Uint32Array(1))[0] };
    location.search = `?${queryOf(fresh, null)}`;
  });
  return make('section', { class: 'summary', 'aria-labelledby': 'summary-title' }, [
    make('h3', { id: 'summary-title', tabindex: '-1' }, ['Summary']),
    make('p', { class: 'total' }, [summary.total]),
    make('table', {}, [
      make('caption', {}, ['Each question, its parts right and wrong']),
      make('thead', {}, [make('tr', {}, ['Question', 'Kind', 'Parts right', 'Marks'].map((h) => make('th', { scope: 'col' }, [h])))]),
      make('tbody', {}, summary.rows.map((row) => make('tr', {}, [make('th', { scope: 'row' }, [String(row.number)]),
        make('td', {}, [row.kind]), make('td', {}, [row.right]), make('td', {}, [row.marks])]))),
    ]),
    again,
  ]);
}

// ---- The picture of the translation ----

/**
 * The picture, drawn from the program's values once checked: for paging, the address split into
 * page and offset (in binary too, when the page size is a power of two), the table row used and
 * the sum; for segmentation, the segment's range with the offset marked in it. Each part says
 * in words what it shows.
 * @param {Question} q
 * @param {Report} r
 * @param {HTMLTableElement} rows
 */
function picture(q, r, rows) {
  for (const row of rows.querySelectorAll('tbody tr')) {
    row.classList.remove('used');
    row.removeAttribute('aria-current');
  }
  const figure = make('figure', { class: 'picture' }, [make('figcaption', {}, ['How the program translated it'])]);
  const [first, ...rest] = workingOf(q, r, false);
  const used = r.outcome !== 'missing' ? (q.kind === 'paging' ? r.page : q.segment) : null;
  if (used !== null && (q.kind === 'segmentation' || r.outcome === 'translated')) {
    const row = rows.tBodies[0].rows[/** @type {number} */ (used)];
    row.classList.add('used');
    row.setAttribute('aria-current', 'true');
  }
  if (q.kind === 'segmentation' && r.outcome !== 'missing') {
    const { base, limit } = q.segments[q.segment];
    // The offset's place along the segment, as a share of its length; past it, at the end.
    const at = Math.min(q.offset / limit, 1.04);
    figure.append(make('div', { class: 'range', 'aria-hidden': 'true' }, [
      make('span', { class: 'segment' }, [`base ${base}`]),
      make('span', { class: 'limit' }, [`base + ${limit}`]),
      make('span', { class: `offset-mark${r.outcome === 'translated' ? '' : ' past'}`, style: `left: ${(at * 100).toFixed(1)}%` }),
    ]));
  }
  figure.append(make('p', {}, [first]));
  const bits = bitsOf(q, r);
  if (bits) {
    figure.append(make('p', { class: 'bits', 'aria-label': `In binary: page bits ${bits.page}, offset bits ${bits.offset}` }, [
      make('span', { class: 'page-bits' }, [bits.page]), ' ',
      make('span', { class: 'offset-bits' }, [bits.offset]),
      make('span', { class: 'bits-key', 'aria-hidden': 'true' }, [`page | offset, ${bits.bits} bits`]),
    ]));
  }
  figure.append(...rest.map((line) => make('p', {}, [line])));
  return figure;
}

