// The Canvas quiz package under Node: unzipped, checked well-formed by xmllint, and read back by
// an independent reader (Python's ElementTree) the way Canvas reads a QTI 1.2 quiz: the sections
// that select questions as groups, each question's blanks as its responses, and each blank's
// answers as the choices listed for it, every one of which Canvas takes as right.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { unzipSync } from 'fflate';

import { ASSESSMENT, canvasZipOf } from '../site/canvas.js';
import { questionHtml, studentSetsOf } from '../site/files.js';
import { PARTS, rightAnswersOf } from '../site/questions.js';
import { runnerOf } from '../site/report.js';
import { fileNameOf, readSettings, titleOf } from '../site/settings.js';

const site = process.env.ADDRTRANS_SITE ?? path.resolve(import.meta.dirname, '../../build/web/site');
const runner = runnerOf(await WebAssembly.compile(fs.readFileSync(path.join(site, 'addrtrans.wasm'))));
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'addrtrans-canvas-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
const settingsOf = (query) => readSettings(new URLSearchParams(query)).settings;

// Reads the package's two files as QTI 1.2 and a content package, and prints what a quiz made of
// them holds: the manifest's resources, the assessment's title, and the root section's entries,
// each a group (a section that selects) or a question, with its type, text, points, and each
// response's name, the texts of its choices and the score its condition adds.
const READER = String.raw`
import json, sys, xml.etree.ElementTree as ET
Q = '{http://www.imsglobal.org/xsd/ims_qtiasiv1p2}'
CP = '{http://www.imsglobal.org/xsd/imscp_v1p1}'
manifest = ET.parse(sys.argv[1]).getroot()
resources = [{'type': r.get('type'), 'href': r.get('href'), 'files': [f.get('href') for f in r.findall(CP + 'file')]}
             for r in manifest.iter(CP + 'resource')]
assessment = ET.parse(sys.argv[2]).getroot().find(Q + 'assessment')
def meta(item):
    return {f.findtext(Q + 'fieldlabel'): f.findtext(Q + 'fieldentry') for f in item.iter(Q + 'qtimetadatafield')}
def question(item):
    conditions = {}
    for c in item.iter(Q + 'respcondition'):
        v = c.find(Q + 'conditionvar/' + Q + 'varequal')
        conditions[v.get('respident')] = {'label': v.text, 'score': float(c.findtext(Q + 'setvar')),
                                          'continues': c.get('continue') == 'Yes'}
    responses = []
    for lid in item.iter(Q + 'response_lid'):
        labels = lid.findall(Q + 'render_choice/' + Q + 'response_label')
        responses.append({'name': lid.get('ident'), 'answers': [l.findtext(Q + 'material/' + Q + 'mattext') for l in labels],
                          'labels': [l.get('ident') for l in labels], 'condition': conditions.get(lid.get('ident'))})
    return {'kind': 'question', 'ident': item.get('ident'), 'meta': meta(item),
            'text': item.findtext(Q + 'presentation/' + Q + 'material/' + Q + 'mattext'), 'responses': responses}
def entry(e):
    if e.tag == Q + 'item':
        return question(e)
    selection = e.find(Q + 'selection_ordering/' + Q + 'selection')
    return {'kind': 'group', 'title': e.get('title'), 'ident': e.get('ident'),
            'select': selection.findtext(Q + 'selection_number') if selection is not None else None,
            'points': selection.findtext('.//' + Q + 'points_per_item') if selection is not None else None,
            'bank': selection.find(Q + 'sourcebank_ref') is not None if selection is not None else False,
            'entries': [entry(c) for c in e if c.tag in (Q + 'item', Q + 'section')]}
root = assessment.find(Q + 'section')
print(json.dumps({'resources': resources, 'title': assessment.get('title'),
                  'entries': [entry(c) for c in root if c.tag in (Q + 'item', Q + 'section')]}))
`;

// The package unzipped into a folder of its own, each file checked by xmllint, and read back.
async function packageOf(name, settings, sets) {
  const zip = await canvasZipOf(settings, sets);
  const files = unzipSync(zip);
  assert.deepEqual(Object.keys(files).sort(), [ASSESSMENT, 'imsmanifest.xml'].sort());
  const dir = path.join(scratch, name);
  fs.mkdirSync(dir);
  for (const [file, bytes] of Object.entries(files)) {
    fs.writeFileSync(path.join(dir, file), bytes);
    execFileSync('xmllint', ['--noout', '--nonet', path.join(dir, file)]);
  }
  const read = JSON.parse(execFileSync('python3', ['-c', READER, path.join(dir, 'imsmanifest.xml'), path.join(dir, ASSESSMENT)],
    { encoding: 'utf8', maxBuffer: 1 << 30 }));
  return { zip, read };
}

