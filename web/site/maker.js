// "Make a set": the teacher's form, in a view of its own, with a field for each setting of a set,
// the link it gives, a button that copies it, the set's first question as it will look, and what
// the set can be turned into: a worksheet and its key to print, the files for the course's quiz,
// and the files that grade students' own programs. A field whose value is not allowed is marked,
// with the reason beside it, and nothing can be saved or printed until it is mended.

import { classCasesOf, classroomOf, codeRunnerFilesOf, gradingFilesOf, variationOf, vplAdvice, vplFileOf } from './autograders.js';
import { gradescopeZipOf } from './gradescope.js';
import { giftFilesOf, moodleXmlFilesOf, studentSetsOf } from './files.js';
import { sentenceOf, setOf } from './questions.js';
import { USUAL, fieldOf, fileNameOf, queryOf, readSettings, stemOf, titleOf, variationsOf } from './settings.js';
import { make, tableElement } from './show.js';

/** @typedef {import('./settings.js').Settings} Settings */

// The fields: the setting each sets, its label, and a hint of what it takes.
const FIELDS = ['title', 'seed', 'count', 'paging', 'segmentation', 'pagesize', 'pages', 'frames', 'segments', 'faults',
  'students', 'variations', 'visible'].map((name) => [name, ...fieldOf(name)]);
// How a student's program is run in GitHub Classroom, with what an empty field stands for. An
// empty build command stands for the default build, the grader's own script, which the build of
// the site writes as the module below; it is loaded when an autograder that builds is saved.
const COMMAND = './addrtrans';
const BUILD_MODULE = './build.js';
const DEFAULT_BUILD_HINT = 'the default build: every C and C++ source, as addrtrans-grade builds them';
// The fields that take whole numbers alone.
const NUMERIC = ['seed', 'count', 'paging', 'segmentation', 'frames', 'faults', 'students', 'variations', 'visible'];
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

// ---- The form's fields ----

// A field for a setting, with its hint and a place for what is wrong with it.
function textField(/** @type {string[]} */ [name, label, hint], /** @type {string} */ value) {
  const id = `set-${name}`;
  return make('div', { class: 'part' }, [
    make('label', { for: id }, [label]),
    make('input', { id, name, type: 'text', inputmode: NUMERIC.includes(name) ? 'numeric' : 'text',
      autocomplete: 'off', spellcheck: 'false', value, 'aria-describedby': `${id}-hint ${id}-message` }),
    make('span', { class: 'hint', id: `${id}-hint` }, [hint]),
    make('span', { class: 'field-message', id: `${id}-message` }),
  ]);
}

function checkBox(/** @type {string} */ name, /** @type {string} */ label, /** @type {boolean} */ checked) {
  const id = `set-${name}`;
  const box = make('input', { type: 'checkbox', id, name, ...(name.startsWith('kind-')
    ? { 'aria-describedby': 'set-kinds-message' } : {}) });
  /** @type {HTMLInputElement} */ (box).checked = checked;
  return make('div', { class: 'check' }, [box, make('label', { for: id }, [label])]);
}

// A field for a command, with what an empty one stands for.
function commandField(/** @type {string} */ name, /** @type {string} */ label, /** @type {string} */ hint) {
  return make('div', { class: 'part' }, [
    make('label', { for: `set-${name}` }, [label]),
    make('input', { id: `set-${name}`, name, type: 'text', autocomplete: 'off', spellcheck: 'false',
      autocapitalize: 'off', placeholder: hint, 'aria-describedby': `set-${name}-hint` }),
    make('span', { class: 'hint', id: `set-${name}-hint` }, [`empty: ${hint}`])]);
}

function select(/** @type {string} */ name, /** @type {[string, string][]} */ options, /** @type {string} */ value) {
  const element = /** @type {HTMLSelectElement} */ (make('select', { id: `set-${name}`, name },
    options.map(([v, label]) => make('option', { value: v }, [label]))));
  element.value = value;
  return element;
}

