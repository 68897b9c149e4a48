// "Make a set": the teacher's form, in a view of its own, with a field for each setting of a set,
// the link it gives, a button that copies it, the set's first question as it will look, and what
// the set can be turned into: a worksheet and its key to print, the files for the course's quiz,
// and the files that grade students' own programs. A field whose value is not allowed is marked,
// with the reason beside it, and nothing can be saved or printed until it is mended.

import { classCasesOf, classroomOf, codeRunnerOf, gradingFilesOf, vplAdvice, vplCasesOf } from './autograders.js';
import { download } from './download.js';
import { gradescopeZipOf } from './gradescope.js';
import { giftOf, moodleXmlOf, studentSetsOf } from './files.js';
import { sentenceOf, setOf } from './questions.js';
import { queryOf, readSettings, stemOf, titleOf } from './settings.js';
import { make, tableElement } from './show.js';

/** @typedef {import('./settings.js').Settings} Settings */

// The fields: the setting each sets, its label, and a hint of what it takes.
const FIELDS = [
  ['title', 'Title', 'names the set, its files and questions; empty: the seed'],
  ['seed', 'Seed', 'a whole number from 0 to 4294967295'],
  ['count', 'Number of questions', '1 to 500; empty: no end'],
  ['paging', 'Paging questions', '0 to 500; with the next, in place of the number and the kinds'],
  ['segmentation', 'Segmentation questions', '0 to 500; empty: the number is split between the kinds'],
  ['pagesize', 'Page sizes', 'such as 1024,4096; empty: the usual mix'],
  ['pages', 'Pages in a table', 'such as 4-8, from 1 to 64'],
  ['frames', 'Frames of memory', '1 to 65536, at least the longest table'],
  ['segments', 'Segments in a table', 'such as 3-5, from 1 to 16'],
  ['faults', 'Rejections, in percent', '0 to 100; empty: the usual share'],
  ['students', 'Students', 'a set each, seeds one after another, 1 to 500; empty: one'],
  ['visible', 'Grading cases shown whole', 'the first so many, 0 to 500; empty: all'],
];
// How a student's program is built and run in GitHub Classroom, and its language in CodeRunner,
// with what an empty field stands for.
const BUILDS = { c: 'cc -O2 -o addrtrans *.c', cpp: 'c++ -O2 -o addrtrans *.cpp' };
const COMMAND = './addrtrans';
// The fields that take whole numbers alone.
const NUMERIC = ['seed', 'count', 'paging', 'segmentation', 'frames', 'faults', 'students', 'visible'];
// What each group of buttons is for, and what each button saves, with the tool that takes it.
/** @type {[string, [string, string, string][]][]} */
const GROUPS = [
  ['On paper', [['worksheet', 'Print worksheet', 'a sheet for each student, to answer by hand'],
    ['key', 'Print key', 'the answers of each student\'s sheet, with the working'],
    ['answers', 'Print answers', 'the answer tables of the whole class, packed, for marking']]],
  ['In the course\'s quiz', [['xml', 'Moodle XML', 'Moodle\'s question bank imports it: a cloze question a question'],
    ['gift', 'GIFT', 'Moodle\'s question bank imports it: a question a part']]],
  ['Grading students\' own programs', [['vpl', 'VPL test cases', 'Moodle\'s Virtual Programming Lab runs each case'],
    ['coderunner', 'CodeRunner', 'a Moodle question that runs the cases on the student\'s code'],
    ['classroom', 'GitHub Classroom', 'a workflow that builds and tests each student\'s repository'],
    ['gradescope', 'Gradescope', 'the autograder zip that Gradescope builds and runs'],
    ['grading', 'Questions and key', 'one input and its key, for addrtrans-grade or a script of your own']]],
];

/**
 * @param {import('./report.js').Runner} runner
 * @param {Settings} current the settings of the set shown, which the form starts from
 */
