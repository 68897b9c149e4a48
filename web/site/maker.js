// "Make a set": the teacher's form, in a view of its own, with a field for each setting of a set,
// the link it gives, a button that copies it, the set's first question as it will look, and what
// the set can be turned into: a worksheet and its key to print, the files for the course's quiz,
// and the files that grade students' own programs. A field whose value is not allowed is marked,
// with the reason beside it, and nothing can be saved or printed until it is mended.

import { RUNS, classCasesOf, classroomOf, codeRunnerFilesOf, gradingFilesOf, variationOf, vplAdvice, vplFileOf } from './autograders.js';
import { canvasZipOf } from './canvas.js';
import { gradescopeZipOf } from './gradescope.js';
import { MOST_FILE, giftFilesOf, moodleXmlFilesOf, studentSetsOf } from './files.js';
import { PARTS, sentenceOf, setOf } from './questions.js';
import { KINDS, LANGUAGES, USUAL, fieldOf, fileNameOf, queryOf, readSettings, stemOf, titleOf, variationsOf } from './settings.js';
import { make, tableElement } from './show.js';

/** @typedef {import('./settings.js').Settings} Settings */

// The form's fields, in groups, each with its legend: a field a setting, named after it. The
// settings that are yes or no are boxes, those of a few values choices, kinds a pair of boxes, and
// the others text fields; each field's label and hint are the settings' own.
/** @type {[string, string[]][]} */
const FIELD_GROUPS = [
  ['The questions', ['title', 'seed', 'count', 'kinds', 'paging', 'segmentation', 'pagesize', 'pages', 'frames', 'segments',
    'faults', 'cover']],
  ['The class', ['students', 'variations', 'mode']],
  ['The grading of students\' own programs', ['visible', 'hidden', 'robust', 'language', 'build', 'run']],
];
const BOXES = ['cover', 'mode', 'robust'];
/** @type {Record<string, [string, string][]>} */
const CHOICES = {
  hidden: [['name', 'its name alone'], ['output', 'its name and what the program wrote']],
  language: Object.entries(LANGUAGES),
};
const FIELDS = FIELD_GROUPS.flatMap(([, names]) => names);
const TEXT_FIELDS = FIELDS.filter((name) => name !== 'kinds' && !BOXES.includes(name) && !(name in CHOICES));
// The fields that take whole numbers alone, and those that take a command.
const NUMERIC = ['seed', 'count', 'paging', 'segmentation', 'frames', 'faults', 'students', 'variations', 'visible'];
const COMMANDS = ['build', 'run'];
// An empty build or run command stands for the language's own (autograders.js): in GitHub
// Classroom, C and C++ take the default build, the grader's own script, which the build of the
// site writes as the module below; it is loaded when an autograder that builds with it is saved.
// Gradescope takes the default build for every language.
const BUILD_MODULE = './build.js';
// What each group of buttons is for, and what each button saves, with the tool that takes it.
/** @type {[string, [string, string, string][]][]} */
const GROUPS = [
  ['On paper', [['worksheet', 'Print worksheet', 'a sheet for each student, to answer by hand'],
    ['key', 'Print key', 'the answers of each student\'s sheet, with the working'],
    ['answers', 'Print answers', 'the answer tables of the whole class, packed, for marking']]],
  ['In the course\'s quiz', [['xml', 'Moodle XML', 'Moodle\'s question bank imports it: a cloze question a question'],
    ['gift', 'GIFT', 'Moodle\'s question bank imports it: a question a part'],
    ['canvas', 'Canvas quiz', 'Canvas imports it as a QTI .zip file: a quiz with a group for each question']]],
  ['Grading students\' own programs', [['vpl', 'VPL test cases', 'Moodle\'s Virtual Programming Lab runs each case'],
    ['coderunner', 'CodeRunner', 'a Moodle question that runs the cases on the student\'s code'],
    ['classroom', 'GitHub Classroom', 'a workflow that builds and tests each student\'s repository'],
    ['gradescope', 'Gradescope', 'the autograder zip that Gradescope builds and runs'],
    ['grading', 'Questions and key', 'one input and its key, for addrtrans-grade or a script of your own']]],
];

// ---- The form's fields ----

// The place for what is wrong with a field's value.
const messagePlace = (/** @type {string} */ name) => make('span', { class: 'field-message', id: `set-${name}-message` });

// A text field for a setting, with its hint below it and a place for what is wrong with it.
function textField(/** @type {string} */ name, /** @type {string} */ value) {
  const id = `set-${name}`;
  const [label, hint] = fieldOf(name);
  return make('div', { class: COMMANDS.includes(name) ? 'part command' : 'part' }, [
    make('label', { for: id }, [label]),
    make('input', { id, name, type: 'text', inputmode: NUMERIC.includes(name) ? 'numeric' : 'text', autocomplete: 'off',
      spellcheck: 'false', autocapitalize: 'off', value, 'aria-describedby': `${id}-hint ${id}-message` }),
    make('span', { class: 'hint', id: `${id}-hint` }, [hint]),
    messagePlace(name),
  ]);
}

