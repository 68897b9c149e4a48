// The settings of a set of practice questions, as a teacher's link gives them (?seed=2027&count=10
// &kinds=paging...): read from the address, each checked, and written back into a link. A value
// that is not allowed is set aside with a message that names the setting, what it takes and what
// is used instead; the other settings stand. Nothing here touches the page, so that Node can test
// it as it is.

/**
 * @typedef {{from: number, to: number}} Range
 * @typedef {{
 *   seed: number | null, kinds: ('paging' | 'segmentation')[], count: number | null,
 *   pageSizes: number[] | null, pages: Range | null, frames: number | null, segments: Range | null,
 *   faults: number | null, mode: 'practice' | 'test', view: 'worksheet' | 'key' | 'answers' | null, robust: boolean,
 *   title: string | null, students: number | null, paging: number | null, segmentation: number | null,
 *   cover: boolean | null, visible: number | null, hidden: 'output' | 'name', classSeed?: number | null,
 *   language?: 'c' | 'cpp' | 'java' | 'python', build?: string | null, run?: string | null,
 *   variations?: number | null
 * }} Settings
 * seed null: none was given (the page picks one); count null: questions one after another, with
 * no end; paging and segmentation: how many questions of each kind a set has, null where the
 * count and the kinds decide; cover null: every outcome of each kind where the set has a count;
 * visible null: every case of the grading files shown whole to a student; hidden: what a student
 * sees of a failed case past the visible ones; classSeed: a student's, the seed of the class,
 * which orders the kinds of every student's set alike; language: the language of the students' own
 * programs; build and run: the commands of the autograders that build and run a student's program,
 * null for the language's own; variations: how many students' sets the autograders that hand each
 * student one at random hold, null for one a student up to the usual; the other nulls: the mix of
 * sizes and rejections that a link without them has.
 */

/** @type {('paging' | 'segmentation')[]} */
export const KINDS = ['paging', 'segmentation'];
// What a set has where its link does not say: tables of 4 to 8 pages and of 3 to 5 segments, 32
// frames of memory, where a file is made of a set with no end, its first 20 questions, and at most
// 10 variations in an autograder's file.
export const USUAL = { pages: { from: 4, to: 8 }, segments: { from: 3, to: 5 }, frames: 32, questions: 20, variations: 10 };
// The languages of the students' own programs, each with its name.
export const LANGUAGES = { c: 'C', cpp: 'C++', java: 'Java', python: 'Python' };
const MOST_SEED = 4294967295;

/** @returns {Settings} */
export function defaults() {
  return { seed: null, kinds: [...KINDS], count: null, pageSizes: null, pages: null, frames: null, segments: null,
    faults: null, mode: 'practice', view: null, robust: false, title: null, students: null, paging: null,
    segmentation: null, cover: null, visible: null, hidden: 'name', classSeed: null, language: 'c', build: null, run: null,
    variations: null };
}

// The most a physical address may be: past it the program's 32-bit sums wrap around, which a set
// must never ask a student to reproduce.
const MOST_ADDRESS = 2147483647;
// The largest page size that a set without page sizes draws.
const USUAL_LARGEST_PAGE = 4096;
// How much of a value a message quotes.
const QUOTED = 40;

// A whole number written in decimal digits alone, leading zeros allowed, within from and to; null
// for anything else.
function whole(text, from, to) {
  if (!/^0*[0-9]{1,10}$/.test(text)) {
    return null;
  }
  const value = Number(text);
  return value >= from && value <= to ? value : null;
}

// A number or a range "from-to" within from and to, its start not past its end; null otherwise.
function range(text, from, to) {
  const [first, second, ...rest] = text.split('-');
  if (rest.length > 0) {
    return null;
  }
  const start = whole(first, from, to);
  const end = second === undefined ? start : whole(second, from, to);
  return start !== null && end !== null && start <= end ? { from: start, to: end } : null;
}

