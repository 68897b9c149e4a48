// A teacher's sets, under Node with the page's own modules and the program's module: the settings
// of a link, the questions they give, and the files made of them, each answer checked against
// the native program or an independent reader of the file's format.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import gift from 'gift-pegjs';

import { gradingFilesOf } from '../site/autograders.js';
import { MOST_FILE, giftFilesOf, giftOf, moodleXmlFilesOf, moodleXmlOf, studentSetsOf } from '../site/files.js';
import { CHOICES, generator, questionsOf, rightAnswersOf, setOf } from '../site/questions.js';
import { runnerOf } from '../site/report.js';
import { workingOf } from '../site/show.js';
import { escapeHtml } from '../site/xml.js';
import { queryOf, readSettings, stemOf, studentsOf } from '../site/settings.js';

const site = process.env.ADDRTRANS_SITE ?? path.resolve(import.meta.dirname, '../../build/web/site');
const native = process.env.ADDRTRANS_NATIVE ?? path.resolve(import.meta.dirname, '../../build/default/addrtrans');
const runner = runnerOf(await WebAssembly.compile(fs.readFileSync(path.join(site, 'addrtrans.wasm'))));

const settingsOf = (query) => readSettings(new URLSearchParams(query)).settings;
const every = 'seed=2027&kinds=paging,segmentation&count=200&pagesize=1024,4096&pages=4-8&frames=64&segments=2-3&faults=25';

test('a link with every setting: its first questions, pinned, and the same from the link it writes back', () => {
  const settings = settingsOf(every);
  assert.equal(queryOf(settings), every.replace('&kinds=paging,segmentation', ''), 'both kinds are the default');
  const first = setOf(settings, 3);
  assert.deepEqual(first, [
    { kind: 'segmentation', segments: [{ base: 500, limit: 250 }, { base: 950, limit: 400 }, { base: 1550, limit: 850 }],
      segment: 1, offset: 396 },
    { kind: 'paging', pageSize: 1024, frames: [42, 56, 44, 61], address: 2296 },
    { kind: 'paging', pageSize: 1024, frames: [33, 41, 8, 12, 24, 21, 2], address: 2388 },
  ]);
  assert.deepEqual(setOf(settingsOf(queryOf(settings)), 3), first);
});

test('a link without settings draws as the first links did', () => {
  const q = questionsOf(settingsOf('seed=1234'));
  assert.deepEqual(q.next(), { kind: 'paging', pageSize: 4096, frames: [1, 3, 5, 25, 12, 4, 17, 10], address: 17465 });
});

test('the questions obey the settings, and the share of rejections is the one asked for', async () => {
  for (const [query, share] of [[every, 25], ['seed=5&count=200&kinds=paging&faults=0', 0],
    ['seed=6&count=200&kinds=segmentation&faults=100&segments=16', 100], ['seed=7&count=200&faults=60&pages=1-2&frames=2', 60]]) {
    const settings = settingsOf(query);
    const questions = setOf(settings);
    for (const q of questions) {
      assert.ok(settings.kinds.includes(q.kind), query);
      if (q.kind === 'paging') {
        assert.ok(!settings.pageSizes || settings.pageSizes.includes(q.pageSize), `${query}: page size ${q.pageSize}`);
        assert.ok(!settings.pages || (q.frames.length >= settings.pages.from && q.frames.length <= settings.pages.to), query);
        assert.ok(q.frames.every((f) => f >= 0 && f < (settings.frames ?? 32)), `${query}: frames ${q.frames}`);
        assert.equal(new Set(q.frames).size, q.frames.length, `${query}: frames differ`);
      } else {
        assert.ok(!settings.segments || (q.segments.length >= settings.segments.from && q.segments.length <= settings.segments.to), query);
      }
    }
    const reports = await runner.reports(questions);
    const rejected = reports.filter((r) => r.outcome !== 'translated').length / reports.length * 100;
    // A share of 0 or of 100 holds exactly, cover or not.
    assert.ok(share % 100 === 0 ? rejected === share : Math.abs(rejected - share) <= 7, `${query}: ${rejected}% rejected, ${share}% asked for`);
  }
});

