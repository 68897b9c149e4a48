// A set as a page to print: the worksheet, each question with its sentence, its table and blanks
// for the answers, or the key, each question with the program's own report lines and the working.
// The style for print (style.css) fits A4 and Letter, keeps each question on one page, leaves out
// the buttons, and prints black on white.

import { CHOICES, sentenceOf, setOf } from './questions.js';
import { queryOf, titleOf } from './settings.js';
import { make, tableElement, workingOf } from './show.js';

/** @typedef {import('./settings.js').Settings} Settings */

// The blanks a student fills in, by kind: the numbers, and the rejections to tick.
const BLANKS = {
  paging: ['Page number', 'Offset', 'Frame number', 'Physical address'],
  segmentation: ['Physical address'],
};

/**
 * @param {HTMLElement} panel where the page goes
 * @param {import('./report.js').Runner} runner
 * @param {Settings} settings with a seed
 * @param {'worksheet' | 'key'} view
 * @param {string[]} messages what the link asked for that was set aside, in words
 */
export async function showPrintable(panel, runner, settings, view, messages) {
  // The page holds the printable set alone: the tabs and the console are hidden (see style.css).
  document.documentElement.classList.add('printable');
  const questions = setOf(settings);
  const link = new URL(`?${queryOf(settings, null)}`, location.href).href;
  const title = `${view === 'key' ? 'Key' : 'Worksheet'}: ${titleOf(settings)}`;
  document.title = title;
  const print = make('button', { type: 'button', class: 'print' }, [`Print the ${view}`]);
  print.addEventListener('click', () => window.print());
  const status = make('p', { role: 'status' }, [view === 'key' ? 'The program is answering the set…' : '']);
  panel.replaceChildren(make('h2', {}, [title]),
    make('p', { class: 'set-of' }, ['The set: ', make('a', { href: link }, [link]),
      settings.count === null ? ' (its first 20 questions)' : '']),
    ...(messages.length > 0 ? [make('ul', { class: 'messages screen-only', role: 'alert' }, messages.map((m) => make('li', {}, [m])))] : []),
    make('p', { class: 'screen-only' }, [print]), status);
  const reports = view === 'key' ? await runner.reports(questions) : [];
  status.textContent = '';
  questions.forEach((q, k) => {
    const parts = [make('h3', {}, [`Question ${k + 1}: ${q.kind}`]), make('p', { class: 'ask' }, [sentenceOf(q)]),
      tableElement(q)];
    if (view === 'worksheet') {
      const rejections = CHOICES[q.kind].filter(([value]) => value !== 'translated').map(([, label]) => label);
      parts.push(make('div', { class: 'blanks' }, [
        ...BLANKS[q.kind].map((label) => make('p', {}, [`${label}: `, make('span', { class: 'blank' }, [])])),
        make('p', {}, ['Or, if the address is rejected: ',
          ...rejections.flatMap((choice) => [make('span', { class: 'box', 'aria-hidden': 'true' }, ['☐']), ` ${choice} `])]),
      ]));
    } else {
      const r = reports[k];
      parts.push(make('p', {}, ["The program's report:"]), make('pre', { class: 'report' }, [r.lines.join('\n')]),
        ...workingOf(q, r).map((line) => make('p', {}, [line])));
    }
    panel.append(make('article', { class: `question printed ${view}` }, parts));
  });
  print.focus();
}
