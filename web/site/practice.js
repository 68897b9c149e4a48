// The practice view: questions drawn from the settings of the page's address (a seed, and what a
// teacher's link asks for), shown as a sentence and a table, answered by the student, and
// checked by the program itself: the question's session is run through the same module as the
// console's, and each answer is compared with the program's own report line. The page works out
// no answer of its own, so that the practice view and the console can never disagree. A set with
// a count ends in a summary; in a test, the whole set is checked only when it is handed in.

import { makeSetPart } from './maker.js';
import { CHOICES, questionsOf, sentenceOf, sessionOf } from './questions.js';
import { reportOf } from './report.js';
import { queryOf, readSettings } from './settings.js';
import { bitsOf, make, tableElement, workingOf } from './show.js';

/** @typedef {import('./questions.js').Question} Question */
/** @typedef {import('./report.js').Report} Report */
/** @typedef {import('./settings.js').Settings} Settings */

// The parts a student answers, with the program's report field each is checked against.
const PARTS = {
  paging: [['page', 'Page number'], ['offset', 'Offset'], ['frame', 'Frame number'], ['physical', 'Physical address']],
  segmentation: [['physical', 'Physical address']],
};
// The parts that a rejection leaves to check: the page number, which the program names.
const KEPT_BY_REJECTION = ['page'];

/**
 * The form of the answer: the choice between a translation and the rejections, and a field for
 * each number. The fields take any text, so that a minus can always be typed; the check says
 * when one is not a whole number.
 * @param {Question} q
 * @param {number} n the question's number, which keeps the ids of questions apart
 * @param {boolean} checkNow whether the form has a Check button: not in a test, which is checked
 *   when it is handed in
 */
function answerForm(q, n, checkNow) {
  const choice = make('fieldset', { class: 'choice' }, [make('legend', {}, ['Your answer'])]);
  CHOICES[q.kind].forEach(([value, label], i) => {
    const id = `q${n}-${value}`;
    const radio = make('input', { type: 'radio', name: 'outcome', value, id });
    if (i === 0) {
      radio.setAttribute('checked', '');
    }
    choice.append(make('div', {}, [radio, make('label', { for: id }, [label])]));
  });
  choice.append(make('span', { class: 'mark', id: `q${n}-outcome-mark` }));
  const fields = PARTS[q.kind].map(([name, label]) => {
    const id = `q${n}-${name}`;
    return make('div', { class: 'part' }, [
      make('label', { for: id }, [label]),
      make('input', { id, name, type: 'text', inputmode: 'text', autocomplete: 'off', autocapitalize: 'off',
        spellcheck: 'false', 'aria-describedby': `${id}-mark` }),
      make('span', { class: 'mark', id: `${id}-mark` }),
    ]);
  });
  const form = make('form', { class: 'answer', novalidate: '' }, [choice, ...fields,
    ...(checkNow ? [make('button', { type: 'submit' }, ['Check'])] : [])]);
  // A rejection leaves only the parts it names to answer.
  const follow = () => {
    const outcome = /** @type {HTMLFormElement} */ (form).elements.namedItem('outcome');
    const rejected = /** @type {RadioNodeList} */ (outcome).value !== 'translated';
    for (const [name] of PARTS[q.kind]) {
      const field = /** @type {HTMLInputElement} */ (form.querySelector(`[name="${name}"]`));
      field.disabled = rejected && !KEPT_BY_REJECTION.includes(name);
    }
  };
  form.addEventListener('change', follow);
  return /** @type {HTMLFormElement} */ (form);
}

// ---- Checking ----

const WHOLE = /^[+-]?\d+$/;
const LEAST = -2147483648;
const MOST = 2147483647;

/**
 * Compares each answer with the program's report; marks each part right or wrong, with the
 * program's value beside a wrong one, and gives whether all were right.
 * @param {HTMLFormElement} form
 * @param {Question} q
 * @param {ReturnType<typeof reportOf>} report
 */