// Checks one question as read back against the program's report of the question it was made
// from: a "fill in multiple blanks" question worth a point, a blank for the outcome and then for
// each number of its kind, each listing its right answer alone, as text, each scoring its share;
// its text the question and its table, then words that are the same for every question of its
// kind, naming each blank and the words the outcome takes. Gives the text without the question.
function checkQuestion(read, q, r, where) {
  assert.deepEqual(read.meta, { question_type: 'fill_in_multiple_blanks_question', points_possible: '1' }, where);
  const right = rightAnswersOf(q, r);
  const blanks = ['outcome', ...PARTS[q.kind].map((p) => p.name)];
  assert.deepEqual(read.responses.map((b) => b.name), blanks.map((b) => `response_${b}`), where);
  assert.deepEqual(read.responses.map((b) => b.answers), [[r.outcome], ...right.numbers.map((n) => [String(n.value)])], where);
  for (const b of read.responses) {
    assert.deepEqual(b.condition, { label: b.labels[0], score: Number((100 / blanks.length).toFixed(2)), continues: true }, `${where}: ${b.name}`);
  }
  assert.ok(read.text.startsWith(questionHtml(q)), where);
  const rest = read.text.slice(questionHtml(q).length);
  for (const b of blanks) {
    assert.ok(rest.includes(`: [${b}]</p>`), `${where}: the blank ${b}`);
  }
  return rest;
}

// Every question of a kind has the same words after its table: they tell nothing of its answers.
function checkSameWords(rests) {
  for (const kind of ['paging', 'segmentation']) {
    const of = rests.filter(([k]) => k === kind).map(([, rest]) => rest);
    assert.equal(new Set(of).size, of.length > 0 ? 1 : 0, kind);
  }
  const paging = rests.find(([k]) => k === 'paging')?.[1];
  if (paging) {
    assert.match(paging, /"translated" \(the page exists\), "missing" \(this page does not exist\)/);
    assert.match(paging, /write "none"/);
  }
}

test('a class of 300 with the usual count: a group for each place drawing one of the students\' questions, every blank the program\'s, the zip at most 2 MB', async (t) => {
  const settings = settingsOf('seed=41&students=300');
  const sets = await studentSetsOf(runner, settings);
  const { zip, read } = await packageOf('class', settings, sets);
  assert.ok(zip.length <= 2 * 1024 * 1024, `${zip.length} bytes`);
  t.diagnostic(`${fileNameOf(settings, 'canvas')}: ${zip.length} bytes for 300 students of ${sets[0].questions.length} questions`);
  assert.deepEqual(read.resources, [{ type: 'imsqti_xmlv1p2', href: ASSESSMENT, files: [ASSESSMENT] }]);
  assert.equal(read.title, titleOf(settings));
  assert.equal(read.entries.length, sets[0].questions.length);
  const rests = [];
  const idents = new Set();
  read.entries.forEach((group, k) => {
    assert.deepEqual({ kind: group.kind, title: group.title, select: group.select, points: group.points, bank: group.bank },
      { kind: 'group', title: `Question ${k + 1}`, select: '1', points: '1', bank: false }, `place ${k + 1}`);
    // The group holds its questions itself, one for each student, in the students' order.
    assert.equal(group.entries.length, 300);
    group.entries.forEach((question, i) => {
      assert.equal(question.kind, 'question');
      rests.push([sets[i].questions[k].kind, checkQuestion(question, sets[i].questions[k], sets[i].reports[k], `place ${k + 1}, student ${i + 1}`)]);
      for (const id of [question.ident, ...question.responses.flatMap((b) => b.labels)]) {
        assert.ok(!idents.has(id), id);
        idents.add(id);
      }
    });
  });
  checkSameWords(rests);
});

test('one set: its questions in order without groups, answers of 0 and "none" as text, a title that XML must escape', async () => {
  const settings = settingsOf(`seed=3&count=3&title=${encodeURIComponent('Week 3 <paging> & "segments"')}`);
  // A page table whose every answer is 0, a page past the table, and a segment that does not exist.
  const questions = [{ kind: 'paging', pageSize: 16, frames: [0, 3], address: 0 },
    { kind: 'paging', pageSize: 16, frames: [0, 3], address: 40 },
    { kind: 'segmentation', segments: [{ base: 0, limit: 100 }], segment: 1, offset: 0 }];
  const reports = await runner.reports(questions);
  const { read } = await packageOf('one', settings, [{ seed: 3, questions, reports }]);
  assert.equal(read.title, 'Week 3 <paging> & "segments"');
  assert.deepEqual(read.entries.map((e) => e.kind), ['question', 'question', 'question']);
  const rests = read.entries.map((e, k) => [questions[k].kind, checkQuestion(e, questions[k], reports[k], `question ${k + 1}`)]);
  checkSameWords(rests);
  assert.deepEqual(read.entries.map((e) => e.responses.map((b) => b.answers[0])),
    [['translated', '0', '0', '0', '0'], ['missing', '2', 'none', 'none', 'none'], ['missing', 'none']]);
});
