// The practice view: a question drawn from the seed in the page's address, shown as a sentence
// and a table, answered by the student, and checked by the program itself: the question's
// session is run through the same module as the console's, and each answer is compared with the
// program's own report line. The page works out no answer of its own, so that the practice view
// and the console can never disagree.

import { drawQuestion, generator, sessionOf } from './questions.js';
import { runProgram } from './wasi.js';

/** @typedef {import('./questions.js').Question} Question */

const encoder = new TextEncoder();

/**
 * Runs the module on one whole session, given at once, and gives what it wrote.
 * @param {WebAssembly.Module} module
 * @param {string} input
 */
async function run(module, input) {
  let rest = encoder.encode(input);
  let output = '';
  const decoder = new TextDecoder();
  await runProgram(module, {
    read(/** @type {number} */ n) {
      const bytes = rest.subarray(0, n);
      rest = rest.subarray(bytes.length);
      return bytes;
    },
    wait: () => Promise.resolve(),
    interrupted: () => false,
    write: (/** @type {number} */ fd, /** @type {Uint8Array} */ bytes) => {
      output += decoder.decode(bytes, { stream: true });
    },
  });
  return output;
}

/**
 * What the program reported, read from its own lines: the values of a translation, or which
 * rejection it gave.
 * @param {string} output
 */
function reportOf(output) {
  /** @param {string} label */
  const value = (label) => {
    const match = output.match(new RegExp(`^${label} *: (-?\\d+)$`, 'm'));
    return match ? Number(match[1]) : null;
  };
  // A rejection stands on the line of the last prompt, after it.
  const missing = output.match(/Invalid! (?:Page|Segment) (-?\d+) does not exist\./);
  return {
    page: value('Page Number') ?? (missing ? Number(missing[1]) : null),
    offset: value('Offset'),
    frame: value('Frame Number'),
    physical: value('Physical Address'),
    base: value('Segment Base'),
    limit: value('Segment Limit'),
    outcome: missing ? 'missing' : /Segmentation Fault! /.test(output) ? 'past' : 'translated',
  };
}

// ---- Building the view ----

/**
 * @param {string} tag
 * @param {Record<string, string>} [attributes]
 * @param {(Node | string)[]} [children]
 */
function make(tag, attributes = {}, children = []) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    element.setAttribute(name, value);
  }
  element.append(...children);
  return element;
}

/**
 * A table with a caption, column headers and a header cell for each row.
 * @param {string} caption
 * @param {string[]} headers
 * @param {(string | number)[][]} rows the first cell of each is the row's header
 */
function table(caption, headers, rows) {
  return make('table', {}, [
    make('caption', {}, [caption]),
    make('thead', {}, [make('tr', {}, headers.map((h) => make('th', { scope: 'col' }, [h])))]),
    make('tbody', {}, rows.map(([first, ...rest]) =>
      make('tr', {}, [make('th', { scope: 'row' }, [String(first)]), ...rest.map((cell) => make('td', {}, [String(cell)]))]))),
  ]);
}

/** @param {Question} q */
function sentence(q) {
  if (q.kind === 'paging') {
    return `Pages are ${q.pageSize} bytes long, and the process's page table is below. For logical ` +
      `address ${q.address}, give its page number, offset, frame number and physical address, or say ` +
      'that its page does not exist.';
  }
  return `The process's segment table is below. For offset ${q.offset} in segment ${q.segment}, give ` +
    'the physical address, or say that the segment does not exist or that the offset is past its limit.';
}

/** @param {Question} q */
function tableOf(q) {
  return q.kind === 'paging'
    ? table('Page table', ['Page', 'Frame'], q.frames.map((frame, page) => [page, frame]))
    : table('Segment table', ['Segment', 'Base', 'Limit'], q.segments.map((s, i) => [i, s.base, s.limit]));
}

// The parts a student answers, with the program's report field each is checked against.
const PARTS = {
  paging: [['page', 'Page number'], ['offset', 'Offset'], ['frame', 'Frame number'], ['physical', 'Physical address']],
  segmentation: [['physical', 'Physical address']],
};
const CHOICES = {
  paging: [['translated', 'The page exists'], ['missing', 'This page does not exist']],
  segmentation: [['translated', 'The address is in the segment'], ['missing', 'The segment does not exist'],
    ['past', 'The offset is past the limit']],
};
// The parts that a rejection leaves to check: the page number, which the program names.
const KEPT_BY_REJECTION = ['page'];

