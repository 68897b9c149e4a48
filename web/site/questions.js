// Practice questions, drawn from a seed: the same seed gives the same questions, in the same
// order, in every browser. Nothing here touches the page, so that Node can test it as it is.

import { KINDS, USUAL, coversOf, framesOf, outcomesCovered } from './settings.js';

/**
 * The generator: mulberry32, a 32-bit generator of Tommy Ettinger's. Its state is one 32-bit
 * word that goes up by 0x6D2B79F5 at every step; each output is that word mixed by two
 * multiply-xorshift rounds. Every operation is a 32-bit integer one (Math.imul and >>> 0), so
 * every engine gives the same numbers.
 * @param {number} seed taken modulo 2^32
 */
export function generator(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6D2B79F5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (t ^ (t >>> 14)) >>> 0;
  };
  return {
    next,
    // A whole number from 0 to n - 1. The product is exact: 32 bits times n < 2^21 fit a double.
    below: (/** @type {number} */ n) => Math.floor((next() / 4294967296) * n),
  };
}

/** @typedef {{kind: 'paging', pageSize: number, frames: number[], address: number}} PagingQuestion */
/** @typedef {{kind: 'segmentation', segments: {base: number, limit: number}[], segment: number, offset: number}} SegmentQuestion */
/** @typedef {PagingQuestion | SegmentQuestion} Question */

// The page sizes that are not powers of two, which a question has now and then.
const OTHER_SIZES = [50, 100, 200, 300, 500, 1000, 2000];

/**
 * The questions of a set, one after another: each setting that is given shapes them, and a set
 * with none of them draws as the first links did, so that a link shared before the settings came
 * keeps its questions. A set with a count is planned first (planOf), then drawn place by place.
 * @param {import('./settings.js').Settings} settings
 */
export function questionsOf(settings) {
  const random = generator(settings.seed ?? 0);
  if (settings.count === null) {
    return { next: () => drawQuestion(random, settings) };
  }
  const plan = planOf(settings);
  let k = 0;
  return { next: () => {
    const { kind, outcome } = plan[k++ % plan.length];
    return kind === 'paging' ? drawPaging(random, settings, outcome) : drawSegmentation(random, settings, outcome);
  } };
}

/**
 * Draws the next question: paging and segmentation by turns of the generator, unless the
 * settings ask for one kind.
 * @param {ReturnType<typeof generator>} random
 * @param {import('./settings.js').Settings} [settings]
 * @returns {Question}
 */
export function drawQuestion(random, settings) {
  const kinds = settings?.kinds ?? KINDS;
  const kind = kinds.length === 2 ? kinds[random.below(2)] : kinds[0];
  return kind === 'paging' ? drawPaging(random, settings) : drawSegmentation(random, settings);
}

// What the program can do with an address of each kind of question, which a set that covers the
// course asks at least once each.
const OUTCOMES = { paging: ['translated', 'missing'], segmentation: ['translated', 'missing', 'past'] };

// The items in an order drawn by the generator (Fisher and Yates).
function shuffled(/** @type {ReturnType<typeof generator>} */ random, /** @type {any[]} */ items) {
  const order = [...items];
  for (let i = order.length - 1; i > 0; i--) {
    const j = random.below(i + 1);
    [order[i], order[j]] = [order[j], order[i]];
  }
  return order;
}

/**
 * The kind of each place of a set with a count, and the outcome it is drawn for, where one is
 * planned: the counts of each kind asked for, or else half each (the odd one drawn), in an order
 * drawn from the class's seed; in a set that covers the course, each outcome of each kind that its
 * share of rejections allows at a place of its own, as far as the kind's places go, drawn from the
 * class's seed too. So every student of a class has the same kind at each place, and the same
 * outcome at each planned one: a quiz that draws each place's question from any student's set
 * still asks every outcome, and only the numbers are each student's own.
 * @param {import('./settings.js').Settings} settings with a count
 * @returns {{kind: 'paging' | 'segmentation', outcome: string | null}[]}
 */
