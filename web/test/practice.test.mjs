// The practice view, in the engine ADDRTRANS_ENGINE names: the generator pinned, the questions
// shown as they are fed to the program, answers marked by the program's own report, the same
// questions after a reload, and the view with axe, on a phone and with the keyboard alone.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { desktop, phone, siteDir, waitFor } from './browser.mjs';
import { drawQuestion, generator } from '../site/questions.js';
import { axeViolations, cannot, serveOwn, useBrowser } from './shared.mjs';

const shared = useBrowser();

test('the generator: its first outputs and first question for seed 1234', () => {
  const random = generator(1234);
  assert.deepEqual([1, 2, 3, 4, 5].map(() => random.next()), [314799534, 3021131492, 3877737075, 4168477787, 175938938]);
  assert.deepEqual(drawQuestion(generator(1234)),
    { kind: 'paging', pageSize: 4096, frames: [1, 3, 5, 25, 12, 4, 17, 10], address: 17465 });
});

async function openPractice(seed, size = desktop) {
  const page = await shared.browser.newPage(size);
  await page.goto(`${shared.site.url}?seed=${seed}`);
  await waitFor(page, () => window.addrtrans?.practice?.number === 1);
  return page;
}

async function nextQuestion(page) {
  const n = await page.evaluate(() => window.addrtrans.practice.number);
  await page.click('.next');
  await waitFor(page, (m) => window.addrtrans.practice.number === m, [n + 1]);
}

// Chooses the outcome, fills in the numbers (name: value) and checks; gives the marks shown, by
// part, and the line that sums them up.
async function check(page, outcome, numbers = {}) {
  await page.evaluate((choice, values) => {
    const form = document.querySelector('.answer');
    form.querySelector(`input[value="${choice}"]`).click();
    for (const [name, value] of Object.entries(values)) {
      form.querySelector(`[name="${name}"]`).value = value;
    }
  }, outcome, numbers);
  await page.click('.answer button[type="submit"]');
  await waitFor(page, () => document.querySelector('.picture') !== null);
  return page.evaluate(() => ({
    marks: Object.fromEntries([...document.querySelectorAll('.answer .mark')].map((m) =>
      [m.id.replace(/^q\d+-|-mark$/g, ''), m.textContent])),
    summary: document.querySelector('.result').textContent,
  }));
}

// What the page shows of the question: the numbers of its sentence and of its table.
const shown = (page) => page.evaluate(() => ({
  sentence: document.querySelector('.ask').textContent,
  rows: [...document.querySelectorAll('.question tbody tr')].map((tr) => [...tr.cells].map((c) => c.textContent.replace(/\D+$/, ''))),
  given: window.addrtrans.practice.transcript().split('\nWhat it wrote:')[0].replace('What the program was given:\n', ''),
}));

test('the values shown are the values fed to the program', async () => {
  const page = await openPractice(1234);
  await check(page, 'translated', { page: '0', offset: '0', frame: '0', physical: '0' });
  let q = await shown(page);
  const [size, address] = q.sentence.match(/\d+/g);
  assert.equal(q.given, ['1', size, q.rows.length, ...q.rows.map((r) => r[1]), address, '3'].join('\n') + '\n');
  await page.close();

  const other = await openPractice(2);
  await check(other, 'translated', { physical: '0' });
  q = await shown(other);
  const [offset, segment] = q.sentence.match(/\d+/g);
  assert.equal(q.given, ['2', q.rows.length, ...q.rows.flatMap((r) => [r[1], r[2]]), segment, offset, '3'].join('\n') + '\n');
  await other.close();
});