function checkBox(/** @type {string} */ name, /** @type {string} */ label, /** @type {boolean} */ checked,
  /** @type {string} */ message = name) {
  const id = `set-${name}`;
  const box = make('input', { type: 'checkbox', id, name, 'aria-describedby': `set-${message}-message` });
  /** @type {HTMLInputElement} */ (box).checked = checked;
  return make('div', { class: 'check' }, [box, make('label', { for: id }, [label])]);
}

// A choice of a few values for a setting.
function choiceField(/** @type {string} */ name, /** @type {string} */ value) {
  const element = /** @type {HTMLSelectElement} */ (make('select', { id: `set-${name}`, name,
    'aria-describedby': `set-${name}-message` }, CHOICES[name].map(([v, label]) => make('option', { value: v }, [label]))));
  element.value = value;
  return make('div', { class: 'part' }, [make('label', { for: `set-${name}` }, [fieldOf(name)[0]]), element, messagePlace(name)]);
}

// The field of a setting, filled in from the settings, as their link gives them.
function fieldFor(/** @type {string} */ name, /** @type {Settings} */ current, /** @type {URLSearchParams} */ text) {
  if (name === 'kinds') {
    return make('fieldset', { class: 'choice' }, [make('legend', {}, [fieldOf('kinds')[0]]),
      ...KINDS.map((kind) => checkBox(`kind-${kind}`, kind[0].toUpperCase() + kind.slice(1), current.kinds.includes(kind), 'kinds')),
      messagePlace('kinds')]);
  }
  if (BOXES.includes(name)) {
    const checked = name === 'mode' ? current.mode === 'test' : name === 'cover' ? current.cover ?? true : current.robust;
    return make('div', {}, [checkBox(name, fieldOf(name)[0], checked), messagePlace(name)]);
  }
  if (name in CHOICES) {
    return choiceField(name, /** @type {any} */ (current)[name] ?? CHOICES[name][0][0]);
  }
  return textField(name, text.get(name) ?? '');
}

// The form, its fields filled in from the settings of the set shown.
function formOf(/** @type {Settings} */ current) {
  const text = new URLSearchParams(queryOf(current, null));
  return /** @type {HTMLFormElement} */ (make('form', { class: 'maker', novalidate: '' }, FIELD_GROUPS.map(([legend, names]) =>
    make('fieldset', { class: names.includes('build') ? 'group graders' : 'group' },
      [make('legend', {}, [legend]), ...names.map((name) => fieldFor(name, current, text))]))));
}