/**
 * The form of the answer: the choice between a translation and the rejections, and a field for
 * each number. The fields take any text, so that a minus can always be typed; the check says
 * when one is not a whole number.
 * @param {Question} q
 * @param {number} n the question's number, which keeps the ids of questions apart
 */
function answerForm(q, n) {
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
    make('button', { type: 'submit' }, ['Check'])]);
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
    const right = Number(field.value) === expected;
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

// The first field whose text is not a whole number in range, or null.
function badField(/** @type {HTMLFormElement} */ form) {
  for (const field of form.querySelectorAll('input[type="text"]')) {
    const input = /** @type {HTMLInputElement} */ (field);
    const value = input.value.trim();
    if (!input.disabled && (!WHOLE.test(value) || Math.abs(Number(value)) > 2147483648)) {
      return input;
    }
  }
  return null;
}

// ---- The picture of the translation ----

/**
 * The picture, drawn from the program's values once checked: for paging, the address split into
 * page and offset (in binary too, when the page size is a power of two), the table row used and
 * the sum; for segmentation, the segment's range with the offset marked in it. Each part says
 * in words what it shows.
 * @param {Question} q
 * @param {ReturnType<typeof reportOf>} r
 * @param {HTMLTableElement} rows
 */
function picture(q, r, rows) {
  for (const row of rows.querySelectorAll('tbody tr')) {
    row.classList.remove('used');
    row.removeAttribute('aria-current');
  }
  const figure = make('figure', { class: 'picture' });
  const paragraph = (/** @type {string} */ text) => make('p', {}, [text]);
  const markUsed = (/** @type {HTMLTableRowElement} */ row) => {
    row.classList.add('used');
    row.setAttribute('aria-current', 'true');
  };
  if (q.kind === 'paging') {
    const translated = r.outcome === 'translated';
    if (translated) {
      markUsed(rows.tBodies[0].rows[/** @type {number} */ (r.page)]);
    }
    figure.append(paragraph(translated
      ? `Logical address ${q.address} is page ${r.page} and offset ${r.offset} (pages of ${q.pageSize} bytes).`
      : `Logical address ${q.address} falls in page ${r.page} (pages of ${q.pageSize} bytes).`));
    const bits = Math.log2(q.pageSize);
    if (Number.isInteger(bits) && q.address >= 0) {
      const binary = q.address.toString(2).padStart(bits + 1, '0');
      const split = binary.length - bits;
      figure.append(make('p', { class: 'bits', 'aria-label': `In binary: page bits ${binary.slice(0, split)}, ` +
        `offset bits ${binary.slice(split)}` }, [
        make('span', { class: 'page-bits' }, [binary.slice(0, split)]), ' ',
        make('span', { class: 'offset-bits' }, [binary.slice(split)]),
        make('span', { class: 'bits-key', 'aria-hidden': 'true' }, [`page | offset, ${bits} bits`]),
      ]));
    }
    figure.append(...(translated
      ? [`Row ${r.page} of the page table holds frame ${r.frame}.`,
        `Physical address: frame ${r.frame} × ${q.pageSize} + offset ${r.offset} = ${r.physical}.`]
      : [`The table has rows 0 to ${q.frames.length - 1} only: page ${r.page} does not exist.`]).map(paragraph));
  } else if (r.outcome === 'missing') {
    figure.append(paragraph(`The table has segments 0 to ${q.segments.length - 1} only: segment ${q.segment} does not exist.`));
  } else {
    markUsed(rows.tBodies[0].rows[q.segment]);
    const { base, limit } = q.segments[q.segment];
    const inside = r.outcome === 'translated';
    // The offset's place along the segment, as a share of its length; past it, at the end.
    const at = Math.min(q.offset / limit, 1.04);
    figure.append(
      make('div', { class: 'range', 'aria-hidden': 'true' }, [
        make('span', { class: 'segment' }, [`base ${base}`]),
        make('span', { class: 'limit' }, [`base + ${limit}`]),
        make('span', { class: `offset-mark${inside ? '' : ' past'}`, style: `left: ${(at * 100).toFixed(1)}%` }),
      ]),
      paragraph(`Segment ${q.segment} begins at base ${base} and has limit ${limit}: offsets 0 to ` +
        `${limit - 1} lie in it. Offset ${q.offset} ${inside ? 'lies inside it' : 'lies at or past the limit'}.`),
      paragraph(inside ? `Physical address: base ${r.base} + offset ${r.offset} = ${r.physical}.`
        : 'The program refuses it: a segmentation fault.'),
    );
  }
  figure.prepend(make('figcaption', {}, ['How the program translated it']));
  return figure;
}

