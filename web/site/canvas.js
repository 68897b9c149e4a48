// A set as a Canvas quiz package: a zip of imsmanifest.xml and one assessment in QTI 1.2, the form
// in which Canvas's Classic Quizzes and New Quizzes import a quiz. Each question is a "fill in
// multiple blanks" question with a blank for each part: what the program does with the address,
// as a word the question names, and each number as digits, or "none" where the program gives no
// such number. Canvas's numerical questions cannot take 0 as an answer, which is why a number is a
// blank taking text. Canvas gives full marks to every answer listed for a blank, so each blank
// lists its right answer alone, read from the program's own report for the question. Where
// students each have a set, each question's place is a group of the quiz that draws one question
// of the class's questions at that place, so that each student gets a set as their sheet does.
// The zip itself is written by fflate, loaded only when one is saved. Nothing here touches the
// page, so that Node can test it as it is.

import { CHOICES, NONE_TOLD, rightAnswersOf } from './questions.js';
import { questionHtml } from './files.js';
import { digestOf, stemOf, titleOf } from './settings.js';
import { cdata, escapeHtml, escapeXml } from './xml.js';

/** @typedef {import('./questions.js').Question} Question */
/** @typedef {import('./report.js').Report} Report */
/** @typedef {import('./settings.js').Settings} Settings */
/** @typedef {import('./files.js').StudentSet} StudentSet */

// The zip library, as gradescope.js loads it: a name, not a literal, so that the type checker
// leaves a library it did not write alone.
const ZIP_MODULE = './fflate.js';

// The assessment's file in the package.
export const ASSESSMENT = 'assessment.xml';

// The name of the outcome's blank; its answer is the program's own name for the outcome.
const OUTCOME_BLANK = 'outcome';

/**
 * The blanks of a question, in the order the question asks them: the outcome, then each number,
 * each with its name in the question's text ([name]), what the question calls it, and its right
 * answer as the text a student writes.
 * @param {Question} q
 * @param {Report} r
 * @returns {{blank: string, label: string, answer: string}[]}
 */
function blanksOf(q, r) {
  const right = rightAnswersOf(q, r);
  return [{ blank: OUTCOME_BLANK, label: 'What the program does with the address', answer: right.outcome },
    ...right.numbers.map(({ name, label, value }) => ({ blank: name, label, answer: String(value) }))];
}

// The question's text in HTML: the question and its table, then a line for each blank. The words
// for the outcome are the same for every question of a kind, so that they give nothing away.
function questionText(/** @type {Question} */ q, /** @type {{blank: string, label: string}[]} */ blanks) {
  const words = CHOICES[q.kind].map(([value, label]) => `"${value}" (${escapeHtml(label.toLowerCase())})`).join(', ');
  return `${questionHtml(q)}<p>For what the program does with the address, write one word: ${words}. ${NONE_TOLD}</p>` +
    blanks.map(({ blank, label }) => `<p>${label}: [${blank}]</p>`).join('');
}

// One question, as Canvas writes a "fill in multiple blanks" question: a response for each blank,
// named response_ and the blank's name, whose one choice is the right answer, and a score that
// adds the blank's share of 100 for each right one, each blank's condition read whatever the one
// before it found.
function itemXml(/** @type {string} */ ident, /** @type {string} */ title, /** @type {Question} */ q, /** @type {Report} */ r) {
  const blanks = blanksOf(q, r);
  const share = (100 / blanks.length).toFixed(2);
  const field = (/** @type {string} */ label, /** @type {string} */ entry) =>
    `<qtimetadatafield><fieldlabel>${label}</fieldlabel><fieldentry>${entry}</fieldentry></qtimetadatafield>`;
  const responses = blanks.map(({ blank, answer }) => `<response_lid ident="response_${blank}"><material><mattext>${blank}</mattext></material>` +
    `<render_choice><response_label ident="${ident}-${blank}"><material><mattext texttype="text/plain">${escapeXml(answer)}</mattext>` +
    '</material></response_label></render_choice></response_lid>\n').join('');
  const conditions = blanks.map(({ blank }) => `<respcondition continue="Yes"><conditionvar><varequal respident="response_${blank}">${ident}-${blank}</varequal>` +
    `</conditionvar><setvar varname="SCORE" action="Add">${share}</setvar></respcondition>\n`).join('');
  return `<item ident="${ident}" title="${escapeXml(title)}">
<itemmetadata><qtimetadata>${field('question_type', 'fill_in_multiple_blanks_question')}${field('points_possible', '1')}</qtimetadata></itemmetadata>
<presentation><material><mattext texttype="text/html">${cdata(questionText(q, blanks))}</mattext></material>
${responses}</presentation>
<resprocessing><outcomes><decvar maxvalue="100" minvalue="0" varname="SCORE" vartype="Decimal"/></outcomes>
${conditions}</resprocessing>
</item>
`;
}