// The query that the form's fields make, as a link would give it.
function queryOfForm(/** @type {HTMLFormElement} */ form) {
  const query = new URLSearchParams();
  const field = (/** @type {string} */ name) => /** @type {HTMLInputElement} */ (form.elements.namedItem(name));
  for (const name of TEXT_FIELDS) {
    if (field(name).value.trim() !== '') {
      query.set(name, field(name).value);
    }
  }
  // Counts of each kind stand for the kinds; without them, the boxes say which.
  if (!query.has('paging') && !query.has('segmentation')) {
    query.set('kinds', KINDS.filter((kind) => field(`kind-${kind}`).checked).join(','));
  }
  // Each box that differs from a link without it: cover is on unless unchecked.
  for (const [name, value, when] of /** @type {[string, string, boolean][]} */ ([['cover', '0', false], ['mode', 'test', true],
    ['robust', '1', true]])) {
    if (field(name).checked === when) {
      query.set(name, value);
    }
  }
  // Each choice as it stands; the link leaves out those that are as a link without them has them.
  for (const name of Object.keys(CHOICES)) {
    query.set(name, field(name).value);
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

// A number of things, its digits grouped by thousands.
const counted = (/** @type {number} */ count, /** @type {string} */ one, /** @type {string} */ many = `${one}s`) =>
  `${count.toLocaleString('en-US')} ${count === 1 ? one : many}`;

// How many of each student's things a file of a class holds, where it holds a class's.
const eachOf = (/** @type {number} */ each, /** @type {number} */ students) =>
  (students > 1 ? `, ${each.toLocaleString('en-US')} for each of ${students.toLocaleString('en-US')} students` : '');

// Saves the set's files for the quiz, or as one input and its key, and says what was saved: what
// each file holds, counted in it.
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
  const questions = sets.reduce((n, set) => n + set.questions.length, 0);
  if (action === 'canvas') {
    const name = fileNameOf(settings, 'canvas');
    await download(name, await canvasZipOf(settings, sets), 'application/zip');
    return `Saved ${name}, ${counted(sets[0].questions.length, 'question')}${sets.length > 1
      ? `, each a group that draws one of the class's ${sets.length}` : ''}`;
  }
  const [files, type] = action === 'xml' ? [moodleXmlFilesOf(settings, sets), 'application/xml']
    : [giftFilesOf(settings, sets), 'text/plain;charset=utf-8'];
  for (const file of files) {
    await download(file.name, file.text, type);
  }
  if (action === 'xml') {
    return `Saved ${partsSaved(files)}, ${counted(questions, 'cloze question')}${eachOf(sets[0].questions.length, sets.length)}`;
  }
  // GIFT has a question a part: the choice, then each number.
  const parts = sets.reduce((n, set) => n + set.questions.reduce((m, q) => m + 1 + PARTS[q.kind].length, 0), 0);
  return `Saved ${partsSaved(files)}, ${counted(parts, 'question')}, a part each of ${counted(questions, 'question')}` +
    eachOf(sets[0].questions.length, sets.length);
}

// The files saved, as the form says it: the one file, or its parts and the order they import in.
function partsSaved(/** @type {{name: string}[]} */ files) {
  return files.length === 1 ? files[0].name : `${files.length} parts, ${files[0].name} to ${files.at(-1)?.name}, ` +
    `each a whole file of at most ${MOST_FILE / 1048576} MB: import them one after another`;
}

const casesCounted = (/** @type {number} */ count) => counted(count, 'case');

// Saves the file of one autograder and says what it holds. GitHub Classroom and Gradescope run one
// autograder for every student, so theirs hold the first student's set.
async function saveForAutograder(/** @type {string} */ action, /** @type {Settings} */ settings,
  /** @type {import('./autograders.js').Case[]} */ cases, /** @type {{language: import('./autograders.js').Language, build: string, byDefault: boolean, command: string}} */ how) {
  const first = cases.filter((c) => c.variation === cases[0].variation);
  const firstOnly = (/** @type {string} */ tool) =>
    (first.length < cases.length ? ` ${tool} runs one for every student, so it holds the first student's set.` : '');
  if (action === 'vpl') {
    await download(fileNameOf(settings, 'vpl'), vplFileOf(cases));
    const variations = variationsOf(settings).map(variationOf);
    return `Saved vpl_evaluate.cases, ${variations.length > 1 ? `${counted(variations.length, 'variation')} of ${casesCounted(first.length)}: ` +
      `in VPL, add a variation for each of ${variations.join(', ')}, and VPL gives each student one of them`
      : casesCounted(cases.length)}.${vplAdvice(first.length)}`;
  }
  if (action === 'gradescope') {
    const name = fileNameOf(settings, 'gradescope');
    await download(name, await gradescopeZipOf(first, { build: how.build, language: how.language, byDefault: how.byDefault }), 'application/zip');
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
  return `Saved ${partsSaved(files)}, ${variations > 1 ? `${counted(variations, 'question')} of ${casesCounted(kept)}, a variation each`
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
    status.textContent = await act(runner, read().settings, action)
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
  /** @type {string} */ action) {
  if (action === 'worksheet' || action === 'key' || action === 'answers') {
    return openToPrint(settings, action);
  }
  const counted = settings.count === null ? ` (a set without a number of questions gives its first ${USUAL.questions})` : '';
  try {
    if (['vpl', 'classroom', 'coderunner', 'gradescope'].includes(action)) {
      const language = settings.language ?? 'c';
      const own = action === 'classroom' ? RUNS[language].build : null;
      const build = settings.build ?? (own ?? (['classroom', 'gradescope'].includes(action)
        ? /** @type {{DEFAULT_BUILD: string}} */ (await import(BUILD_MODULE)).DEFAULT_BUILD : ''));
      const how = { language, build, byDefault: settings.build == null, command: settings.run ?? RUNS[language].command };
      return await saveForAutograder(action, settings, await classCasesOf(runner, settings), how) + counted;
    }
    return `${await saveSet(runner, settings, action)}${counted}.`;
  } catch (e) {
    return `The set could not be written: ${e instanceof Error ? e.message : e}.`;
  }
}

// Marks each field whose value the settings set aside, with the problem beside it in the form's
// words, a problem of two settings beside each; clears the others. Gives whether any is marked.
function markFields(/** @type {HTMLFormElement} */ form, /** @type {import('./settings.js').Problem[]} */ problems) {
  /** @type {Map<string, string>} */
  const wrong = new Map();
  for (const { settings, form: words } of problems) {
    for (const name of settings.filter((n) => FIELDS.includes(n))) {
      wrong.set(name, `${fieldOf(name)[0]}: ${words}`);
    }
  }
  for (const name of FIELDS) {
    const where = /** @type {HTMLElement} */ (form.querySelector(`#set-${name}-message`));
    where.textContent = wrong.get(name) ?? '';
    const fields = name === 'kinds' ? KINDS.map((kind) => `kind-${kind}`) : [name];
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