export function planOf(settings) {
  const count = /** @type {number} */ (settings.count);
  const order = generator(settings.classSeed ?? settings.seed ?? 0);
  const both = settings.kinds.length === 2;
  const paging = settings.paging ?? (!both ? (settings.kinds[0] === 'paging' ? count : 0)
    : Math.floor(count / 2) + (count % 2 === 1 ? order.below(2) : 0));
  /** @type {{kind: 'paging' | 'segmentation', outcome: string | null}[]} */
  const places = shuffled(order, Array.from({ length: count }, (_, k) =>
    ({ kind: k < paging ? 'paging' : 'segmentation', outcome: null })));
  if (coversOf(settings)) {
    for (const kind of KINDS) {
      const chosen = shuffled(order, places.filter((p) => p.kind === kind));
      outcomesCovered(settings, OUTCOMES[kind]).forEach((outcome, i) => {
        if (i < chosen.length) {
          chosen[i].outcome = outcome;
        }
      });
    }
  }
  return places;
}

// A number from a range, both ends included.
const within = (/** @type {ReturnType<typeof generator>} */ random, /** @type {{from: number, to: number}} */ r) =>
  r.from + random.below(r.to - r.from + 1);

// Whether the question is to be rejected, when the settings give the share of rejections.
const rejected = (/** @type {ReturnType<typeof generator>} */ random, /** @type {number} */ percent) =>
  random.below(100) < percent;

// A page size, mostly a power of two from 16 to 4096, or one of the sizes given; a table of 4 to 8
// frames, or of the length given, all different and below the number of frames (framesOf); an
// address mostly inside the table, one time in eight, or in the share given, on one of
// the three pages after it.
/** @returns {PagingQuestion} */
function drawPaging(/** @type {ReturnType<typeof generator>} */ random, /** @type {any} */ settings,
  /** @type {string | null} */ outcome = null) {
  const sizes = settings?.pageSizes;
  const pageSize = sizes ? sizes[random.below(sizes.length)]
    : random.below(5) > 0 ? 2 ** (4 + random.below(9)) : OTHER_SIZES[random.below(OTHER_SIZES.length)];
  const pages = within(random, settings?.pages ?? USUAL.pages);
  const limit = settings ? framesOf(settings) : USUAL.frames;
  const frames = [];
  while (frames.length < pages) {
    const frame = random.below(limit);
    if (!frames.includes(frame)) {
      frames.push(frame);
    }
  }
  const outside = outcome !== null ? outcome === 'missing'
    : settings?.faults != null ? rejected(random, settings.faults) : random.below(8) === 0;
  const page = outside ? pages + random.below(3) : random.below(pages);
  return { kind: 'paging', pageSize, frames, address: page * pageSize + random.below(pageSize) };
}

// 3 to 5 segments, or as many as given, one after another, with gaps; a segment number that one
// time in ten names no segment; an offset mostly inside the limit, one time in six at it and one in
// six past it. With a share of rejections given, that share is split between a segment that does
// not exist and an offset at or past the limit.
/** @returns {SegmentQuestion} */
function drawSegmentation(/** @type {ReturnType<typeof generator>} */ random, /** @type {any} */ settings,
  /** @type {string | null} */ outcome = null) {
  const count = within(random, settings?.segments ?? USUAL.segments);
  const segments = [];
  for (let i = 0, start = 100 * random.below(10); i < count; i++) {
    const limit = 50 * (2 + random.below(19));
    segments.push({ base: start, limit });
    start += limit + 100 * random.below(5);
  }
  if (settings?.faults != null || outcome !== null) {
    const fault = outcome !== null ? OUTCOMES.segmentation.indexOf(outcome)
      : rejected(random, settings.faults) ? 1 + random.below(2) : 0;
    const segment = fault === 1 ? count + random.below(2) : random.below(count);
    const limit = segments[Math.min(segment, count - 1)].limit;
    const offset = fault === 2 ? limit + random.below(201) : random.below(limit);
    return { kind: 'segmentation', segments, segment, offset };
  }
  const segment = random.below(10) === 0 ? count + random.below(2) : random.below(count);
  const limit = segments[Math.min(segment, count - 1)].limit;
  const kind = random.below(6);
  const offset = kind < 4 ? random.below(limit) : kind === 4 ? limit : limit + 1 + random.below(200);
  return { kind: 'segmentation', segments, segment, offset };
}