test('a set with a count: the counts of each kind asked for, and every outcome of each kind the share allows, for any seed', async () => {
  const every = { paging: ['missing', 'translated'], segmentation: ['missing', 'past', 'translated'] };
  for (const [query, paging, segmentation] of [['count=12', 6, 6], ['count=13', null, null], ['paging=6&segmentation=7', 6, 7],
    ['paging=9&segmentation=0', 9, 0], ['kinds=segmentation&count=6', 0, 6], ['paging=2&segmentation=3&faults=0', 2, 3],
    ['paging=3&segmentation=4&faults=100', 3, 4], ['count=8&faults=1', null, null]]) {
    // A share of 0 leaves only translations to cover, and one of 100 only rejections.
    const faults = /faults=(\d+)/.exec(query)?.[1];
    const outcomes = Object.fromEntries(Object.entries(every).map(([kind, all]) =>
      [kind, all.filter((o) => (faults === '0' ? o === 'translated' : faults === '100' ? o !== 'translated' : true))]));
    for (let seed = 0; seed < 30; seed++) {
      const settings = settingsOf(`seed=${seed}&${query}`);
      const questions = setOf(settings);
      const reports = await runner.reports(questions);
      const of = (kind) => questions.map((q, k) => [q.kind, reports[k].outcome]).filter(([k]) => k === kind).map(([, o]) => o);
      if (paging !== null) {
        assert.deepEqual([of('paging').length, of('segmentation').length], [paging, segmentation], query);
      } else {
        assert.ok(Math.abs(of('paging').length - of('segmentation').length) <= 1, `${query}, seed ${seed}: half each`);
      }
      for (const [kind, all] of Object.entries(outcomes)) {
        const seen = [...new Set(of(kind))].sort();
        const places = of(kind).length;
        assert.ok(places < all.length ? seen.length === places : seen.join() === all.join(), `${query}, seed ${seed}: ${kind} ${seen}`);
      }
    }
  }
  // Without cover, the outcomes are left to the shares, as before.
  assert.ok([...Array(30).keys()].some((seed) => setOf(settingsOf(`seed=${seed}&count=3&cover=0&kinds=paging`))
    .every((q) => q.kind === 'paging' && q.address < q.frames.length * q.pageSize)));
});

test('the counts of each kind: the count is their sum, and a link that says otherwise is told so', () => {
  const { settings, messages } = readSettings(new URLSearchParams('paging=4&segmentation=2&count=9&kinds=paging'));
  assert.deepEqual([settings.count, settings.kinds], [6, ['paging', 'segmentation']]);
  assert.deepEqual(messages, ['count: "9" is not allowed; it takes the sum of paging and segmentation, 6. Used instead: 6.',
    'kinds: "paging" is not allowed with paging and segmentation, which give the kinds. Used instead: the kinds with questions.']);
  assert.equal(queryOf(settingsOf('seed=3&paging=4&segmentation=2')), 'seed=3&paging=4&segmentation=2');
  assert.equal(queryOf(settingsOf('seed=3&paging=0&segmentation=0')), 'seed=3');
});

test('each kind of value that is not allowed: a message that names the setting, and the rest of the set stands', () => {
  const cases = [
    ['seed=-1', 'seed', { seed: 0 }], ['seed=1e308', 'seed', { seed: 0 }], ['seed=0x10', 'seed', { seed: 0 }],
    ['seed=4294967296', 'seed', { seed: 0 }], ['kinds=pagin', 'kinds', {}], ['kinds=paging,paging', 'kinds', {}],
    ['count=0', 'count', { count: null }], ['count=501', 'count', { count: null }], ['count=ten', 'count', { count: null }],
    ['pagesize=1024,0', 'pagesize', { pageSizes: null }], ['pagesize=65537', 'pagesize', { pageSizes: null }],
    ['pages=8-4', 'pages', { pages: null }], ['pages=65', 'pages', { pages: null }], ['pages=1-2-3', 'pages', { pages: null }],
    ['frames=0', 'frames', { frames: null }], ['pages=10&frames=9', 'frames', { frames: null }],
    ['segments=17', 'segments', { segments: null }], ['faults=101', 'faults', { faults: null }],
    ['mode=exam', 'mode', { mode: 'practice' }], ['robust=yes', 'robust', { robust: false }],
  ];
  for (const [query, name, expected] of cases) {
    // The other settings stand.
    const others = ['count=7', 'seed=9'].filter((other) => !other.startsWith(`${name}=`));
    const { settings, messages } = readSettings(new URLSearchParams([query, ...others].join('&')));
    assert.equal(messages.length, 1, `${query}: ${messages}`);
    assert.match(messages[0], new RegExp(`^${name}: ".*" is not allowed; it takes .+\\. Used instead: .+\\.$`), query);
    for (const [key, value] of Object.entries(expected)) {
      assert.deepEqual(settings[key], value, `${query}: ${key}`);
    }
    assert.equal(settings.count, name === 'count' ? null : 7, `${query}: the count stands`);
    assert.equal(settings.seed, name === 'seed' ? 0 : 9, `${query}: the seed stands`);
  }
});

