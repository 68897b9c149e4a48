// What a question looks like, on the page and on paper: its table as an element, and the working
// of the program's answer in sentences, drawn from the program's own values, for the picture
// after a check, the printed key and the quiz files' feedback.

import { tableOf } from './questions.js';

/** @typedef {import('./questions.js').Question} Question */
/** @typedef {import('./report.js').Report} Report */

/**
 * @param {string} tag
 * @param {Record<string, string>} [attributes]
 * @param {(Node | string)[]} [children]
 */
export function make(tag, attributes = {}, children = []) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    element.setAttribute(name, value);
  }
  element.append(...children);
  return element;
}

/**
 * The question's table, with a caption, column headers and a header cell for each row.
 * @param {Question} q
 * @returns {HTMLTableElement}
 */
export function tableElement(q) {
  const { caption, headers, rows } = tableOf(q);
  return /** @type {HTMLTableElement} */ (make('table', {}, [
    make('caption', {}, [caption]),
    make('thead', {}, [make('tr', {}, headers.map((h) => make('th', { scope: 'col' }, [h])))]),
    make('tbody', {}, rows.map(([first, ...rest]) =>
      make('tr', {}, [make('th', { scope: 'row' }, [String(first)]), ...rest.map((cell) => make('td', {}, [String(cell)]))]))),
  ]));
}

/**
 * The logical address in binary, split into its page bits and offset bits, when the page size is
 * a power of two and the address is not negative; null otherwise.
 * @param {Question} q
 */
export function bitsOf(q) {
  if (q.kind !== 'paging') {
    return null;
  }
  const bits = Math.log2(q.pageSize);
  if (!Number.isInteger(bits) || q.address < 0) {
    return null;
  }
  const binary = q.address.toString(2).padStart(bits + 1, '0');
  const split = binary.length - bits;
  return { page: binary.slice(0, split), offset: binary.slice(split), bits };
}

/**
 * How the program translated the question, in sentences, from its own values.
 * @param {Question} q
 * @param {Report} r
 * @param {boolean} [inBinary] with the address's bits in a sentence, where a picture does not show them
 * @returns {string[]}
 */
export function workingOf(q, r, inBinary = true) {
  if (q.kind === 'paging') {
    const bits = inBinary ? bitsOf(q) : null;
    const binary = bits ? [`In binary: page bits ${bits.page}, offset bits ${bits.offset} (${bits.bits} offset bits).`] : [];
    if (r.outcome === 'translated') {
      return [`Logical address ${q.address} is page ${r.page} and offset ${r.offset} (pages of ${q.pageSize} bytes).`,
        ...binary, `Row ${r.page} of the page table holds frame ${r.frame}.`,
        `Physical address: frame ${r.frame} × ${q.pageSize} + offset ${r.offset} = ${r.physical}.`];
    }
    return [`Logical address ${q.address} falls in page ${r.page} (pages of ${q.pageSize} bytes).`, ...binary,
      `The table has rows 0 to ${q.frames.length - 1} only: page ${r.page} does not exist.`];
  }
  if (r.outcome === 'missing') {
    return [`The table has segments 0 to ${q.segments.length - 1} only: segment ${q.segment} does not exist.`];
  }
  const { base, limit } = q.segments[q.segment];
  const inside = r.outcome === 'translated';
  return [`Segment ${q.segment} begins at base ${base} and has limit ${limit}: offsets 0 to ${limit - 1} lie in it. ` +
    `Offset ${q.offset} ${inside ? 'lies inside it' : 'lies at or past the limit'}.`,
  inside ? `Physical address: base ${r.base} + offset ${r.offset} = ${r.physical}.` : 'The program refuses it: a segmentation fault.'];
}
