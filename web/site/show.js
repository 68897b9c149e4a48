// What a question looks like, on the page and on paper: its table as an element, and the working
// of the program's answer in sentences, for the picture after a check, the printed key and the
// quiz files' feedback. The numbers the program reports (page, offset, frame, physical address)
// are the program's own; the rest (a segment's base and limit, the table's rows) the question's.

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
 * The question's table, with a caption, column headers and a header cell for each row; or the
 * rows from and up to the ones given only, whose caption says which they are.
 * @param {Question} q
 * @param {number} [from]
 * @param {number} [to] the row after the last
 * @returns {HTMLTableElement}
 */
export function tableElement(q, from = 0, to = Infinity) {
  const { caption, headers, rows } = tableOf(q);
  const some = rows.slice(from, to);
  const part = some.length < rows.length ? `, rows ${from} to ${from + some.length - 1}` : '';
  return /** @type {HTMLTableElement} */ (make('table', {}, [
    make('caption', {}, [caption + part]),
    make('thead', {}, [make('tr', {}, headers.map((h) => make('th', { scope: 'col' }, [h])))]),
    make('tbody', {}, some.map(([first, ...rest]) =>
      make('tr', {}, [make('th', { scope: 'row' }, [String(first)]), ...rest.map((cell) => make('td', {}, [String(cell)]))]))),
  ]));
}

/**
 * The program's page number and offset in binary, the offset in as many bits as the page size
 * takes, which read together are the logical address: when the page size is a power of two above
 * 1 and the program gave both, neither negative; null otherwise.
 * @param {Question} q
 * @param {Report} r
 */
export function bitsOf(q, r) {
  if (q.kind !== 'paging' || r.page === null || r.offset === null || r.page < 0 || r.offset < 0) {
    return null;
  }
  const bits = Math.log2(q.pageSize);
  if (!Number.isInteger(bits) || bits === 0) {
    return null;
  }
  return { page: r.page.toString(2), offset: r.offset.toString(2).padStart(bits, '0'), bits };
}

// "1 byte", "4096 bytes".
const bytes = (/** @type {number} */ n) => `${n} ${n === 1 ? 'byte' : 'bytes'}`;

/**
 * How the program translated the question, in sentences, from its own values.
 * @param {Question} q
 * @param {Report} r
 * @param {boolean} [inBinary] with the address's bits in a sentence, where a picture does not show them
 * @returns {string[]}
 */
export function workingOf(q, r, inBinary = true) {
  if (q.kind === 'paging') {
    const bits = inBinary ? bitsOf(q, r) : null;
    const binary = bits ? [`In binary: page bits ${bits.page}, offset bits ${bits.offset} (${bits.bits} offset bits).`] : [];
    if (r.outcome === 'translated') {
      return [`Logical address ${q.address} is page ${r.page} and offset ${r.offset} (pages of ${bytes(q.pageSize)}).`,
        ...binary, `Row ${r.page} of the page table holds frame ${r.frame}.`,
        `Physical address: frame ${r.frame} × ${q.pageSize} + offset ${r.offset} = ${r.physical}.`];
    }
    return [`Logical address ${q.address} falls in page ${r.page} (pages of ${bytes(q.pageSize)}).`, ...binary,
      `The table has rows 0 to ${q.frames.length - 1} only: page ${r.page} does not exist.`];
  }
  if (r.outcome === 'missing') {
    return [`The table has segments 0 to ${q.segments.length - 1} only: segment ${q.segment} does not exist.`];
  }
  const { base, limit } = q.segments[q.segment];
  const inside = r.outcome === 'translated';
  return [`Segment ${q.segment} begins at base ${base} and has limit ${limit}: the program takes every offset below ${limit}. ` +
    `Offset ${q.offset} ${inside ? 'is below the limit' : 'is not below the limit'}.`,
  inside ? `Physical address: base ${r.base} + offset ${r.offset} = ${r.physical}.` : 'The program refuses it: a segmentation fault.'];
}

/**
 * The sentences of the working that give one part of a question's answer, or that say why the
 * program gives no such number.
 * @param {Question} q
 * @param {Report} r
 * @param {string} part 'page', 'offset', 'frame' or 'physical'
 * @returns {string[]}
 */
export function workingStepsOf(q, r, part) {
  const lines = workingOf(q, r, false);
  if (q.kind === 'segmentation') {
    return lines;
  }
  if (r.outcome !== 'translated') {
    return part === 'page' ? lines.slice(0, 1) : lines.slice(1);
  }
  const [split, row, physical] = lines;
  return [part === 'page' || part === 'offset' ? split : part === 'frame' ? row : physical];
}