// What the autograders need: the language (CodeRunner's), the commands, and what a hidden case
// shows.
function gradersPart(/** @type {Settings} */ current) {
  const language = select('language', [['c', 'C'], ['cpp', 'C++']], 'c');
  const build = commandField('build', 'Build command (GitHub Classroom, Gradescope)', DEFAULT_BUILD_HINT);
  const hidden = select('hidden', [['name', 'its name alone'], ['output', 'its name and what the program wrote']], current.hidden);
  return make('fieldset', { class: 'graders' }, [make('legend', {}, ["Students' own programs, in an autograder"]),
    make('div', { class: 'part' }, [make('label', { for: 'set-language' }, ['Language']), language]),
    build, commandField('command', 'Run command (GitHub Classroom)', COMMAND),
    make('div', { class: 'part' }, [make('label', { for: 'set-hidden' }, ['A hidden case that fails shows']), hidden])]);
}

// The form, its fields filled in from the settings of the set shown.
function formOf(/** @type {Settings} */ current) {
  const text = new URLSearchParams(queryOf(current, null));
  const kinds = make('fieldset', { class: 'choice' }, [
    make('legend', {}, ['Kinds of question']),
    checkBox('kind-paging', 'Paging', current.kinds.includes('paging')),
    checkBox('kind-segmentation', 'Segmentation', current.kinds.includes('segmentation')),
    make('span', { class: 'field-message', id: 'set-kinds-message' })]);
  return /** @type {HTMLFormElement} */ (make('form', { class: 'maker', novalidate: '' }, [
    ...FIELDS.map((f) => textField(f, text.get(f[0]) ?? '')), kinds,
    checkBox('test', 'A test: the answers are checked when the whole set is handed in', current.mode === 'test'),
    checkBox('cover', 'Every outcome of each kind at least once', current.cover ?? true),
    checkBox('robust', 'Grading files with sessions a program must survive', current.robust),
    gradersPart(current),
  ]));
}

// The query that the form's fields make, as a link would give it.
function queryOfForm(/** @type {HTMLFormElement} */ form) {
  const query = new URLSearchParams();
  const field = (/** @type {string} */ name) => /** @type {HTMLInputElement} */ (form.elements.namedItem(name));
  for (const [name] of FIELDS) {
    if (field(name).value.trim() !== '') {
      query.set(name, field(name).value.trim());
    }
  }
  // Counts of each kind stand for the kinds; without them, the boxes say which.
  if (!query.has('paging') && !query.has('segmentation')) {
    query.set('kinds', ['kind-paging', 'kind-segmentation'].filter((k) => field(k).checked).map((k) => k.slice(5)).join(','));
  }
  // Each box that differs from a link without it: cover is on unless unchecked.
  for (const [box, name, value, when] of [['cover', 'cover', '0', false], ['test', 'mode', 'test', true],
    ['robust', 'robust', '1', true]]) {
    if (field(/** @type {string} */ (box)).checked === when) {
      query.set(/** @type {string} */ (name), /** @type {string} */ (value));
    }
  }
  if (query.has('visible')) {
    query.set('hidden', field('hidden').value);
  }
  return query;
}

// ---- What the set is turned into ----

// The buttons, a group for each use, each calling act with its action.
function actionGroups(/** @type {(action: string) => void} */ act) {
  /** @type {HTMLButtonElement[]} */
  const buttons = [];
  const groups = GROUPS.map(([legend, members], g) => make('fieldset', { class: 'actions' }, [make('legend', {}, [legend]),
    make('ul', {}, members.map(([action, label, what]) => {
      const button = /** @type {HTMLButtonElement} */ (make('button', { type: 'button', 'data-action': action,
        'aria-describedby': `set-${action}-what` }, [label]));
      button.addEventListener('click', () => act(action));
      buttons.push(button);
      return make('li', { 'data-group': String(g) }, [button, ' ', make('span', { id: `set-${action}-what`, class: 'hint' }, [what])]);
    }))]));
  return { groups, buttons };
}

// Opens a view to print in a new tab, and says where it is.
function openToPrint(/** @type {Settings} */ settings, /** @type {string} */ view) {
  const address = `?${queryOf(settings, /** @type {any} */ (view))}`;
  const [it, is] = view === 'answers' ? ['them', 'are'] : ['it', 'is'];
  return window.open(address, '_blank') ? `The ${view} ${is} open in a new tab: print ${it} from there.`
    : `The ${view} could not be opened in a new tab: open ${new URL(address, location.href).href}`;
}

