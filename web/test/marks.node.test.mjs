// The marks of an answer against the program's report, and a set's summary, under Node.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { marksOf, openParts, readAnswer, summaryOf } from '../site/marks.js';

const paging = { kind: 'paging', pageSize: 4, frames: [5, 2, 7], address: 9 };
const translated = { page: 2, offset: 1, frame: 7, physical: 29, base: null, limit: null, outcome: 'translated', lines: [] };
const missing = { page: 3, offset: null, frame: null, physical: null, base: null, limit: null, outcome: 'missing', lines: [] };

test('an answer\'s text: a whole number, "none", or refused with the reason', () => {
  const table = [
    ['42', false, 42], [' -3 ', false, -3], ['+7', false, 7], ['None', false, 'none'], ['', true, 'none'],
    ['2147483648', false, null], ['1.5', false, null], ['', false, null], ['0x10', false, null],
  ];
  for (const [text, disabled, value] of table) {
    const read = readAnswer(text, disabled);
    assert.equal(read.value, value, text);
    assert.equal(read.refused === undefined, value !== null, text);
  }
});

test('every part marked, "none" the right answer where the program reports no such number', () => {
  const given = (outcome, numbers) => ({ outcome, numbers });
  const table = [
    [translated, given('translated', { page: 2, offset: 1, frame: 7, physical: 29 }), [true, true, true, true, true]],
    [translated, given('translated', { page: 2, offset: 1, frame: 7, physical: 30 }), [true, true, true, true, false]],
    [missing, given('missing', { page: 3, offset: 'none', frame: 'none', physical: 'none' }), [true, true, true, true, true]],
    [missing, given('translated', { page: 3, offset: 0, frame: 7, physical: 28 }), [false, true, false, false, false]],
  ];
  for (const [report, answer, rights] of table) {
    const marks = marksOf(paging, answer, report);
    assert.deepEqual(marks.map((m) => m.name), ['outcome', 'page', 'offset', 'frame', 'physical']);
    assert.deepEqual(marks.map((m) => m.right), rights, JSON.stringify(answer));
  }
  assert.deepEqual(marksOf(paging, given('translated', {}), missing).slice(1).map((m) => m.program), ['3', 'none', 'none', 'none']);
  assert.deepEqual(openParts(paging, 'missing'), ['page']);
  assert.deepEqual(openParts({ kind: 'segmentation' }, 'past'), []);
});

test('the summary: each question\'s parts right, and the totals', () => {
  const right = (name) => ({ name, label: name, right: true, program: '1' });
  const wrong = (name) => ({ name, label: name, right: false, program: '2' });
  const questions = [{ q: paging, marks: [right('outcome'), right('page')] }, { q: paging, marks: [right('outcome'), wrong('page')] },
    { q: { kind: 'segmentation' }, marks: null }];
  const summary = summaryOf(questions, false);
  assert.deepEqual(summary.rows.map((r) => [r.number, r.kind, r.right, r.marks]), [
    [1, 'paging', '2 of 2', 'outcome: right. page: right.'],
    [2, 'paging', '1 of 2', 'outcome: right. page: wrong, the program says 2.'],
    [3, 'segmentation', '0 of 0', ''],
  ]);
  assert.equal(summary.total, '1 of 3 questions right, 3 of 4 parts.');
  assert.equal(summaryOf(questions, true).rows[0].marks, 'outcome: right, the program says 1. page: right, the program says 1.');
});