export function makeSetPart(runner, current) {
  const text = new URLSearchParams(queryOf(current, null));
  const field = ([name, label, hint]) => {
    const id = `set-${name}`;
    return make('div', { class: 'part' }, [
      make('label', { for: id }, [label]),
      make('input', { id, name, type: 'text', inputmode: NUMERIC.includes(name) ? 'numeric' : 'text',
        autocomplete: 'off', spellcheck: 'false', value: text.get(name) ?? '', 'aria-describedby': `${id}-hint ${id}-message` }),
      make('span', { class: 'hint', id: `${id}-hint` }, [hint]),
      make('span', { class: 'field-message', id: `${id}-message` }),
    ]);
  };
  const check = (name, label, checked) => {
    const id = `set-${name}`;
    const box = make('input', { type: 'checkbox', id, name, ...(name.startsWith('kind-')
      ? { 'aria-describedby': 'set-kinds-message' } : {}) });
    /** @type {HTMLInputElement} */ (box).checked = checked;
    return make('div', { class: 'check' }, [box, make('label', { for: id }, [label])]);
  };
  const kinds = make('fieldset', { class: 'choice' }, [
    make('legend', {}, ['Kinds of question']),
    check('kind-paging', 'Paging', current.kinds.includes('paging')),
    check('kind-segmentation', 'Segmentation', current.kinds.includes('segmentation')),
    make('span', { class: 'field-message', id: 'set-kinds-message' })]);
  const language = make('select', { id: 'set-language', name: 'language' }, [
    make('option', { value: 'c' }, ['C']), make('option', { value: 'cpp' }, ['C++'])]);
  const command = (name, label, hint) => make('div', { class: 'part' }, [
    make('label', { for: `set-${name}` }, [label]),
    make('input', { id: `set-${name}`, name, type: 'text', autocomplete: 'off', spellcheck: 'false',
      autocapitalize: 'off', placeholder: hint, 'aria-describedby': `set-${name}-hint` }),
    make('span', { class: 'hint', id: `set-${name}-hint` }, [`empty: ${hint}`])]);
  const hidden = make('select', { id: 'set-hidden', name: 'hidden' }, [
    make('option', { value: 'name' }, ['its name alone']), make('option', { value: 'output' }, ['its name and what the program wrote'])]);
  /** @type {HTMLSelectElement} */ (hidden).value = current.hidden;
  const graders = make('fieldset', { class: 'graders' }, [make('legend', {}, ["Students' own programs, in an autograder"]),
    make('div', { class: 'part' }, [make('label', { for: 'set-language' }, ['Language']), language]),
    command('build', 'Build command (GitHub Classroom, Gradescope)', BUILDS.c),
    command('command', 'Run command (GitHub Classroom)', COMMAND),
    make('div', { class: 'part' }, [make('label', { for: 'set-hidden' }, ['A hidden case that fails shows']), hidden])]);
  language.addEventListener('change', () => {
    const build = /** @type {HTMLInputElement} */ (form.elements.namedItem('build'));
    build.placeholder = BUILDS[/** @type {HTMLSelectElement} */ (language).value];
    /** @type {HTMLElement} */ (document.getElementById('set-build-hint')).textContent = `empty: ${build.placeholder}`;
  });
  const form = /** @type {HTMLFormElement} */ (make('form', { class: 'maker', novalidate: '' }, [
    ...FIELDS.map(field), kinds,
    check('test', 'A test: the answers are checked when the whole set is handed in', current.mode === 'test'),
    check('cover', 'Every outcome of each kind at least once', current.cover ?? true),
    check('robust', 'Grading files with sessions a program must survive', current.robust),
    graders,
  ]));
  const link = /** @type {HTMLAnchorElement} */ (make('a', { class: 'set-link' }));
  const copy = make('button', { type: 'button' }, ['Copy the link']);
  const status = make('p', { class: 'maker-status', role: 'status' });
  const preview = make('div', { class: 'preview' });
  const actions = [];
  const groups = GROUPS.map(([legend, buttons], g) => make('fieldset', { class: 'actions' }, [make('legend', {}, [legend]),
    make('ul', {}, buttons.map(([action, label, what]) => {
      const button = make('button', { type: 'button', 'data-action': action, 'aria-describedby': `set-${action}-what` }, [label]);
      button.addEventListener('click', () => act(action));
      actions.push(button);
      return make('li', { 'data-group': String(g) }, [button, ' ', make('span', { id: `set-${action}-what`, class: 'hint' }, [what])]);
    }))]));

  /** @returns {ReturnType<typeof readSettings>} */
  function read() {
    const query = new URLSearchParams();
    for (const [name] of FIELDS) {
      const value = /** @type {HTMLInputElement} */ (form.elements.namedItem(name)).value.trim();
      if (value !== '') {
        query.set(name, value);
      }
    }
    const box = (name) => /** @type {HTMLInputElement} */ (form.elements.namedItem(name)).checked;
    // Counts of each kind stand for the kinds; without them, the boxes say which.
    if (!query.has('paging') && !query.has('segmentation')) {
      query.set('kinds', ['kind-paging', 'kind-segmentation'].filter(box).map((k) => k.slice(5)).join(','));
    }
    if (!box('cover')) {
      query.set('cover', '0');
    }
    if (query.has('visible')) {
      query.set('hidden', /** @type {HTMLSelectElement} */ (form.elements.namedItem('hidden')).value);
    }
    if (box('test')) {
      query.set('mode', 'test');
    }
    if (box('robust')) {
      query.set('robust', '1');
    }
    const read = readSettings(query);
    read.settings.seed ??= current.seed;
    return read;
  }

  function update() {
    const { settings, problems } = read();
    const wrong = markFields(form, problems);
    for (const button of [...actions, copy]) {
      /** @type {HTMLButtonElement} */ (button).disabled = wrong;
    }
    status.textContent = wrong ? 'Mend the values marked above to save or print the set.' : '';
    const url = new URL(`?${queryOf(settings, null)}`, location.href);
    link.href = url.href;
    link.textContent = url.href;
    const [first] = setOf(settings, 1);
    preview.replaceChildren(make('h3', {}, ['The first question, as it will look']),
      make('p', { class: 'ask' }, [sentenceOf(first)]), tableElement(first));
  }

  async function act(action) {
    const { settings } = read();
    if (action === 'worksheet' || action === 'key' || action === 'answers') {
      const opened = window.open(`?${queryOf(settings, action)}`, '_blank');
      const [it, is] = action === 'answers' ? ['them', 'are'] : ['it', 'is'];
      status.textContent = opened ? `The ${action} ${is} open in a new tab: print ${it} from there.`
        : `The ${action} could not be opened in a new tab: open ${new URL(`?${queryOf(settings, action)}`, location.href).href}`;
      return;
    }
    const questions = setOf(settings);
    const counted = settings.count === null ? ' (a set without a number of questions gives its first 20)' : '';
    status.textContent = 'The program is answering the set…';
    try {
      if (action === 'vpl' || action === 'classroom' || action === 'coderunner' || action === 'gradescope') {
        const cases = await classCasesOf(runner, settings);
        status.textContent = await saveForAutograder(action, settings, cases) + counted;
        return;
      }
      if (action === 'grading') {
        const files = await gradingFilesOf(runner, settings, questions);
        for (const file of files) {
          download(file.name, file.text);
        }
        status.textContent = `Saved ${files.map((f) => f.name + (f.status === undefined ? '' : ` (the program ends with status ${f.status})`)).join(', ')}${counted}.`;
        return;
      }
      const sets = await studentSetsOf(runner, settings);
      const [name, text, type] = action === 'xml'
        ? [`${stemOf(settings)}.xml`, moodleXmlOf(settings, sets), 'application/xml']
        : [`${stemOf(settings)}.gift`, giftOf(settings, sets), 'text/plain;charset=utf-8'];
      download(name, text, type);
      status.textContent = `Saved ${name}, ${questions.length} questions${counted}.`;
    } catch (e) {
      status.textContent = `The set could not be written: ${e instanceof Error ? e.message : e}.`;
    }
  }

  // Saves the file of one autograder and says what it holds.
  async function saveForAutograder(action, settings, cases) {
    const value = (name) => /** @type {HTMLInputElement} */ (form.elements.namedItem(name)).value.trim();
    const lang = /** @type {'c' | 'cpp'} */ (value('language'));
    const n = (count) => `${count} ${count === 1 ? 'case' : 'cases'}`;
    if (action === 'vpl') {
      download('vpl_evaluate.cases', vplCasesOf(cases));
      const each = cases.filter((c) => c.variation === cases[0].variation).length;
      const students = settings.students ?? 1;
      return `Saved vpl_evaluate.cases, ${students > 1 ? `${students} variations of ${n(each)}, one a student` : n(cases.length)}.` +
        vplAdvice(each);
    }
    if (action === 'gradescope') {
      // Gradescope, too, runs one autograder for every student.
      const first = cases.filter((c) => c.variation === cases[0].variation);
      const name = `${stemOf(settings)}-gradescope.zip`;
      download(name, await gradescopeZipOf(first, { build: value('build') || BUILDS[lang] }), 'application/zip');
      return `Saved ${name}, ${n(first.length)}: upload it as the assignment's autograder.` +
        (first.length < cases.length ? ' Gradescope runs one autograder for every student, so it holds the first student\'s set.' : '');
    }
    if (action === 'classroom') {
      // Every student's repository runs the same workflow, so it holds the first student's set.
      const first = cases.filter((c) => c.variation === cases[0].variation);
      download('classroom.yml', classroomOf(first, { build: value('build') || BUILDS[lang], command: value('command') || COMMAND }),
        'text/yaml;charset=utf-8');
      return `Saved classroom.yml, ${n(first.length)}: put it in the assignment's repository as .github/workflows/classroom.yml.` +
        (first.length < cases.length ? ' GitHub Classroom runs one workflow for every student, so it holds the first student\'s set.' : '');
    }
    const name = `${stemOf(settings)}-coderunner.xml`;
    const kept = cases.filter((c) => c.status === 0).length;
    download(name, codeRunnerOf(cases, { language: lang, title: titleOf(settings), stem: stemOf(settings) }), 'application/xml');
    return `Saved ${name}, ${n(kept)}${kept < cases.length ? ' (CodeRunner never sees the exit status, so the case that ' +
      'ends with status 1 is left out)' : ''}.`;
  }

  copy.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(link.href);
      status.textContent = 'The link is copied.';
    } catch {
      status.textContent = 'The browser did not let the page copy the link: select it and copy it.';
    }
  });
  form.addEventListener('input', update);
  form.addEventListener('submit', (event) => event.preventDefault());
  update();
  return make('section', { class: 'make-set', 'aria-labelledby': 'make-set-title' }, [
    make('h2', { id: 'make-set-title' }, ['Make a set for a class']),
    make('p', {}, ['Choose the questions, then share the link, print a worksheet and its key, or ' +
      'save the set for the course\'s quiz or for grading students\' own programs.']),
    form,
    make('p', { class: 'link-line' }, ['The link: ', link, ' ', copy]),
    preview,
    ...groups,
    status,
  ]);
}

// Marks each field whose value the settings set aside, with the problem beside it in the form's
// words; clears the others. Gives whether any is marked.
function markFields(/** @type {HTMLFormElement} */ form, /** @type {import('./settings.js').Problem[]} */ problems) {
  /** @type {Map<string, string>} */
  const wrong = new Map();
  for (const { setting, form: words } of problems) {
    const label = setting === 'kinds' ? 'Kinds of question' : FIELDS.find(([n]) => n === setting)?.[1] ?? setting;
    wrong.set(setting, `${label}: ${words}`);
  }
  for (const name of [...FIELDS.map(([n]) => n), 'kinds']) {
    const where = /** @type {HTMLElement} */ (form.querySelector(`#set-${name}-message`));
    where.textContent = wrong.get(name) ?? '';
    const fields = name === 'kinds' ? ['kind-paging', 'kind-segmentation'] : [name];
    for (const field of fields.map((f) => /** @type {HTMLInputElement} */ (form.elements.namedItem(f)))) {
      if (wrong.has(name)) {
        field.setAttribute('aria-invalid', 'true');
      } else {
        field.removeAttribute('aria-invalid');
      }
    }
  }
  return wrong.size > 0;
}