// The browser's saving of a file, in download.js, which the console loads once its first menu is
// shown: imported here when a file is saved, not with this module, since a module that once
// failed to load, as it may while the network is gone, may stay failed for the life of the page,
// and the form would fail with it. Where it cannot be had, the form says so.
/**
 * @param {string} name
 * @param {BlobPart} text
 * @param {string} [type]
 */
async function download(name, text, type) {
  const saving = await import('./download.js').catch(() => {
    throw new Error('The file could not be saved: the script that saves files could not be fetched. Reload the page to try again.');
  });
  saving.download(name, text, type);
}

// Saves the set's files for the quiz, or as one input and its key, and says what was saved.
async function saveSet(/** @type {import('./report.js').Runner} */ runner, /** @type {Settings} */ settings,
  /** @type {string} */ action) {
  if (action === 'grading') {
    const files = await gradingFilesOf(runner, settings, setOf(settings));
    for (const file of files) {
      await download(file.name, file.text);
    }
    return `Saved ${files.map((f) => f.name + (f.status === undefined ? '' : ` (the program ends with status ${f.status})`)).join(', ')}`;
  }
  const sets = await studentSetsOf(runner, settings);
  const [files, type] = action === 'xml' ? [moodleXmlFilesOf(settings, sets), 'application/xml']
    : [giftFilesOf(settings, sets), 'text/plain;charset=utf-8'];
  for (const file of files) {
    await download(file.name, file.text, type);
  }
  return `Saved ${partsSaved(files)}, ${sets[0].questions.length} questions`;
}

// The files saved, as the form says it: the one file, or its parts and the order they import in.
function partsSaved(/** @type {{name: string}[]} */ files) {
  return files.length === 1 ? files[0].name : `${files.length} parts, ${files[0].name} to ${files.at(-1)?.name}, ` +
    'each a whole file of at most 2 MB: import them one after another';
}

const casesCounted = (/** @type {number} */ count) => `${count} ${count === 1 ? 'case' : 'cases'}`;

// Saves the file of one autograder and says what it holds. GitHub Classroom and Gradescope run one
// autograder for every student, so theirs hold the first student's set.
async function saveForAutograder(/** @type {string} */ action, /** @type {Settings} */ settings,
  /** @type {import('./autograders.js').Case[]} */ cases, /** @type {{language: 'c' | 'cpp', build: string, command: string}} */ how) {
  const first = cases.filter((c) => c.variation === cases[0].variation);
  const firstOnly = (/** @type {string} */ tool) =>
    (first.length < cases.length ? ` ${tool} runs one for every student, so it holds the first student's set.` : '');
  if (action === 'vpl') {
    await download(fileNameOf(settings, 'vpl'), vplFileOf(cases));
    const variations = variationsOf(settings).map(variationOf);
    return `Saved vpl_evaluate.cases, ${variations.length > 1 ? `${variations.length} variations of ${casesCounted(first.length)}: ` +
      `in VPL, add a variation for each of ${variations.join(', ')}, and VPL gives each student one of them`
      : casesCounted(cases.length)}.${vplAdvice(first.length)}`;
  }
  if (action === 'gradescope') {
    const name = fileNameOf(settings, 'gradescope');
    await download(name, await gradescopeZipOf(first, { build: how.build }), 'application/zip');
    return `Saved ${name}, ${casesCounted(first.length)}: upload it as the assignment's autograder.${firstOnly('Gradescope')}`;
  }
  if (action === 'classroom') {
    await download(fileNameOf(settings, 'classroom'), classroomOf(first, { build: how.build, command: how.command }), 'text/yaml;charset=utf-8');
    return `Saved classroom.yml, ${casesCounted(first.length)}: put it in the assignment's repository as ` +
      `.github/workflows/classroom.yml.${firstOnly('GitHub Classroom')}`;
  }
  const files = codeRunnerFilesOf(cases, { language: how.language, title: titleOf(settings), stem: stemOf(settings),
    name: fileNameOf(settings, 'coderunner') });
  for (const file of files) {
    await download(file.name, file.text, 'application/xml');
  }
  const kept = first.filter((c) => c.status === 0).length;
  const variations = variationsOf(settings).length;
  return `Saved ${partsSaved(files)}, ${variations > 1 ? `${variations} questions of ${casesCounted(kept)}, a variation each`
    : casesCounted(kept)}${kept < first.length ? ' (CodeRunner never sees the exit status, so the case that ' +
    'ends with status 1 is left out)' : ''}.`;
}