// What the program can do with an address, for each kind of question: translate it, or reject it
// in one of its ways; each with the words a student chooses it by.
/** @type {Record<'paging' | 'segmentation', [string, string][]>} */
export const CHOICES = {
  paging: [['translated', 'The page exists'], ['missing', 'This page does not exist']],
  segmentation: [['translated', 'The address is in the segment'], ['missing', 'The segment does not exist'],
    ['past', 'The offset is past the limit']],
};

// The numbers a student gives for each kind of question, after the choice above, in order: the
// field of the program's report each is checked against, its label, and the outcomes for which the
// program reports it. For any other outcome the right answer is NONE, so that every question of a
// kind asks the same parts whatever its outcome, and none gives the outcome away.
/** @type {Record<'paging' | 'segmentation', {name: 'page' | 'offset' | 'frame' | 'physical', label: string, reportedFor: string[]}[]>} */
export const PARTS = {
  paging: [
    { name: 'page', label: 'Page number', reportedFor: ['translated', 'missing'] },
    { name: 'offset', label: 'Offset', reportedFor: ['translated'] },
    { name: 'frame', label: 'Frame number', reportedFor: ['translated'] },
    { name: 'physical', label: 'Physical address', reportedFor: ['translated'] },
  ],
  segmentation: [
    { name: 'physical', label: 'Physical address', reportedFor: ['translated'] },
  ],
};
// The answer for a number that the program does not report, and how the student is told to give it.
export const NONE = 'none';
export const NONE_TOLD = `Give each number in digits; where the program gives no such number, write "${NONE}".`;

/**
 * The right answer of each part, from the program's report: the outcome, then each number, or NONE
 * where the program reports none.
 * @param {Question} q
 * @param {import('./report.js').Report} r
 * @returns {{outcome: string, numbers: {name: string, label: string, value: number | typeof NONE}[]}}
 */
export function rightAnswersOf(q, r) {
  return {
    outcome: r.outcome,
    numbers: PARTS[q.kind].map(({ name, label, reportedFor }) =>
      ({ name, label, value: reportedFor.includes(r.outcome) && r[name] !== null ? /** @type {number} */ (r[name]) : NONE })),
  };
}

/**
 * The question in a sentence, as the student reads it.
 * @param {Question} q
 */
export function sentenceOf(q) {
  if (q.kind === 'paging') {
    return `Pages are ${q.pageSize} bytes long, and the process's page table is below. For logical ` +
      `address ${q.address}, say what the program does with it, and give its page number, offset, frame ` +
      'number and physical address.';
  }
  return `The process's segment table is below. For offset ${q.offset} in segment ${q.segment}, say what the ` +
    'program does with the address, and give its physical address.';
}

/**
 * The question's table: its caption, column headers, and rows whose first cell names the row.
 * @param {Question} q
 * @returns {{caption: string, headers: string[], rows: number[][]}}
 */
export function tableOf(q) {
  return q.kind === 'paging'
    ? { caption: 'Page table', headers: ['Page', 'Frame'], rows: q.frames.map((frame, page) => [page, frame]) }
    : { caption: 'Segment table', headers: ['Segment', 'Base', 'Limit'],
      rows: q.segments.map((s, i) => [i, s.base, s.limit]) };
}

/**
 * The answers that ask the program the question, as a student would type them: the menu choice,
 * the sizes, the table and the address.
 * @param {Question} q
 * @returns {number[]}
 */
export function answersOf(q) {
  return q.kind === 'paging'
    ? [1, q.pageSize, q.frames.length, ...q.frames, q.address]
    : [2, q.segments.length, ...q.segments.flatMap((s) => [s.base, s.limit]), q.segment, q.offset];
}

/**
 * The session that asks the program the question and then exits, one answer a line.
 * @param {Question} q
 */
export function sessionOf(q) {
  return [...answersOf(q), 3].join('\n') + '\n';
}

/**
 * The set's questions in order: as many as its count, or the first n of a set without one.
 * @param {import('./settings.js').Settings} settings
 * @param {number} n
 */
export function setOf(settings, n = settings.count ?? USUAL.questions) {
  const source = questionsOf(settings);
  return Array.from({ length: n }, () => source.next());
}