// ---- The view ----

/**
 * @param {HTMLElement} panel the practice panel
 * @param {WebAssembly.Module} module
 * @param {number} seed
 */
export function startPractice(panel, module, seed) {
  const random = generator(seed);
  let number = 0;
  let answered = 0;
  let right = 0;
  /** @type {Question | null} */
  let current = null;
  let transcript = '';

  const score = make('p', { class: 'score', role: 'status' }, ['No question answered yet.']);
  const next = make('button', { type: 'button', class: 'next' }, ['New question']);
  const link = make('a', { href: `?seed=${seed}` }, [`?seed=${seed}`]);
  const place = make('div', { class: 'question-place' });
  panel.replaceChildren(
    make('h2', {}, ['Practice']),
    make('p', { class: 'about' }, [`The questions come from seed ${seed}: the link `, link,
      ' gives everyone the same questions in the same order. Each answer is checked by the program itself.']),
    make('div', { class: 'practice-bar' }, [next, score]),
    place,
  );

  function show() {
    number++;
    const q = drawQuestion(random);
    current = q;
    transcript = '';
    const rows = /** @type {HTMLTableElement} */ (tableOf(q));
    const form = answerForm(q, number);
    form.dataset.question = `q${number}`;
    const result = make('div', { class: 'result', 'aria-live': 'polite' });
    const shownTranscript = make('pre', { class: 'transcript' });
    const details = make('details', { class: 'program' }, [make('summary', {}, ["The program's transcript"]), shownTranscript]);
    details.hidden = true;
    const title = make('h3', { id: `q${number}-title`, tabindex: '-1' }, [`Question ${number}: ${q.kind}`]);
    const article = make('article', { class: 'question', 'aria-labelledby': title.id }, [
      title, make('p', { class: 'ask' }, [sentence(q)]), rows, form, result, details]);
    let counted = false;
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const bad = badField(form);
      if (bad) {
        result.textContent = `${bad.labels?.[0]?.textContent}: enter a whole number, such as 1234 or -5.`;
        bad.focus();
        return;
      }
      const input = sessionOf(q);
      let output;
      try {
        output = await run(module, input);
      } catch (e) {
        result.textContent = `The program could not check the answer: ${e instanceof Error ? e.message : e}.`;
        return;
      }
      transcript = `What the program was given:\n${input}\nWhat it wrote:\n${output}`;
      shownTranscript.textContent = transcript;
      details.hidden = false;
      const report = reportOf(output);
      if (report.outcome === 'translated' && report.physical === null) {
        result.textContent = "The program's answer could not be read from what it wrote: see its transcript.";
        return;
      }
      const parts = mark(form, q, report);
      const wrong = parts.filter((p) => !p.right);
      if (!counted) {
        counted = true;
        answered++;
        right += wrong.length === 0 ? 1 : 0;
        score.textContent = `Right answers this session: ${right} of ${answered}.`;
      }
      result.replaceChildren(make('p', {}, [wrong.length === 0 ? `All ${parts.length} parts right.`
        : `${parts.length - wrong.length} of ${parts.length} parts right. ` +
          wrong.map((p) => `${p.label}: the program says ${p.program}.`).join(' ')]));
      article.querySelector('figure')?.remove();
      details.before(picture(q, report, rows));
    });
    place.replaceChildren(article);
    return title;
  }

  next.addEventListener('click', () => show().focus());
  show();
  return {
    get seed() { return seed; },
    get question() { return current; },
    get number() { return number; },
    transcript: () => transcript,
  };
}