test("the teachers' guide's table of settings: each bound it gives is where the reader takes and sets aside", () => {
  const readme = fs.readFileSync(path.resolve(import.meta.dirname, '../../doc/teaching.md'), 'utf8');
  const rows = [...readme.matchAll(/^\| `(\w+)`(?:, `(\w+)`)? \| ([^|]*) \|/gm)];
  const bounded = [];
  for (const [, first, second, takes] of rows) {
    const bounds = /(\d+) to (\d+)/.exec(takes);
    for (const name of bounds ? [first, second].filter(Boolean) : []) {
      const [least, most] = [Number(bounds[1]), Number(bounds[2])];
      // A title's bounds are its length; the frames must hold a table of one page; a set of no
      // paging questions needs a segmentation question, and the other way round.
      const beside = (n) => ({ frames: { pages: '1' }, paging: { segmentation: n === 0 ? '1' : '0' },
        segmentation: { paging: n === 0 ? '1' : '0' } })[name];
      const value = (n) => (['title', 'build', 'run'].includes(name) ? 'x'.repeat(n) : String(n));
      const taken = (n) => readSettings(new URLSearchParams({ [name]: value(n), ...beside(n) })).problems
        .every((p) => !p.settings.includes(name));
      assert.ok(taken(least) && taken(most), `${name}: ${least} and ${most} taken`);
      assert.ok(!taken(most + 1) && (least === 0 || !taken(least - 1)), `${name}: outside ${least} to ${most} set aside`);
      bounded.push(name);
    }
  }
  assert.deepEqual(bounded.sort(), ['build', 'count', 'frames', 'pages', 'pagesize', 'paging', 'run', 'seed', 'segmentation',
    'segments', 'students', 'title', 'variations', 'visible'].sort(), 'the settings with bounds in the table');
});

// Runs the native program on an input file and gives what it wrote and its status.
function runNative(input) {
  const result = spawnSync(native, { input, encoding: 'utf8' });
  return { output: result.stdout, status: result.status };
}

test('questions and key: the key is what the native program writes for the questions, with and without robust=1', async () => {
  for (const query of ['seed=11&count=12', 'seed=11&count=12&robust=1']) {
    const settings = settingsOf(query);
    const files = await gradingFilesOf(runner, settings, setOf(settings));
    const pairs = files.filter((f) => f.name.endsWith('questions.txt')).map((q) => [q, files.find((f) => f.name === q.name.replace('questions', 'key'))]);
    assert.equal(pairs.length, settings.robust ? 2 : 1, query);
    for (const [questions, key] of pairs) {
      const nativeRun = runNative(questions.text);
      assert.equal(key.text, nativeRun.output, `${query}: ${key.name}`);
      assert.equal(key.status, nativeRun.status, `${query}: ${key.name}`);
      assert.match(questions.text, /^(?:[^\n]+\n)+$/, 'one answer a line');
    }
    if (settings.robust) {
      const main = files.find((f) => f.name === `${stemOf(settings)}-key.txt`).text;
      for (const line of ['Invalid choice', 'Invalid! Enter a whole number from -2147483648 to 2147483647.',
        'Invalid! Page size must not be 0.', 'Invalid! Segment 3 does not exist.']) {
        assert.ok(main.includes(line), line);
      }
      assert.equal(files.find((f) => f.name === `${stemOf(settings)}-cut-key.txt`).status, 1);
    }
  }
});

const choiceOf = { translated: /exists|in the segment/, missing: /does not exist/, past: /past the limit/ };
// A set in which every kind of question meets every outcome.
const mixed = 'seed=4&count=20&faults=40';

// Each kind's outcomes that a set's reports hold, and the same blanks (names or types) for every
// question of a kind, whatever its outcome.
function sameBlanksByKind(questions, reports, blanksOf) {
  const seen = new Map();
  questions.forEach((q, k) => {
    const blanks = JSON.stringify(blanksOf(k));
    seen.set(q.kind, [...(seen.get(q.kind) ?? []), [reports[k].outcome, blanks]]);
  });
  for (const [kind, list] of seen) {
    assert.equal(new Set(list.map(([, b]) => b)).size, 1, `${kind}: ${[...new Set(list.map(([, b]) => b))].join(' | ')}`);
  }
  return [...seen].flatMap(([kind, list]) => [...new Set(list.map(([o]) => `${kind} ${o}`))]).sort();
}
const everyOutcome = ['paging missing', 'paging translated', 'segmentation missing', 'segmentation past', 'segmentation translated'];