/**
 * The assessment in QTI 1.2, titled with the set's title. With one set, its questions in order;
 * where students each have a set, a group for each place of the set, holding the question at that
 * place of every student's set and drawing one of them, worth one point.
 * @param {Settings} settings
 * @param {StudentSet[]} sets
 */
export function assessmentXmlOf(settings, sets) {
  const id = `addrtrans-${digestOf(settings)}`;
  const stem = stemOf(settings);
  const apart = sets.length > 1;
  const places = sets[0].questions.map((_, k) => {
    const items = sets.map(({ seed, questions, reports }, i) => itemXml(`${id}-q${k + 1}-${i + 1}`,
      `${stem} q${k + 1}${apart ? ` seed ${seed}` : ''}`, questions[k], reports[k])).join('');
    return !apart ? items : `<section ident="${id}-g${k + 1}" title="Question ${k + 1}">
<selection_ordering><selection><selection_number>1</selection_number><selection_extension><points_per_item>1</points_per_item></selection_extension></selection></selection_ordering>
${items}</section>
`;
  });
  return `<?xml version="1.0" encoding="UTF-8"?>
<questestinterop xmlns="http://www.imsglobal.org/xsd/ims_qtiasiv1p2" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://www.imsglobal.org/xsd/ims_qtiasiv1p2 http://www.imsglobal.org/xsd/ims_qtiasiv1p2p1.xsd">
<assessment ident="${id}" title="${escapeXml(titleOf(settings))}">
<section ident="root_section">
${places.join('')}</section>
</assessment>
</questestinterop>
`;
}

/**
 * The package's manifest: one resource, the assessment.
 * @param {Settings} settings
 */
export function manifestXmlOf(settings) {
  const id = `addrtrans-${digestOf(settings)}`;
  return `<?xml version="1.0" encoding="UTF-8"?>
<manifest identifier="${id}-manifest" xmlns="http://www.imsglobal.org/xsd/imscp_v1p1" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://www.imsglobal.org/xsd/imscp_v1p1 http://www.imsglobal.org/xsd/imscp_v1p1.xsd">
<metadata><schema>IMS Content</schema><schemaversion>1.1.3</schemaversion></metadata>
<organizations/>
<resources>
<resource identifier="${id}" type="imsqti_xmlv1p2" href="${ASSESSMENT}"><file href="${ASSESSMENT}"/></resource>
</resources>
</manifest>
`;
}

/**
 * The package as the zip that Canvas imports, compressed as far as deflate goes, since a class's
 * sets repeat the same words thousands of times.
 * @param {Settings} settings
 * @param {StudentSet[]} sets
 * @returns {Promise<Uint8Array<ArrayBuffer>>}
 */
export async function canvasZipOf(settings, sets) {
  const { strToU8, zipSync } = await import(ZIP_MODULE);
  return zipSync({ 'imsmanifest.xml': strToU8(manifestXmlOf(settings)), [ASSESSMENT]: strToU8(assessmentXmlOf(settings, sets)) },
    { level: 9, mtime: new Date(2026, 0, 1) });
}
