// Practice questions, drawn from a seed: the same seed gives the same questions, in the same
// order, in every browser. Nothing here touches the page, so that Node can test it as it is.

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
 * Draws the next question: paging and segmentation by turns of the generator.
 * @param {ReturnType<typeof generator>} random
 * @returns {Question}
 */
export function drawQuestion(random) {
  return random.below(2) === 0 ? drawPaging(random) : drawSegmentation(random);
}

// A page size, mostly a power of two from 16 to 4096; a table of 4 to 8 frames, all different;
// an address mostly inside the table, one time in eight on one of the three pages after it.
/** @returns {PagingQuestion} */
function drawPaging(/** @type {ReturnType<typeof generator>} */ random) {
  const pageSize = random.below(5) > 0 ? 2 ** (4 + random.below(9)) : OTHER_SIZES[random.below(OTHER_SIZES.length)];
  const pages = 4 + random.below(5);
  const frames = [];
  while (frames.length < pages) {
    const frame = random.below(32);
    if (!frames.includes(frame)) {
      frames.push(frame);
    }
  }
  const page = random.below(8) > 0 ? random.below(pages) : pages + random.below(3);
  return { kind: 'paging', pageSize, frames, address: page * pageSize + random.below(pageSize) };
}

// 3 to 5 segments one after another, with gaps; a segment number that one time in ten names no
// segment; an offset mostly inside the limit, one time in six at it and one in six past it.
/** @returns {SegmentQuestion} */
function drawSegmentation(/** @type {ReturnType<typeof generator>} */ random) {
  const count = 3 + random.below(3);
  const segments = [];
  for (let i = 0, start = 100 * random.below(10); i < count; i++) {
    const limit = 50 * (2 + random.below(19));
    segments.push({ base: start, limit });
    start += limit + 100 * random.below(5);
  }
  const segment = random.below(10) === 0 ? count + random.below(2) : random.below(count);
  const limit = segments[Math.min(segment, count - 1)].limit;
  const kind = random.below(6);
  const offset = kind < 4 ? random.below(limit) : kind === 4 ? limit : limit + 1 + random.below(200);
  return { kind: 'segmentation', segments, segment, offset };
}

/**
 * The session that asks the program the question: the menu choice, the sizes, the table, the
 * address, and Exit, one answer a line, as a student would type them.
 * @param {Question} q
 */
export function sessionOf(q) {
  const answers = q.kind === 'paging'
    ? [1, q.pageSize, q.frames.length, ...q.frames, q.address]
    : [2, q.segments.length, ...q.segments.flatMap((s) => [s.base, s.limit]), q.segment, q.offset];
  return [...answers, 3].join('\n') + '\n';
}