test('right answers are marked right; each wrong part is marked wrong with the program\'s value', async () => {
  const page = await openPractice(1234);
  // Logical address 17465 in pages of 4096: page 4, offset 1081, frame 12, physical 50233.
  let r = await check(page, 'translated', { page: '4', offset: '1081', frame: '12', physical: '50233' });
  assert.deepEqual(r.marks, { outcome: '✓ right', page: '✓ right', offset: '✓ right', frame: '✓ right', physical: '✓ right' });
  assert.equal(r.summary, 'All 5 parts right.');
  await nextQuestion(page);
  // Logical address 127 in pages of 16: page 7, offset 15, frame 17, physical 287.
  r = await check(page, 'translated', { page: '7', offset: '-15', frame: '16', physical: '287' });
  assert.deepEqual(r.marks, { outcome: '✓ right', page: '✓ right', offset: '✗ wrong: the program says 15',
    frame: '✗ wrong: the program says 17', physical: '✓ right' });
  assert.equal(await page.evaluate(() => document.querySelector('.score').textContent), 'Right answers this session: 1 of 2.');
  await page.close();

  const other = await openPractice(2);
  // Offset 169 in segment 2, at base 2050 with limit 400: physical 2219.
  r = await check(other, 'translated', { physical: '2219' });
  assert.deepEqual(r.marks, { outcome: '✓ right', physical: '✓ right' });
  await nextQuestion(other);
  r = await check(other, 'translated', { physical: '900' });  // segment 5 of four
  assert.deepEqual(r.marks, { outcome: '✗ wrong: the program says the segment does not exist',
    physical: '✗ wrong: the program says none' });
  await other.close();
});

test('a page outside the table and an offset at the limit: every part asked, "none" where the program gives no number', async () => {
  const page = await openPractice(23);
  // Logical address 3604 in pages of 500 is on page 7 of a table of five; the choice closes the
  // fields of the numbers that a rejection has not, which stand for "none".
  let r = await check(page, 'missing', { page: '7' });
  assert.deepEqual(r.marks, { outcome: '✓ right', page: '✓ right', offset: '✓ right', frame: '✓ right', physical: '✓ right' });
  assert.match(await page.evaluate(() => document.querySelector('.picture').textContent), /page 7 does not exist/);
  await nextQuestion(page);
  await nextQuestion(page);
  // Offset 950 in segment 2, whose limit is 950.
  r = await check(page, 'past');
  assert.deepEqual(r.marks, { outcome: '✓ right', physical: '✓ right' });
  await page.close();
});

test('offline: once opened by a link with a seed, the practice view works with the server gone', async (t) => {
  const own = await serveOwn(t);
  const page = await shared.browser.newPage(desktop);
  await page.goto(`${own.url}?seed=1234`);
  await waitFor(page, () => window.addrtrans?.practice?.number === 1);
  // Offline, the reload needs every file that this load fetched: the worker keeps each as it
  // arrives, in an order of its own, so the test waits until it holds them all.
  await waitFor(page, async () => {
    const fetched = performance.getEntriesByType('resource').map((e) => new URL(e.name))
      .filter((url) => url.origin === location.origin).map((url) => url.origin + url.pathname);
    const kept = await Promise.all([location.origin + location.pathname, ...fetched].map((url) => caches.match(url)));
    return navigator.serviceWorker.controller !== null && fetched.some((url) => url.endsWith('/practice.js')) &&
      kept.every((response) => response !== undefined);
  }, [], 20000);
  await own.close();
  await page.reload();
  await waitFor(page, () => window.addrtrans?.practice?.number === 1);
  const r = await check(page, 'translated', { page: '4', offset: '1081', frame: '12', physical: '50233' });
  assert.equal(r.summary, 'All 5 parts right.');
  await page.close();
});

test('an answer outside the program\'s range is refused as the program refuses it, and the earlier marks go', async () => {
  const page = await openPractice(1234);
  await check(page, 'translated', { page: '4', offset: '1081', frame: '12', physical: '50233' });
  await page.evaluate(() => {
    document.querySelector('[name="physical"]').value = '2147483648';
    document.querySelector('.answer button[type="submit"]').click();
  });
  await waitFor(page, () => /2147483647/.test(document.querySelector('.result').textContent));
  assert.deepEqual(await page.evaluate(() => ({
    said: document.querySelector('.result').textContent,
    marks: [...document.querySelectorAll('.answer .mark')].map((m) => m.textContent).join(''),
    picture: document.querySelector('.picture'),
  })), { said: 'Physical address: enter a whole number from -2147483648 to 2147483647, as the program takes, or "none".', marks: '',
    picture: null });
  await page.close();
});