function mark(form, q, report) {
  const outcome = /** @type {RadioNodeList} */ (form.elements.namedItem('outcome')).value;
  const results = [];
  const choiceLabel = (/** @type {string} */ value) => {
    const label = CHOICES[q.kind].find(([v]) => v === value)?.[1] ?? value;
    return label[0].toLowerCase() + label.slice(1);
  };
  results.push({ id: `${form.dataset.question}-outcome`, label: 'The answer', right: outcome === report.outcome,
    program: choiceLabel(report.outcome) });
  for (const [name, label] of PARTS[q.kind]) {
    const field = /** @type {HTMLInputElement} */ (form.elements.namedItem(name));
    field.removeAttribute('aria-invalid');
    /** @type {number | null} */
    const expected = /** @type {any} */ (report)[name];
    if (field.disabled || (report.outcome !== 'translated' && !KEPT_BY_REJECTION.includes(name)) || expected === null) {
      markPart(form, field.id, null, '');
      continue;
    }
    const right = WHOLE.test(field.value.trim()) && Number(field.value) === expected;
    results.push({ id: field.id, label, right, program: String(expected) });
    if (!right) {
      field.setAttribute('aria-invalid', 'true');
    }
  }
  for (const r of results) {
    markPart(form, r.id, r.right, r.program);
  }
  return results;
}

/**
 * @param {HTMLFormElement} form
 * @param {string} id
 * @param {boolean | null} right null when the part is not checked
 * @param {string} program the program's value
 */
function markPart(form, id, right, program) {
  const where = /** @type {HTMLElement} */ (form.querySelector(`#${CSS.escape(id)}-mark`));
  where.className = `mark ${right === null ? '' : right ? 'right' : 'wrong'}`;
  where.textContent = right === null ? '' : right ? '✓ right' : `✗ wrong: the program says ${program}`;
}