// ---- The part ----

/**
 * @param {import('./report.js').Runner} runner
 * @param {Settings} current the settings of the set shown, which the form starts from
 */
export function makeSetPart(runner, current) {
  const form = formOf(current);
  const link = /** @type {HTMLAnchorElement} */ (make('a', { class: 'set-link' }));
  const copy = /** @type {HTMLButtonElement} */ (make('button', { type: 'button' }, ['Copy the link']));
  const status = make('p', { class: 'maker-status', role: 'status' });
  const preview = make('div', { class: 'preview' });
  const read = () => {
    const settings = readSettings(queryOfForm(form));
    settings.settings.seed ??= current.seed;
    return settings;
  };
  const { groups, buttons } = actionGroups(async (action) => {
    status.textContent = 'The program is answering the set…';
    status.textContent = await act(runner, read().settings, action, form)
      .catch((/** @type {unknown} */ e) => (e instanceof Error ? e.message : String(e)));
  });
  form.addEventListener('input', () => {
    const { settings, problems } = read();
    const wrong = markFields(form, problems);
    for (const button of [...buttons, copy]) {
      button.disabled = wrong;
    }
    status.textContent = wrong ? 'Mend the values marked above to save or print the set.' : '';
    showLink(link, preview, settings);
  });
  form.addEventListener('submit', (event) => event.preventDefault());
  copy.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(link.href);
      status.textContent = 'The link is copied.';
    } catch {
      status.textContent = 'The browser did not let the page copy the link: select it and copy it.';
    }
  });
  form.dispatchEvent(new Event('input'));
  return make('section', { class: 'make-set', 'aria-labelledby': 'make-set-title' }, [
    make('h2', { id: 'make-set-title' }, ['Make a set for a class']),
    make('p', {}, ['Choose the questions, then share the link, print a worksheet and its key, or ' +
      'save the set for the course\'s quiz or for grading students\' own programs.']),
    form, make('p', { class: 'link-line' }, ['The link: ', link, ' ', copy]), preview, ...groups, status,
  ]);
}

// The set's link, and its first question as it will look.
function showLink(/** @type {HTMLAnchorElement} */ link, /** @type {HTMLElement} */ preview, /** @type {Settings} */ settings) {
  const url = new URL(`?${queryOf(settings, null)}`, location.href);
  link.href = url.href;
  link.textContent = url.href;
  const [first] = setOf(settings, 1);
  preview.replaceChildren(make('h3', {}, ['The first question, as it will look']),
    make('p', { class: 'ask' }, [sentenceOf(first)]), tableElement(first));
}

// Does what a button asks, and gives what to say of it.
async function act(/** @type {import('./report.js').Runner} */ runner, /** @type {Settings} */ settings,
  /** @type {string} */ action, /** @type {HTMLFormElement} */ form) {
  if (action === 'worksheet' || action === 'key' || action === 'answers') {
    return openToPrint(settings, action);
  }
  const counted = settings.count === null ? ` (a set without a number of questions gives its first ${USUAL.questions})` : '';
  const value = (/** @type {string} */ name) => /** @type {HTMLInputElement} */ (form.elements.namedItem(name)).value.trim();
  const language = /** @type {'c' | 'cpp'} */ (value('language'));
  try {
    if (['vpl', 'classroom', 'coderunner', 'gradescope'].includes(action)) {
      const build = value('build') || (['classroom', 'gradescope'].includes(action)
        ? /** @type {{DEFAULT_BUILD: string}} */ (await import(BUILD_MODULE)).DEFAULT_BUILD : '');
      const how = { language, build, command: value('command') || COMMAND };
      return await saveForAutograder(action, settings, await classCasesOf(runner, settings), how) + counted;
    }
    return `${await saveSet(runner, settings, action)}${counted}.`;
  } catch (e) {
    return `The set could not be written: ${e instanceof Error ? e.message : e}.`;
  }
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