test('marks that stand: a check after the program\'s answer was shown counts the first', async () => {
  const page = await openPractice(2);
  await nextQuestion(page);
  // Segment 5 of four: "none" typed is the physical address of a rejection, as the closed field is.
  let r = await check(page, 'translated', { physical: 'none' });
  assert.deepEqual(r.marks, { outcome: '✗ wrong: the program says the segment does not exist', physical: '✓ right' });
  r = await check(page, 'missing');
  assert.deepEqual(r.marks, { outcome: '✓ right', physical: '✓ right' });
  assert.equal(r.summary, 'All 2 parts right. Your first check is the one that counts.');
  assert.equal(await page.evaluate(() => document.querySelector('.score').textContent), 'Right answers this session: 0 of 1.');
  await page.close();
});

test('in the light theme the focus ring is not the colour of a wrong answer', async () => {
  const page = await openPractice(1234);
  const [ring, wrong] = await page.evaluate(() => {
    const field = document.querySelector('[name="page"]');
    field.focus();
    const mark = document.querySelector('.mark');
    mark.className = 'mark wrong';
    return [getComputedStyle(field).outlineColor, getComputedStyle(mark).color];
  });
  const rgb = (c) => c.match(/\d+/g).slice(0, 3).map(Number);
  const distance = Math.hypot(...rgb(ring).map((v, i) => v - rgb(wrong)[i]));
  assert.ok(distance > 120, `the ring ${ring} and a wrong mark ${wrong} are ${distance.toFixed(0)} apart`);
  await page.close();
});

// The practice view when its files cannot be had the first time: offline, or a server that
// answers 503 once, for the view's own module or for one that it imports. Opened again, the tab
// fetches them again and the view loads.
for (const [name, options, fault, said] of [
  ['offline', {}, true, /^Practice needs one visit online: .* They are tried again when you open the tab next\.$/],
  ['503 once for practice.js', { failOnce: ['practice.js'] }, false,
    /^The practice questions could not be loaded: practice\.js: HTTP 503\. They are tried again when you open the tab next\.$/],
  ['503 once for a module it imports', { failOnce: ['questions.js'] }, false, /: questions\.js: HTTP 503\./],
  ['503 once for the program\'s module', { failOnce: ['addrtrans.wasm'] }, false,
    /^The practice questions could not be loaded: addrtrans\.wasm: HTTP 503.*\. They are tried again when you open the tab next\.$/]]) {
  test(`practice that cannot be loaded the first time, ${name}, says so and loads when the tab is opened again`, async (t) => {
    const own = await serveOwn(t, siteDir, options);
    const page = await shared.browser.newPage(desktop);
    await page.goto(own.url);
    await waitFor(page, () => ['running', 'failed'].includes(window.addrtrans?.state));
    own.offline(fault);
    await page.click('#tab-practice');
    assert.match(await waitFor(page, () => {
      const text = document.querySelector('#practice [role="status"]')?.textContent ?? '';
      return /tried again/.test(text) && text;
    }), said);
    own.offline(false);
    await page.click('#tab-console');
    await page.click('#tab-practice');
    await waitFor(page, () => window.addrtrans.practice?.number === 1);
    await page.close();
  });
}

test('an answer not chosen, and a word that is not a whole number, each refused in words, and nothing is checked', async () => {
  const page = await openPractice(1234);
  await page.evaluate(() => document.querySelector('.answer button[type="submit"]').click());
  await waitFor(page, () => document.querySelector('.result').textContent !== '');
  assert.equal(await page.evaluate(() => document.querySelector('.result').textContent),
    'Your answer: choose what the program does with the address.');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.answer input[name="outcome"]:checked').length), 0,
    'no choice made for the student');
  await page.evaluate(() => {
    document.querySelector('.answer input[name="outcome"]').click();
    document.querySelector('[name="page"]').value = 'four';
    document.querySelector('.answer button[type="submit"]').click();
  });
  await waitFor(page, () => document.querySelector('.result').textContent !== '');
  assert.equal(await page.evaluate(() => document.querySelector('.result').textContent),
    'Page number: enter a whole number, such as 1234 or -5, or "none".');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'page');
  assert.equal(await page.evaluate(() => document.querySelector('.picture')), null);
  await page.close();
});