// What is wrong with the first field whose text the program would refuse, as the program takes
// only whole numbers from -2147483648 to 2147483647; null when every field is one.
function refusal(/** @type {HTMLFormElement} */ form) {
  for (const field of form.querySelectorAll('input[type="text"]')) {
    const input = /** @type {HTMLInputElement} */ (field);
    const value = input.value.trim();
    const label = input.labels?.[0]?.textContent;
    if (input.disabled) {
      continue;
    }
    if (!WHOLE.test(value)) {
      return { field: input, text: `${label}: enter a whole number, such as 1234 or -5.` };
    }
    if (Number(value) < LEAST || Number(value) > MOST) {
      return { field: input, text: `${label}: enter a whole number from ${LEAST} to ${MOST}, as the program takes.` };
    }
  }
  return null;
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

// The sentence that sums up a check: how many of the parts checked are right.
function summed(/** @type {{right: boolean, label: string, program: string}[]} */ parts) {
  const wrong = parts.filter((p) => !p.right);
  const n = parts.length;
  if (wrong.length === 0) {
    return n === 1 ? 'The one part is right.' : `All ${n} parts right.`;
  }
  return `${n - wrong.length} of ${n} ${n === 1 ? 'part' : 'parts'} right. ` +
    wrong.map((p) => `${p.label}: the program says ${p.program}.`).join(' ');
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
  const bits = bitsOf(q);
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

// ---- The view ----

/**
 * The settings of the page's address, with a message for each value set aside. Without a seed, a
 * new one is drawn and put into the address, so that the set can be shared and comes back on a
 * reload.
 */
export function settingsOfAddress() {
  const url = new URL(location.href);
  const read = readSettings(url.searchParams);
  if (read.settings.seed === null) {
    read.settings.seed = crypto.getRandomValues(new Uint32Array(1))[0] % 100000;
    url.searchParams.set('seed', String(read.settings.seed));
    history.replaceState(null, '', url);
  }
  return read;
}

/**
 * @param {HTMLElement} panel the practice panel
 * @param {import('./report.js').Runner} runner
 * @param {Settings} settings with a seed
 * @param {string[]} messages what the link asked for that was set aside, in words
 */
export function startPractice(panel, runner, settings, messages) {
  const seed = /** @type {number} */ (settings.seed);
  const source = questionsOf(settings);
  const total = settings.count;
  const test = settings.mode === 'test' && total !== null;
  /**
   * The questions asked so far, each with its elements and, once checked, its parts' marks.
   * @type {{q: Question, article: HTMLElement, rows: HTMLTableElement, form: HTMLFormElement, result: HTMLElement,
   *   details: HTMLElement, shownTranscript: HTMLElement, parts: {right: boolean, label: string, program: string}[] | null}[]}
   */
  const asked = [];
  let shown = -1;
  let answered = 0;
  let right = 0;
  let transcript = '';

  const score = make('p', { class: 'score', role: 'status' }, [total === null ? 'No question answered yet.'
    : test ? `A test of ${total} ${total === 1 ? 'question' : 'questions'}: hand it in when every answer is filled in.`
      : `A set of ${total} ${total === 1 ? 'question' : 'questions'}.`]);
  const next = make('button', { type: 'button', class: 'next' }, [total === null ? 'New question' : 'Next question']);
  const previous = make('button', { type: 'button', class: 'previous' }, ['Previous question']);
  const handIn = /** @type {HTMLButtonElement} */ (make('button', { type: 'button', class: 'hand-in' }, ['Hand in the test']));
  previous.hidden = !test;
  handIn.hidden = !test;
  if (total !== null && !test) {
    next.hidden = true;  // until the question shown is checked
  }
  const query = queryOf(settings, null);
  const link = make('a', { href: `?${query}` }, [`?${query}`]);
  const place = make('div', { class: 'question-place' });
  const summaryPlace = make('div', { class: 'summary-place' });
  panel.replaceChildren(
    make('h2', {}, ['Practice']),
    make('p', { class: 'about' }, [`The questions come from seed ${seed}: the link `, link,
      ' gives everyone the same questions in the same order. Each answer is checked by the program itself.']),
    ...(messages.length > 0 ? [make('div', { class: 'messages', role: 'alert' }, [
      make('p', {}, ['Some settings of this link are not allowed and were set aside:']),
      make('ul', {}, messages.map((m) => make('li', {}, [m])))])] : []),
    make('div', { class: 'practice-bar' }, [previous, next, handIn, score]),
    place,
    summaryPlace,
    makeSetPart(runner, settings),
  );

  // The question of number k (from 0), drawn and laid out the first time it is asked for.
  function question(k) {
    while (asked.length <= k) {
      const n = asked.length + 1;
      const q = source.next();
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
      const entry = { q, article, rows, form, result, details, shownTranscript, parts: null };
      asked.push(entry);
      form.addEventListener('submit', async (event) => {
        event.preventDefault();
        if (test) {
          return;  // a test is checked when it is handed in
        }
        const checked = await check(entry);
        if (checked && total !== null) {
          next.hidden = asked.length >= total;
          if (asked.length >= total && asked.every((e) => e.parts !== null)) {
            showSummary();
          }
        }
      });
    }
    return asked[k];
  }

  // Checks one answer against the program's report; false when it could not be checked. A field
  // that does not hold a whole number is refused, with what it must hold, but in a test that is
  // handed in, where it is marked wrong.
  async function check(entry) {
    const { q, form, article, rows, result, details, shownTranscript } = entry;
    const refused = test ? null : refusal(form);
    if (refused) {
      clearMarks(form);
      article.querySelector('figure')?.remove();
      result.textContent = refused.text;
      refused.field.focus();
      return false;
    }
    const input = sessionOf(q);
    let output;
    try {
      ({ output } = await runner.run(input));
    } catch (e) {
      result.textContent = `The program could not check the answer: ${e instanceof Error ? e.message : e}.`;
      return false;
    }
    transcript = `What the program was given:\n${input}\nWhat it wrote:\n${output}`;
    shownTranscript.textContent = transcript;
    details.hidden = false;
    const report = reportOf(output);
    if (report.outcome === 'translated' && report.physical === null) {
      result.textContent = "The program's answer could not be read from what it wrote: see its transcript.";
      return false;
    }
    const parts = mark(form, q, report);
    if (entry.parts === null && !test) {
      answered++;
      right += parts.every((p) => p.right) ? 1 : 0;
      if (total === null) {
        score.textContent = `Right answers this session: ${right} of ${answered}.`;
      }
    }
    entry.parts = parts;
    result.replaceChildren(make('p', {}, [summed(parts)]));
    article.querySelector('figure')?.remove();
    details.before(picture(q, report, rows));
    return true;
  }

  function show(k) {
    shown = k;
    const { article } = question(k);
    place.replaceChildren(article);
    if (total !== null) {
      score.textContent = test ? `Question ${k + 1} of ${total}. Hand the test in when every answer is filled in.`
        : `Question ${k + 1} of ${total}.`;
      previous.hidden = !test || k === 0;
      if (test) {
        next.hidden = k + 1 >= total;
      } else {
        next.hidden = asked[k].parts === null || k + 1 >= total;
      }
    }
    return /** @type {HTMLElement} */ (article.querySelector('h3'));
  }

  // Every question's marks, the program's values beside the wrong ones, and the total; in a test,
  // every question is checked first.
  async function showSummary() {
    if (test) {
      handIn.disabled = true;
      for (let k = 0; k < /** @type {number} */ (total); k++) {
        const entry = question(k);
        await check(entry);
        for (const field of entry.form.elements) {
          /** @type {HTMLInputElement} */ (field).disabled = true;
        }
      }
      place.replaceChildren();
      previous.hidden = true;
      next.hidden = true;
      handIn.hidden = true;
    }
    const rowsOfSummary = asked.map((entry, k) => {
      const parts = entry.parts ?? [];
      const good = parts.filter((p) => p.right).length;
      return make('tr', {}, [
        make('th', { scope: 'row' }, [`${k + 1}`]),
        make('td', {}, [entry.q.kind]),
        make('td', {}, [`${good} of ${parts.length}`]),
        make('td', {}, [parts.map((p) => `${p.label}: ${p.right ? 'right' : 'wrong'}${p.right && !test ? '' : `, the program says ${p.program}`}.`).join(' ')]),
      ]);
    });
    const questionsRight = asked.filter((e) => e.parts?.every((p) => p.right)).length;
    const partsAll = asked.reduce((n, e) => n + (e.parts?.length ?? 0), 0);
    const partsRight = asked.reduce((n, e) => n + (e.parts?.filter((p) => p.right).length ?? 0), 0);
    score.textContent = `${test ? 'The test is handed in' : 'The set is done'}: see the summary below.`;
    const again = make('button', { type: 'button', class: 'again' }, ['A new set with the same settings']);
    again.addEventListener('click', () => {
      const fresh = { ...settings, seed: crypto.getRandomValues(new Uint32Array(1))[0] };
      location.search = `?${queryOf(fresh, null)}`;
    });
    const heading = make('h3', { id: 'summary-title', tabindex: '-1' }, ['Summary']);
    summaryPlace.replaceChildren(make('section', { class: 'summary', 'aria-labelledby': 'summary-title' }, [
      heading,
      make('p', { class: 'total' }, [`${questionsRight} of ${asked.length} questions right, ${partsRight} of ${partsAll} parts.`]),
      make('table', {}, [
        make('caption', {}, ['Each question, its parts right and wrong']),
        make('thead', {}, [make('tr', {}, ['Question', 'Kind', 'Parts right', 'Marks'].map((h) => make('th', { scope: 'col' }, [h])))]),
        make('tbody', {}, rowsOfSummary),
      ]),
      again,
    ]));
    heading.focus();
  }

  next.addEventListener('click', () => show(total === null ? shown + 1 : Math.min(shown + 1, total - 1)).focus());
  previous.addEventListener('click', () => show(Math.max(0, shown - 1)).focus());
  handIn.addEventListener('click', () => {
    showSummary();
  });
  show(0);
  return {
    get seed() { return seed; },
    get question() { return asked[shown]?.q ?? null; },
    get number() { return shown + 1; },
    get total() { return total; },
    transcript: () => transcript,
  };
}