test('GIFT: read by gift-pegjs, the same parts for every question of a kind, every answer the program\'s', async () => {
  const settings = settingsOf(mixed);
  const questions = setOf(settings);
  const reports = await runner.reports(questions);
  const parsed = gift.parse(giftOf(settings, [{ seed: settings.seed, questions, reports }]));
  assert.equal(parsed[0].type, 'Category');
  assert.equal(parsed[0].title, `$course$/top/${stemOf(settings)}`);
  const mine = (k) => parsed.filter((p) => p.title?.startsWith(`${stemOf(settings)} q${k + 1} `));
  const outcomes = sameBlanksByKind(questions, reports, (k) => mine(k).map((p) => [p.title.replace(/^\S+ q\d+ /, ''), p.type]));
  assert.deepEqual(outcomes, everyOutcome);
  questions.forEach((q, k) => {
    const [outcome, ...numbers] = mine(k);
    assert.equal(outcome.type, 'MC');
    assert.match(outcome.choices.find((c) => c.isCorrect).text.text, choiceOf[reports[k].outcome]);
    assert.match(outcome.stem.text, /<table border="1"><caption>/, 'the table, its = unescaped by the reader');
    assert.match(outcome.globalFeedback.text, /The program's report/);
    assert.match(outcome.stem.text, new RegExp(`^<p><strong>addrtrans, seed 4, question ${k + 1}</strong></p>`));
    const right = rightAnswersOf(q, reports[k]);
    assert.deepEqual(numbers.map((p) => [p.type, p.choices.map((c) => c.text.text)]),
      right.numbers.map(({ value }) => ['Short', [String(value)]]), `question ${k + 1}`);
    // Each part's feedback holds its own working, and never the answer of another part.
    if (q.kind === 'paging' && reports[k].outcome === 'translated') {
      const [page, offset, frame, physical] = numbers.map((p) => p.globalFeedback.text);
      assert.match(page, /is page \d+ and offset/);
      assert.doesNotMatch(page, /Physical address/);
      assert.equal(offset, page);
      assert.match(frame, /^<p>Row \d+ of the page table holds frame \d+\.<\/p>$/);
      assert.match(physical, /^<p>Physical address: frame/);
      assert.doesNotMatch(outcome.globalFeedback.text, /Physical address: frame/);
    }
  });
});

test('a set for each student: the quiz files hold a category for each question\'s place, with that question of every student', async (t) => {
  const settings = settingsOf('seed=90&paging=2&segmentation=2&students=30&title=Übung 3: Seitenübersetzung');
  const sets = await studentSetsOf(runner, settings);
  assert.equal(sets.length, 30);
  const stem = stemOf(settings);
  assert.match(stem, /^übung-3-seitenübersetzung-[0-9a-f]{8}$/);
  const parsed = gift.parse(giftOf(settings, sets));
  const categories = parsed.filter((p) => p.type === 'Category').map((p) => p.title);
  assert.equal(categories[0], `$course$/top/${stem}`);
  for (let k = 0; k < 4; k++) {
    const parts = sets[0].questions[k].kind === 'paging'
      ? ['outcome', 'page number', 'offset', 'frame number', 'physical address'] : ['outcome', 'physical address'];
    for (const part of parts) {
      const at = parsed.findIndex((p) => p.type === 'Category' && p.title === `$course$/top/${stem}/q${k + 1}/${part}`);
      assert.ok(at > 0, `q${k + 1}/${part}`);
      const held = parsed.slice(at + 1, at + 31);
      assert.deepEqual(held.map((p) => p.title), sets.map(({ seed }) => `${stem} q${k + 1} seed ${seed} ${part}`));
    }
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'addrtrans-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'set.xml');
  fs.writeFileSync(file, moodleXmlOf(settings, sets));
  const xpath = (expression) => execFileSync('xmllint', ['--xpath', expression, file], { encoding: 'utf8' }).trim();
  assert.equal(xpath('count(//question[@type="category"])'), '5');
  for (let k = 0; k < 4; k++) {
    // The questions after the place's category and before the next one: 30, one a student.
    const after = `//question[@type="category"][category/text="$course$/top/${stem}/q${k + 1}"]/following-sibling::question`;
    const names = xpath(`${after}[@type="cloze"][count(preceding-sibling::question[@type="category"]) = ${k + 2}]/name/text`);
    assert.deepEqual(names.split('\n').map((n) => n.replace(/<\/?text>/g, '')), sets.map(({ seed }) => `${stem} q${k + 1} seed ${seed}`));
  }
  // Every student's question k is that student's own, with its answers from the program.
  sets.forEach(({ questions }, i) => assert.deepEqual(questions, setOf({ ...settings, students: null, seed: 90 + i, classSeed: 90 })));
  assert.ok(sets.every(({ questions }) => questions.every((q, k) => q.kind === sets[0].questions[k].kind)), "the kinds, place by place");
  // A student's own link, as their sheet prints it, gives their set.
  for (const [i, student] of studentsOf(settings).entries()) {
    assert.deepEqual(setOf(settingsOf(queryOf(student, null))), sets[i].questions, `student ${i + 1}`);
  }
});

// The embedded answers of a cloze text, read by Moodle's documented syntax: {weight:TYPE:answers},
// answers separated by ~, the right one marked with = (or %100%), a numerical answer as value:tolerance.
function embeddedAnswers(text) {
  return [...text.matchAll(/\{(\d*):(NUMERICAL|NM|MULTICHOICE|MC|MCV|MCH|SHORTANSWER|SA):((?:\\.|[^}])*)\}/g)].map(([, weight, type, body]) => {
    const answers = body.split(/(?<!\\)~/).map((a) => {
      const right = /^(=|%100%)/.test(a);
      return { right, text: a.replace(/^(=|%\d+%)/, '').replace(/\\(.)/g, '$1') };
    });
    return { weight: Number(weight || 1), type, answers };
  });
}

test('Moodle XML: well-formed by xmllint, the same blanks for every question of a kind, every answer the program\'s', async (t) => {
  const settings = settingsOf(mixed);
  const questions = setOf(settings);
  const reports = await runner.reports(questions);
  const xml = moodleXmlOf(settings, [{ seed: settings.seed, questions, reports }]);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'addrtrans-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'set.xml');
  fs.writeFileSync(file, xml);
  execFileSync('xmllint', ['--noout', file]);
  const xpath = (expression) => execFileSync('xmllint', ['--xpath', expression, file], { encoding: 'utf8' }).trim();
  assert.equal(xpath('string(//question[@type="category"]/category/text)'), `$course$/top/${stemOf(settings)}`);
  assert.equal(xpath('count(//question[@type="cloze"])'), String(questions.length));
  const blanks = questions.map((_, k) => embeddedAnswers(xpath(`string((//question[@type="cloze"])[${k + 1}]/questiontext/text)`)));
  assert.deepEqual(sameBlanksByKind(questions, reports, (k) => blanks[k].map((b) => b.type)), everyOutcome);
  questions.forEach((q, k) => {
    const [choice, ...numbers] = blanks[k];
    assert.equal(choice.type, 'MULTICHOICE');
    assert.match(choice.answers.find((a) => a.right).text, choiceOf[reports[k].outcome]);
    assert.deepEqual(numbers.map((n) => [n.type, n.answers.map((a) => [a.right, a.text])]),
      rightAnswersOf(q, reports[k]).numbers.map(({ value }) => ['SHORTANSWER', [[true, String(value)]]]), `question ${k + 1}`);
  });
  t.diagnostic(`${questions.length} cloze questions`);
});

test('settings read strictly: a name that is none, a setting given twice, a long value quoted short', () => {
  const long = 'x'.repeat(1000000);
  const table = [
    ['Seed=2027&count=10', ['Seed: there is no such setting; the closest is seed. It is left out.'], { seed: null, count: 10 }],
    ['seed=2027&cout=10', ['cout: there is no such setting; the closest is count. It is left out.'], { seed: 2027, count: null }],
    ['count=1&count=500', ['count: given more than once; the first, "1", is used.'], { count: 1 }],
    ['view=key&view=worksheet', ['view: given more than once; the first, "key", is used.'], { view: 'key' }],
    [`count=${long}`, [`count: "${'x'.repeat(40)}…" is not allowed; it takes a whole number from 1 to 500. ` +
      'Used instead: questions one after another, with no end.'], { count: null }],
    ['seed=00000000001', [], { seed: 1 }],
    ['kinds=segmentation&pages=10&frames=9', [], { frames: 9 }],
    ['title=Week 3: paging', [], { title: 'Week 3: paging' }],
    ['kinds=paging&pagesize=65536&frames=65536', ['frames and pagesize: 65536 frames of pages of up to 65536 bytes give ' +
      'physical addresses past 2147483647, where the program\'s 32-bit sums wrap around. Used instead: 32768 frames.'],
    { frames: 32768 }],
    ['kinds=paging&pagesize=64,65536&frames=32768', [], { frames: 32768 }],
  ];
  for (const [query, said, expected] of table) {
    const { settings, messages } = readSettings(new URLSearchParams(query));
    assert.deepEqual(messages, said, query.slice(0, 60));
    for (const [key, value] of Object.entries(expected)) {
      assert.equal(settings[key], value, `${query.slice(0, 60)}: ${key}`);
    }
  }
});

test('no answer of a generated set is below 0 or wraps, with the largest settings too', async () => {
  for (const query of ['seed=1&count=200&kinds=paging&pagesize=65536&frames=65536&faults=0&pages=64',
    'seed=2&count=200&pagesize=1,65536&frames=40000&faults=0', 'seed=3&count=200&kinds=segmentation&segments=16&faults=0']) {
    const settings = settingsOf(query);
    const questions = setOf(settings);
    const reports = await runner.reports(questions);
    questions.forEach((q, k) => {
      for (const { value } of rightAnswersOf(q, reports[k]).numbers) {
        assert.ok(value === 'none' || (value >= 0 && value <= 2147483647), `${query}: question ${k + 1}: ${value}`);
      }
      const r = reports[k];
      const sum = q.kind === 'paging' ? r.frame * q.pageSize + r.offset : r.base + r.offset;
      assert.ok(r.outcome !== 'translated' || r.physical === sum, `${query}: question ${k + 1}: ${r.physical} is not ${sum}`);
    });
  }
});

test('two sets that differ in any setting get different names', () => {
  const base = 'seed=5&count=10';
  const others = ['seed=6&count=10', 'seed=5&count=11', 'seed=5&count=10&kinds=paging', 'seed=5&count=10&pagesize=64',
    'seed=5&count=10&pages=4', 'seed=5&count=10&frames=40', 'seed=5&count=10&segments=3', 'seed=5&count=10&faults=10',
    'seed=5&count=10&robust=1', 'seed=5&count=10&mode=test', 'seed=5&count=10&title=Week 3'];
  const stems = [base, ...others].map((query) => stemOf(settingsOf(query)));
  assert.equal(new Set(stems).size, stems.length, stems.join(' '));
  assert.match(stemOf(settingsOf(base)), /^addrtrans-5-[0-9a-f]{8}$/);
  assert.match(stemOf(settingsOf('seed=5&title=OS quiz: week 3!')), /^os-quiz-week-3-[0-9a-f]{8}$/);
});

test('the working in words, for a page size of 1 and of a power of two, from the program\'s own values', async () => {
  const one = { kind: 'paging', pageSize: 1, frames: [5, 2, 7], address: 2 };
  assert.deepEqual(workingOf(one, await runner.report(one)), ['Logical address 2 is page 2 and offset 0 (pages of 1 byte).',
    'Row 2 of the page table holds frame 7.', 'Physical address: frame 7 × 1 + offset 0 = 7.']);
  const four = { kind: 'paging', pageSize: 4, frames: [5, 2, 7], address: 9 };
  assert.deepEqual(workingOf(four, await runner.report(four)), ['Logical address 9 is page 2 and offset 1 (pages of 4 bytes).',
    'In binary: page bits 10, offset bits 01 (2 offset bits).', 'Row 2 of the page table holds frame 7.',
    'Physical address: frame 7 × 4 + offset 1 = 29.']);
});

// Titles and commands that a file's format would read as more than text, if written as typed: a
// cloze question's embedded answer and the place of one, XML's markup and a CDATA section's end,
// GIFT's marks, and a command's "$" patterns, quotes, backslashes and characters YAML folds or
// cannot hold.
const HOSTILE_TITLES = ['Lab {10:MULTICHOICE:=free marks~no}', 'Lab {#1} {1:SA:=x}', ']]><x a="1">&amp;</x>',
  '::name::[html]{=a ~b #c} \\ $CATEGORY: x // not a comment'];
const HOSTILE_COMMANDS = ["cc -Wl,-rpath,'$$ORIGIN' -o addrtrans *.c", "echo $' $` $& $1 $$ \"q\" \\\\ done",
  'make\u007F\u0085\u2028\u2029\u009B\uFEFF\tall', 'cc -o addrtrans *.c\nstrip addrtrans'];

test('a title and the commands: what no file can hold refused with a message, anything else kept as typed, there and back', () => {
  const refused = [
    ['title=Lab%07one', /^title: "LabU\+0007one" is not allowed; it takes a title of 1 to 80 characters on one line, without control characters\./],
    ['title=Lab%0Cone', /^title: "LabU\+000Cone" is not allowed/], ['title=Lab%0Aone', /^title: "LabU\+000Aone" is not allowed/],
    ['title=Lab%0D%0Aone', /^title: /], ['title=Lab%E2%80%A8one', /^title: "LabU\+2028one"/], ['title=Lab%C2%85one', /^title: /],
    ['title=Lab%09one', /^title: /], [`title=${'x'.repeat(81)}`, /^title: /], ['title=Lab%EF%BF%BEone', /^title: "LabU\+FFFEone"/],
    ['title=Lab%EF%BF%BFone', /^title: "LabU\+FFFFone"/],
    ['build=echo ${{ secrets.TOKEN }}', /^build: ".*" is not allowed; it takes a build command of 1 to 1000 characters, without "\$\{\{"/],
    ['run=./addrtrans%00', /^run: /], [`run=${'x'.repeat(1001)}`, /^run: /], ['language=java8', /^language: /],
  ];
  for (const [query, said] of refused) {
    const { settings, messages } = readSettings(new URLSearchParams(query));
    assert.equal(messages.length, 1, `${query}: ${messages}`);
    assert.match(messages[0], said, query);
    assert.deepEqual([settings.title, settings.build, settings.run, settings.language], [null, null, null, 'c'], query);
  }
  for (const [title, build] of HOSTILE_TITLES.map((t, k) => [t, HOSTILE_COMMANDS[k]])) {
    const query = new URLSearchParams({ seed: '1', title, build, run: build, language: 'cpp' }).toString();
    const { settings, messages } = readSettings(new URLSearchParams(query));
    assert.deepEqual(messages, [], title);
    assert.deepEqual([settings.title, settings.build, settings.run, settings.language], [title, build, build, 'cpp']);
    assert.equal(queryOf(readSettings(new URLSearchParams(queryOf(settings))).settings), queryOf(settings), title);
  }
});

test('every setting that the form has reaches the link and reads back the same, what a hidden case shows without visible too', () => {
  const query = 'seed=7&count=6&pagesize=64,256&pages=2-5&frames=40&segments=2-4&faults=30&students=3&mode=test&robust=1' +
    '&cover=0&hidden=output&language=cpp&build=make&run=.%2Fbin%2Faddrtrans&title=Week+3';
  const settings = settingsOf(query);
  assert.equal(queryOf(settings), query);
  assert.deepEqual([settings.hidden, settings.language, settings.build, settings.run], ['output', 'cpp', 'make', './bin/addrtrans']);
  assert.equal(queryOf(settingsOf('seed=7&hidden=name&language=c')), 'seed=7', 'the values a link without them has are left out');
});

// The embedded answers and their places, as Moodle's cloze reader finds them in a question's
// text as stored: "{", a weight, ":", one of its types and ":"; or "{#" and a number.
const MOODLE_EMBEDDED = /\{[0-9]*:(?:NUMERICAL|NM|MULTICHOICE(?:_[VH]?S?)?|MC[VH]?S?|SHORTANSWER(?:_C)?|SA|MW|SAC|MWC|MULTIRESPONSE(?:_H?S?)?|MR[H]?S?):|\{#\d+\}/g;

test('a hostile title in the quiz files: text in every question, read by xmllint, Moodle\'s cloze syntax and gift-pegjs', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'addrtrans-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const plain = settingsOf('seed=4&paging=1&segmentation=1');
  const sets = await studentSetsOf(runner, plain);
  const giftItems = gift.parse(giftOf(plain, sets)).length;
  for (const title of HOSTILE_TITLES) {
    const settings = { ...plain, title };
    const file = path.join(dir, 'set.xml');
    fs.writeFileSync(file, moodleXmlOf(settings, sets));
    const xpath = (expression) => execFileSync('xmllint', ['--xpath', expression, file], { encoding: 'utf8' }).trim();
    assert.equal(xpath('count(//question[@type="cloze"])'), '2', title);
    sets[0].questions.forEach((q, k) => {
      const text = xpath(`string((//question[@type="cloze"])[${k + 1}]/questiontext/text)`);
      // The choice and each number, and nothing the title holds.
      assert.equal(text.match(MOODLE_EMBEDDED).length, 1 + rightAnswersOf(q, sets[0].reports[k]).numbers.length, `${title}: ${text}`);
      const heading = /^<p><strong>(.*?)<\/strong><\/p>/.exec(text)[1];
      const decoded = heading.replace(/&#(\d+);/g, (_, n) => String.fromCodePoint(Number(n))).replace(/&lt;/g, '<')
        .replace(/&gt;/g, '>').replace(/&amp;/g, '&');
      assert.equal(decoded, `${title}, question ${k + 1}`);
    });
    const items = gift.parse(giftOf(settings, sets));
    assert.equal(items.length, giftItems, title);
    for (const item of items.filter((i) => i.type !== 'Category')) {
      assert.ok(item.stem.text.startsWith(`<p><strong>${escapeHtml(title)}, question `), `${title}: ${item.stem.text}`);
    }
  }
  // A title that no XML can hold never reaches a file written anyway.
  assert.throws(() => moodleXmlOf({ ...plain, title: 'Lab\u0007' }, sets), /U\+0007, which no XML file can hold/);
});

// ---- A class's quiz, as the quiz draws it from the files ----

// What a choice's words say, as kind and outcome.
const outcomeOfChoice = new Map(Object.entries(CHOICES).flatMap(([kind, choices]) =>
  choices.map(([outcome, label]) => [label, `${kind} ${outcome}`])));

// The categories of a quiz's Moodle XML parts, imported one after another, each with the right
// outcome of every cloze question in it: a question goes to the category its part opened last.
function moodleCategories(dir, texts) {
  const categories = new Map();
  texts.forEach((text, k) => {
    const file = path.join(dir, `part-${k + 1}.xml`);
    fs.writeFileSync(file, text);
    let open = null;
    const nodes = execFileSync('xmllint', ['--xpath', '//question/category/text/text() | //question[@type="cloze"]/questiontext/text/text()',
      file], { encoding: 'utf8', maxBuffer: 1 << 26 }).trim().split('\n');
    for (const node of nodes) {
      if (node.startsWith('$course$/top/')) {
        open = node;
        categories.set(open, categories.get(open) ?? []);
        continue;
      }
      assert.ok(open !== null, `part ${k + 1}: a question before any category`);
      const [choice] = embeddedAnswers(node);
      categories.get(open).push(outcomeOfChoice.get(choice.answers.find((a) => a.right).text));
    }
  });
  return categories;
}

// The same of GIFT's parts, each read by gift-pegjs: the outcome of each multiple-choice question,
// none for the short answers of the numbers.
function giftCategories(texts) {
  const categories = new Map();
  for (const [k, text] of texts.entries()) {
    let open = null;
    for (const item of gift.parse(text)) {
      if (item.type === 'Category') {
        open = item.title;
        categories.set(open, categories.get(open) ?? []);
        continue;
      }
      assert.ok(open !== null, `part ${k + 1}: a question before any category`);
      categories.get(open).push(item.type === 'MC' ? outcomeOfChoice.get(item.choices.find((c) => c.isCorrect).text.text) : null);
    }
  }
  return categories;
}

// The outcomes that draws of a quiz miss: each draw takes one question from each category, as a
// quiz of "a random question" from each does, and gives the outcomes no draw of them all asks.
function missedInDraws(categories, draws, all) {
  const random = generator(draws);
  const places = [...categories.values()].filter((questions) => questions.length > 0);
  const missed = new Set();
  for (let d = 0; d < draws; d++) {
    const asked = new Set(places.map((questions) => questions[random.below(questions.length)]));
    for (const outcome of all.filter((o) => !asked.has(o))) {
      missed.add(`draw ${d + 1}: ${outcome}`);
    }
  }
  return [...missed].slice(0, 5);
}

test('a class of 300: any quiz drawn from the Moodle XML or the GIFT, a question a place, asks every outcome the share allows', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'addrtrans-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  // With no share of rejections asked for, every outcome; with none allowed, the translations alone.
  for (const [query, outcomes] of [['seed=2027&count=8&students=300', everyOutcome],
    ['seed=5&paging=2&segmentation=3&students=300&faults=0', ['paging translated', 'segmentation translated']]]) {
    const settings = settingsOf(query);
    const sets = await studentSetsOf(runner, settings);
    const xml = moodleCategories(dir, moodleXmlFilesOf(settings, sets).map((f) => f.text));
    assert.equal(xml.size, 1 + settings.count, `${query}: the set's category and one a place`);
    assert.deepEqual(missedInDraws(xml, 2000, outcomes), [], `${query}: Moodle XML`);
    const parts = giftCategories(giftFilesOf(settings, sets).map((f) => f.text));
    assert.deepEqual(missedInDraws(parts, 2000, outcomes), [], `${query}: GIFT`);
  }
});

test('the quiz files of a class in parts of at most 2 MB, each whole and valid, every question once, in the order they import', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'addrtrans-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  // A class of 300, the most students with the usual set, and the most questions of the largest tables.
  for (const query of ['seed=2027&count=8&robust=1&students=300', 'seed=3&students=500',
    'seed=4&count=500&pages=64&segments=16&students=2']) {
    const settings = settingsOf(query);
    const sets = await studentSetsOf(runner, settings);
    const questions = sets.length * sets[0].questions.length;
    for (const [format, files, ext] of [['Moodle XML', moodleXmlFilesOf(settings, sets), 'xml'],
      ['GIFT', giftFilesOf(settings, sets), 'gift']]) {
      const stem = stemOf(settings);
      assert.deepEqual(files.map((f) => f.name), files.length === 1 ? [`${stem}.${ext}`]
        : files.map((_, k) => `${stem}-${k + 1}.${ext}`), `${query}: ${format}`);
      for (const [k, file] of files.entries()) {
        assert.ok(Buffer.byteLength(file.text) <= MOST_FILE, `${query}: ${format} part ${k + 1}`);
        if (ext === 'xml') {
          fs.writeFileSync(path.join(dir, 'part.xml'), file.text);
          execFileSync('xmllint', ['--noout', path.join(dir, 'part.xml')]);
        }
      }
      const categories = ext === 'xml' ? moodleCategories(dir, files.map((f) => f.text)) : giftCategories(files.map((f) => f.text));
      const held = [...categories.values()].flat().filter((o) => o !== null).length;
      assert.equal(held, questions, `${query}: ${format}, a question (its outcome part in GIFT) for each`);
      t.diagnostic(`${query}: ${format} in ${files.length} parts, ${files.map((f) => Buffer.byteLength(f.text)).join(', ')} bytes`);
    }
  }
  // A question that alone is larger than a part may be is refused, not cut.
  const one = await studentSetsOf(runner, settingsOf('seed=1&count=1'));
  assert.throws(() => moodleXmlFilesOf(settingsOf('seed=1&count=1'), one, 1000), /Moodle XML: one question alone is larger/);
});