test('the same seed gives the same first five questions after a reload', async () => {
  const page = await openPractice(42);
  const five = async () => {
    const questions = [];
    for (let i = 0; i < 5; i++) {
      if (i > 0) {
        await nextQuestion(page);
      }
      questions.push(await page.evaluate(() => document.querySelector('.question').textContent));
    }
    return questions;
  };
  const first = await five();
  await page.reload();
  await waitFor(page, () => window.addrtrans?.practice?.number === 1);
  assert.deepEqual(await five(), first);
  await page.close();
});

test('with no seed in the address, one is chosen and put there, so that a reload gives the same set', async () => {
  const page = await shared.browser.newPage(desktop);
  await page.goto(shared.site.url);
  await waitFor(page, () => window.addrtrans?.state === 'running');
  await page.click('#tab-practice');
  await waitFor(page, () => window.addrtrans?.practice?.number === 1);
  const seed = await page.evaluate(() => new URL(location.href).searchParams.get('seed'));
  assert.match(seed, /^\d+$/);
  assert.equal(await page.evaluate(() => window.addrtrans.practice.seed), Number(seed));
  await page.close();
});

for (const [name, size] of [['desktop', desktop], ['phone', phone], ['320 px phone', { ...phone, width: 320 }]]) {
  for (const dark of [false, true]) {
    test(`axe finds nothing in the practice view, and nothing scrolls sideways: ${name}, ${dark ? 'dark' : 'light'}`, async (t) => {
      if (dark && cannot(shared, t, 'dark')) {
        return;
      }
      const page = await openPractice(1234, { ...size, dark });
      assert.deepEqual(await axeViolations(page), [], 'a question');
      await check(page, 'translated', { page: '4', offset: '0', frame: '12', physical: '1' });
      assert.deepEqual(await axeViolations(page), [], 'checked, with its picture');
      const width = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
      assert.ok(width[0] <= Math.max(size.width, width[1]), `scroll width ${width[0]} at ${size.width} px`);
      await page.close();
    });
  }
}

test('the keyboard alone: between the views, a question drawn, answered and checked', async () => {
  const page = await shared.browser.newPage(desktop);
  await page.goto(`${shared.site.url}?seed=1234`);
  await waitFor(page, () => window.addrtrans?.practice?.number === 1);
  const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.className ||
    document.activeElement?.tagName);
  // The tab of the view shown comes first; the arrow keys move between the tabs.
  await page.press('Tab');
  assert.equal(await focused(), 'tab-practice');
  await page.press('ArrowLeft');
  assert.equal(await focused(), 'tab-console');
  assert.equal(await page.evaluate(() => document.getElementById('console').hidden), false);
  await page.press('ArrowRight');
  assert.equal(await focused(), 'tab-practice');
  assert.equal(await page.evaluate(() => document.getElementById('practice').hidden), false);
  // Into the view: the link to the set, then "New question", which moves to the new question.
  await page.press('Tab');
  await page.press('Tab');
  assert.equal(await focused(), 'next');
  await page.press('Enter');
  await waitFor(page, () => window.addrtrans.practice.number === 2);
  assert.equal(await focused(), 'q2-title');
  // The choice, then the four numbers, each with Tab, and Enter checks. Logical address 127 in
  // pages of 16: page 7, offset 15, frame 17, physical 287.
  await page.press('Tab');
  assert.equal(await focused(), 'q2-translated');
  await page.press('Space');
  for (const value of ['7', '15', '17', '287']) {
    await page.press('Tab');
    await page.type(value);
  }
  await page.press('Enter');
  await waitFor(page, () => document.querySelector('.picture') !== null);
  assert.equal(await page.evaluate(() => document.querySelector('.result').textContent), 'All 5 parts right.');
  await page.close();
});