// What a title cannot hold: a control character, which no XML file can hold and Moodle's own
// readers choke on, a line break of any kind, which GIFT reads as the end of an item, and the
// noncharacters U+FFFE and U+FFFF and a lone surrogate, which no XML file can hold either.
const TITLE_REFUSED = /[\p{Cc}\u2028\u2029\uFFFE\uFFFF]|\p{Cs}/u;
// What a command cannot hold: "${{", which GitHub evaluates anywhere in a workflow, and the NUL
// character, which no shell takes. Any other text reaches each file as text.
const COMMAND_REFUSED = /\$\{\{|\0/;
// How long a command may be.
const MOST_COMMAND = 1000;

// What each setting takes, how it is read, and what stands when it is absent or not allowed.
// A setting that takes a whole number: its bounds, and the words of what it takes built from them.
const wholeOf = (/** @type {number} */ least, /** @type {number} */ most, /** @type {(b: string) => string} */ words) =>
  ({ bounds: [least, most], takes: words(`${least} to ${most}`), read: (/** @type {string} */ text) => whole(text, least, most) });
// A setting that takes whole numbers separated by commas, each from least to most.
const listOf = (/** @type {number} */ least, /** @type {number} */ most, /** @type {string} */ example) =>
  ({ bounds: [least, most], takes: `whole numbers from ${least} to ${most} separated by commas, such as ${example}`,
    read: (/** @type {string} */ text) => {
      const values = text.split(',').map((value) => whole(value, least, most));
      return values.every((value) => value !== null) ? /** @type {number[]} */ (values) : null;
    } });
// A setting that takes text of least to most characters, none of those that refused matches, which
// takes says in words.
const textOf = (/** @type {number} */ least, /** @type {number} */ most, /** @type {(b: string) => string} */ words,
  /** @type {RegExp} */ refused) =>
  ({ bounds: [least, most], takes: words(`${least} to ${most}`), read: (/** @type {string} */ text) => {
    const length = Array.from(text).length;
    return length >= least && length <= most && !refused.test(text) ? text : null;
  } });
// A setting that takes a number or a range, from least to most.
const rangeOf = (/** @type {number} */ least, /** @type {number} */ most, /** @type {string} */ what, /** @type {string} */ example) =>
  ({ bounds: [least, most], takes: `a number of ${what} or a range such as ${example}, from ${least} to ${most}`,
    read: (/** @type {string} */ text) => range(text, least, most) });
// A setting that takes a command.
const commandOf = (/** @type {string} */ what) =>
  textOf(1, MOST_COMMAND, (b) => `a ${what} command of ${b} characters, without "\${{" or a NUL character`, COMMAND_REFUSED);
const yesOrNo = (/** @type {string} */ text) => (text === '1' ? true : text === '0' ? false : null);

// Each setting, in the order a link has them: what it takes (its bounds as numbers, where it has
// any) and how it is read, what stands when it is absent or not allowed, how a link writes it
// (null where it leaves it out, as one without it means), and, for the form's fields, its label
// and its hint, "{bounds}" standing for its bounds, where it has one.
const READERS = {
  seed: { ...wholeOf(0, MOST_SEED, (b) => `a whole number from ${b}`), instead: 'seed 0', fallback: 0,
    write: (s) => (s.seed === null ? null : String(s.seed)), field: ['Seed', 'a whole number from {bounds}'] },
  kinds: { takes: '"paging", "segmentation", or both separated by a comma', instead: 'both kinds',
    read: (text) => {
      const kinds = text.split(',');
      return kinds.every((kind) => KINDS.includes(kind)) && new Set(kinds).size === kinds.length
        ? KINDS.filter((kind) => kinds.includes(kind)) : null;
    },
    write: (s) => (s.kinds.length !== KINDS.length && s.paging === null ? s.kinds.join(',') : null),
    field: ['Kinds of question'] },
  count: { ...wholeOf(1, 500, (b) => `a whole number from ${b}`), instead: 'questions one after another, with no end',
    write: (s) => (s.count === null || s.paging !== null ? null : String(s.count)),
    field: ['Number of questions', '{bounds}; empty: no end'] },
  paging: { ...wholeOf(0, 500, (b) => `a number of paging questions from ${b}`), instead: 'the count and the kinds decide',
    write: (s) => (s.paging === null ? null : String(s.paging)),
    field: ['Paging questions', '{bounds}; with the next, in place of the number and the kinds'] },
  segmentation: { ...wholeOf(0, 500, (b) => `a number of segmentation questions from ${b}`),
    instead: 'the count and the kinds decide', write: (s) => (s.segmentation === null ? null : String(s.segmentation)),
    field: ['Segmentation questions', '{bounds}; empty: the number is split between the kinds'] },
  pagesize: { key: 'pageSizes', ...listOf(1, 65536, '1024,4096'), instead: 'the usual page sizes, mostly powers of two from 16 to 4096',
    write: (s) => s.pageSizes?.join(',') ?? null, field: ['Page sizes', 'such as 1024,4096, each {bounds}; empty: the usual mix'] },
  pages: { ...rangeOf(1, 64, 'pages', '4-8'), instead: `tables of ${USUAL.pages.from} to ${USUAL.pages.to} pages`,
    write: (s) => rangeText(s.pages), field: ['Pages in a table', 'such as 4-8, from {bounds}'] },
  frames: { ...wholeOf(1, 65536, (b) => `a whole number from ${b}, at least the longest page table`), instead: 'the usual frames',
    write: (s) => (s.frames === null ? null : String(s.frames)), field: ['Frames of memory', '{bounds}, at least the longest table'] },
  segments: { ...rangeOf(1, 16, 'segments', '3-5'), instead: `tables of ${USUAL.segments.from} to ${USUAL.segments.to} segments`,
    write: (s) => rangeText(s.segments), field: ['Segments in a table', 'such as 3-5, from {bounds}'] },
  faults: { ...wholeOf(0, 100, (b) => `a share in percent, a whole number from ${b}`), instead: 'the usual share of rejections',
    write: (s) => (s.faults === null ? null : String(s.faults)), field: ['Rejections, in percent', '{bounds}; empty: the usual share'] },
  students: { ...wholeOf(1, 500, (b) => `a number of students from ${b}, each with a set of their own`), instead: 'one set',
    write: (s) => (s.students === null ? null : String(s.students)),
    field: ['Students', 'a set each, seeds one after another, {bounds}; empty: one'] },
  variations: { ...wholeOf(1, 500, (b) => `a number of variations from ${b}, each the set of a student in turn`),
    instead: `a variation a student, up to ${USUAL.variations}`, write: (s) => (s.variations == null ? null : String(s.variations)),
    field: ['Variations (VPL, CodeRunner)', `{bounds}, a student's set each; empty: one a student, up to ${USUAL.variations}`] },
  mode: { takes: '"practice" or "test"', instead: 'practice, each answer checked at once',
    read: (text) => (text === 'practice' || text === 'test' ? text : null), write: (s) => (s.mode === 'test' ? 'test' : null),
    field: ['A test: the answers are checked when the whole set is handed in'] },
  robust: { takes: '1 or 0', instead: 'no such sessions', read: yesOrNo, write: (s) => (s.robust ? '1' : null),
    field: ['Grading files with sessions a program must survive'] },
  cover: { takes: '1 or 0', instead: 'every outcome where the set has a count', read: yesOrNo,
    write: (s) => (s.cover === null || s.cover === (s.count !== null) ? null : s.cover ? '1' : '0'),
    field: ['Every outcome of each kind at least once, as far as the share of rejections allows'] },
  visible: { ...wholeOf(0, 500, (b) => `a number of grading cases that a student sees whole, from ${b}`),
    instead: 'every case shown whole', write: (s) => (s.visible === null ? null : String(s.visible)),
    field: ['Grading cases shown whole', 'the first so many, {bounds}; empty: all'] },
  hidden: { takes: '"output" (its name and what the program wrote) or "name" (its name alone)', instead: 'its name alone',
    read: (text) => (text === 'output' || text === 'name' ? text : null),
    write: (s) => (s.visible === null && s.hidden === 'name' ? null : s.hidden), field: ['A hidden case that fails shows'] },
  language: { takes: Object.keys(LANGUAGES).map((l) => `"${l}"`).join(' or '), instead: 'C',
    read: (text) => (Object.hasOwn(LANGUAGES, text) ? text : null), write: (s) => (s.language === 'c' ? null : s.language),
    field: ['Language'] },
  build: { ...commandOf('build'), instead: 'the default build', write: (s) => s.build ?? null,
    field: ['Build command (GitHub Classroom, Gradescope)',
      'empty: the default build of each language, as addrtrans-grade builds it; in GitHub Classroom, javac for Java and none for Python'] },
  run: { ...commandOf('run'), instead: './addrtrans', write: (s) => s.run ?? null,
    field: ['Run command (GitHub Classroom)', 'empty: ./addrtrans; java -cp . Main for Java; python3 addrtrans.py for Python'] },
  class: { key: 'classSeed', ...wholeOf(0, MOST_SEED, (b) => `the seed of a student's class, a whole number from ${b}`),
    instead: 'the seed', write: (s) => (s.classSeed == null || s.classSeed === s.seed ? null : String(s.classSeed)) },
  title: { ...textOf(1, 80, (b) => `a title of ${b} characters on one line, without control characters`, TITLE_REFUSED),
    instead: 'no title', write: (s) => s.title,
    field: ['Title', 'names the set, its files and questions, {bounds} characters; empty: the seed'] },
  view: { takes: '"worksheet", "key" or "answers"', instead: 'the questions one at a time',
    read: (text) => (['worksheet', 'key', 'answers'].includes(text) ? text : null), write: (s) => s.view },
};

// A range as a link writes it: "6", or "4-8".
function rangeText(/** @type {Range | null} */ r) {
  return r === null ? null : r.from === r.to ? String(r.from) : `${r.from}-${r.to}`;
}

/**
 * The label and the hint of a setting's field in the form.
 * @param {string} name
 * @returns {[string, string]}
 */
export function fieldOf(name) {
  const { field: [label, hint = ''], bounds } = /** @type {any} */ (READERS)[name];
  return [label, bounds ? hint.replace('{bounds}', `${bounds[0]} to ${bounds[1]}`) : hint];
}

// A value as a message quotes it: its first characters only, each control character, line break,
// noncharacter and lone surrogate written as its code point, so that the message shows it and
// stays on one line.
const quoted = (/** @type {string} */ text) => {
  const shown = (/** @type {string} */ part) =>
    part.replace(/[\p{Cc}\u2028\u2029\uFFFE\uFFFF]|\p{Cs}/gu, (c) => `U+${(c.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, '0')}`);
  return `"${text.length > QUOTED ? `${shown(text.slice(0, QUOTED))}…` : shown(text)}"`;
};

// The number of single-character edits that turn a into b.
function distance(a, b) {
  let row = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const next = [i];
    for (let j = 1; j <= b.length; j++) {
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    row = next;
  }
  return row[b.length];
}

// The setting whose name is closest to a name that is none, in any case.
function closestSetting(name) {
  const names = Object.keys(READERS);
  return names.reduce((best, n) => (distance(name.toLowerCase(), n) < distance(name.toLowerCase(), best) ? n : best));
}

/**
 * @typedef {{settings: string[], text: string, form: string}} Problem
 * A setting set aside: the settings whose fields it marks, the message as the link's view says
 * it, and as the form says it beside each of those fields.
 */

// A problem of the settings named: what is wrong, and what stands instead where something does;
// the form's words, where they differ.
function problem(/** @type {string | string[]} */ names, /** @type {string} */ says, /** @type {string | null} */ instead = null,
  /** @type {string} */ form = says) {
  const settings = typeof names === 'string' ? [names] : names;
  return { settings, text: `${settings.join(' and ')}: ${says}${instead ? ` Used instead: ${instead}.` : ''}`, form };
}

/**
 * The settings of a link's query, with a message for each value set aside, as text and, for the
 * form, as problems.
 * @param {URLSearchParams} query
 * @returns {{settings: Settings, messages: string[], problems: Problem[]}}
 */
export function readSettings(query) {
  const settings = /** @type {any} */ (defaults());
  /** @type {Problem[]} */
  const problems = [];
  const given = givenOf(query, problems);
  for (const [name, reader] of Object.entries(/** @type {Record<string, any>} */ (READERS))) {
    const text = given.get(name);
    if (text === undefined) {
      continue;
    }
    const value = reader.read(text.trim());
    if (value === null) {
      problems.push(problem(name, `${quoted(text)} is not allowed; it takes ${reader.takes}.`, reader.instead,
        name === 'kinds' ? 'choose at least one.' : `${quoted(text)} is not allowed: give ${reader.takes}.`));
      if ('fallback' in reader) {
        settings[reader.key ?? name] = reader.fallback;
      }
    } else {
      settings[reader.key ?? name] = value;
    }
  }
  kindCountsOf(settings, given, problems);
  checkTogether(settings, problems);
  return { settings, messages: problems.map((p) => p.text), problems };
}

// The settings a query gives, each once: a name that is no setting and a setting given twice are
// problems.
function givenOf(/** @type {URLSearchParams} */ query, /** @type {Problem[]} */ problems) {
  /** @type {Map<string, string>} */
  const given = new Map();
  for (const [name, text] of query) {
    if (!Object.hasOwn(READERS, name)) {
      problems.push(problem(name, `there is no such setting; the closest is ${closestSetting(name)}. It is left out.`));
    } else if (given.has(name)) {
      problems.push(problem(name, `given more than once; the first, ${quoted(/** @type {string} */ (given.get(name)))}, is used.`));
    } else {
      given.set(name, text);
    }
  }
  return given;
}

// The settings that must agree with each other: frames enough for the longest table, no key for a
// test, and no physical address past what the program's sums hold.
function checkTogether(/** @type {Settings} */ settings, /** @type {Problem[]} */ problems) {
  const longest = settings.pages?.to ?? USUAL.pages.to;
  const paging = settings.kinds.includes('paging');
  if (paging && settings.frames !== null && settings.frames < longest) {
    problems.push(problem('frames', `"${settings.frames}" is not allowed; it takes ${READERS.frames.takes} (here ${longest}), so ` +
      'that the frames of a table can differ.', READERS.frames.instead,
    `"${settings.frames}" is not allowed: give ${READERS.frames.takes} (here ${longest}), so that the frames of a table can differ.`));
    settings.frames = null;
  }
  if (settings.mode === 'test' && settings.count !== null && (settings.view === 'key' || settings.view === 'answers')) {
    problems.push(problem('view', 'a test\'s page shows no key; print the key from the set\'s link without mode=test.', 'the test'));
    settings.view = null;
  }
  // The largest physical address a set can ask for is frames × the largest page size, less one.
  const largest = settings.pageSizes ? Math.max(...settings.pageSizes) : USUAL_LARGEST_PAGE;
  const frames = framesOf(settings);
  if (paging && frames * largest > MOST_ADDRESS + 1) {
    const most = Math.floor((MOST_ADDRESS + 1) / largest);
    problems.push(problem(['frames', 'pagesize'], `${frames} frames of pages of up to ${largest} bytes give physical addresses past ` +
      `${MOST_ADDRESS}, where the program's 32-bit sums wrap around.`, `${most} frames`));
    settings.frames = most;
  }
}

// The counts of each kind, where a link gives one: the kinds are those with questions, and the
// count is their sum, which a count given as well must be.
function kindCountsOf(/** @type {Settings} */ settings, /** @type {Map<string, string>} */ given, /** @type {Problem[]} */ problems) {
  if (settings.paging === null && settings.segmentation === null) {
    return;
  }
  const paging = settings.paging ?? 0;
  const segmentation = settings.segmentation ?? 0;
  const [least, most] = READERS.count.bounds;
  if (paging + segmentation < least || paging + segmentation > most) {
    problems.push(problem(['paging', 'segmentation'], `${paging} and ${segmentation} questions are not allowed; together they ` +
      `take ${least} to ${most}.`, READERS.paging.instead));
    settings.paging = null;
    settings.segmentation = null;
    return;
  }
  if (settings.count !== null && settings.count !== paging + segmentation) {
    problems.push(problem('count', `"${settings.count}" is not allowed; it takes the sum of paging and segmentation, ` +
      `${paging + segmentation}.`, String(paging + segmentation)));
  }
  if (given.has('kinds')) {
    problems.push(problem('kinds', `${quoted(/** @type {string} */ (given.get('kinds')))} is not allowed with paging and ` +
      'segmentation, which give the kinds.', 'the kinds with questions'));
  }
  settings.paging = paging;
  settings.segmentation = segmentation;
  settings.count = paging + segmentation;
  settings.kinds = KINDS.filter((kind) => (kind === 'paging' ? paging : segmentation) > 0);
}

/**
 * Whether a set has every outcome of each kind: where cover says, and else where it has a count.
 * @param {Settings} settings
 */
export function coversOf(settings) {
  return settings.cover ?? settings.count !== null;
}

/**
 * The outcomes that a set that covers them has at least once: those of the outcomes given that its
 * share of rejections allows, so that a share of 0 or of 100 holds exactly.
 * @param {Settings} settings
 * @param {string[]} outcomes the outcomes of a kind, "translated" first
 */
export function outcomesCovered(settings, outcomes) {
  return outcomes.filter((outcome) => settings.faults === null ||
    (outcome === 'translated' ? settings.faults < 100 : settings.faults > 0));
}

/**
 * Each student's settings: the set's own for the first, then the seeds after it, one a student.
 * @param {Settings} settings
 * @returns {Settings[]}
 */
export function studentsOf(settings) {
  return Array.from({ length: settings.students ?? 1 }, (_, i) =>
    ({ ...settings, students: null, variations: null, seed: ((settings.seed ?? 0) + i) >>> 0, classSeed: settings.seed ?? 0 }));
}

/**
 * The sets of the autograders' variations: the students' own, the first student's first, as many
 * as variations says, or one a student up to the usual number.
 * @param {Settings} settings
 * @returns {Settings[]}
 */
export function variationsOf(settings) {
  return studentsOf({ ...settings, students: settings.variations ?? Math.min(settings.students ?? 1, USUAL.variations) });
}

/**
 * The number of frames of memory that frame numbers are drawn below: the setting, or the usual, or the
 * longest table where that is longer, so that every page of a table has a frame of its own.
 * @param {Settings} settings
 */
export function framesOf(settings) {
  return settings.frames ?? Math.max(USUAL.frames, settings.pages?.to ?? 0);
}

/**
 * The query of a link to the set: the settings that differ from a link without them, in the order
 * of the table above, and the view if one is given.
 * @param {Settings} settings
 * @param {'worksheet' | 'key' | 'answers' | null} [view]
 */
export function queryOf(settings, view = settings.view) {
  const query = new URLSearchParams();
  for (const [name, reader] of Object.entries(/** @type {Record<string, any>} */ (READERS))) {
    const value = name === 'view' ? view : reader.write(settings);
    if (value !== null && value !== undefined) {
      query.set(name, value);
    }
  }
  return query.toString().replaceAll('%2C', ',');
}

/**
 * A short digest of every setting that shapes the set or its files: two different sets have
 * different digests. FNV-1a over the set's query, as eight hexadecimal digits.
 * @param {Settings} settings
 */
export function digestOf(settings) {
  let hash = 0x811c9dc5;
  for (const byte of new TextEncoder().encode(queryOf(settings, null))) {
    hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

// The name of each file a set is saved as: after the set's stem, or, for the autograders that
// name their file themselves, that name.
const FILES = { xml: '.xml', gift: '.gift', questions: '-questions.txt', key: '-key.txt', cutQuestions: '-cut-questions.txt',
  cutKey: '-cut-key.txt', coderunner: '-coderunner.xml', gradescope: '-gradescope.zip', canvas: '-canvas.zip' };
const FIXED_FILES = { vpl: 'vpl_evaluate.cases', classroom: 'classroom.yml' };

/**
 * The name of a file of the set.
 * @param {Settings} settings
 * @param {keyof typeof FILES | keyof typeof FIXED_FILES} what
 */
export function fileNameOf(settings, what) {
  return what in FIXED_FILES ? FIXED_FILES[what] : `${stemOf(settings)}${FILES[what]}`;
}

/**
 * The set's title as a person reads it: the one given, or the seed's.
 * @param {Settings} settings
 */
export function titleOf(settings) {
  return settings.title ?? `addrtrans, seed ${settings.seed ?? 0}`;
}

/**
 * The stem of the set's file names, question names and category: its title in lower-case words
 * joined by hyphens, the letters and digits of any script kept, or "addrtrans-" and its seed, then
 * the digest, so that two different sets never share a name.
 * @param {Settings} settings
 */
export function stemOf(settings) {
  const words = settings.title?.normalize('NFC').toLowerCase().replace(/[^\p{L}\p{M}\p{N}]+/gu, '-')
    .replace(/^-|-$/g, '');
  const kept = Array.from(words ?? '').slice(0, 40).join('').replace(/-$/, '');
  return `${kept || `addrtrans-${settings.seed ?? 0}`}-${digestOf(settings)}`;
}
