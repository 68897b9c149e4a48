// The page's benchmark, each figure side by side with a yardstick in the same run, in headless
// Chromium:
//   - cold navigation to the first menu, against a page that holds only a <pre> and an <input>
//     and writes the same menu (target: within 1.6x, medians of fresh loads taken in turns; the
//     page's markup and style alone are measured beside it);
//   - a pasted session of 10,000 questions, from the paste until the page has drawn everything
//     and waits for input, against writing that session's whole transcript into a <pre> at once
//     (target: within 2x, medians);
//   - what one load transfers, compressed with gzip -9 as a host would, counted at the server
//     once every response has been sent, the service worker's included (target: under 25 kB);
//   - the longest time between two frames, on a phone's 320 px, while the page works through a
//     pasted table of 100,000 entries one a line, whose prompts make one line of 1.9 million
//     characters, through a paste of 8 MB on one line, and through one of 10 million short lines
//     (target: under 200 ms for each);
//   - the longest time between two frames while the key and the worksheet of 500 questions are
//     laid out to print, from the link's load until the sheets are ready (target: under 200 ms);
//   - each file that a set of 200 questions can be saved as, made in the page as its button makes
//     it: the program run on every question or case, then the Moodle XML, the GIFT, the questions
//     and key, and the files of VPL, GitHub Classroom and CodeRunner (target: under a second each).
//
//   node web/bench.mjs [--loads N]    after cmake --workflow --preset test-web, which builds the
//                                     site and installs the packages of the page's tests
//
// It exits with 0 when every target is met, 1 when one is missed (each named on the last lines),
// and 3 when it cannot run, with the step that it needs.

import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

// Ends the benchmark before it starts, naming the step it needs.
function cannotRun(/** @type {string} */ why) {
  console.error(`web/bench.mjs cannot run: ${why}`);
  process.exit(3);
}

// The browser's driver is one of the packages of the page's tests, which the site does not need.
const { launchChromium, serveSite, siteDir } = await import('./test/browser.mjs').catch(() =>
  cannotRun("it needs the packages of the page's tests: run  npm ci  in web/ first (cmake --workflow --preset test-web runs it)"));
if (!fs.existsSync(path.join(siteDir, 'index.html')) || !fs.existsSync(path.join(siteDir, 'addrtrans.wasm'))) {
  cannotRun(`it measures the site built in ${siteDir}, which is not there: run  cmake --workflow --preset web  first`);
}

// The loads of each page to the first menu. A load's time varies with what else the machine does,
// by more than the page's own changes move it; with 25 of each, the medians move less from run to
// run than with 15.
const at = process.argv.indexOf('--loads');
const loads = at > 0 ? Number(process.argv[at + 1]) : 25;
const menu = '\n1. Paging\n2. Segmentation\n3. Exit\nEnter choice: ';

// The yardstick: the least a page can do to show the menu and take an answer. Both it and the
// page take the time once the menu is laid out.
const yardstick = `<!doctype html><html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1"><title>yardstick</title></head>
<body><pre id="out"></pre><input id="in" aria-label="Answer"><script>
document.getElementById('out').textContent = ${JSON.stringify(menu)};
document.getElementById('in').focus();
document.body.offsetHeight;
window.addrtrans = { firstMenuAt: performance.now() };
</script></body></html>`;

// A second measure, not a target: the page's own markup and style with the menu and the input
// written into it by an inline script, and no program, which shows how much of the page's time its markup and
// style take before any script of its own runs.
const index = fs.readFileSync(path.join(siteDir, 'index.html'), 'utf8');
const markup = index.replace(/<script>[\s\S]*?<\/script>/, '').replace('</body>', `<script>
document.getElementById('tail').textContent = ${JSON.stringify(menu)};
document.getElementById('current').append(Object.assign(document.createElement('input'), { id: 'input' }));
document.getElementById('input').focus();
document.body.offsetHeight;
window.addrtrans = { firstMenuAt: performance.now() };
</script></body>`);

let sent = [];
const server = await serveSite(siteDir, {
  files: { 'yardstick.html': Buffer.from(yardstick), 'markup.html': Buffer.from(markup) },
  onResponse: (name, body) => sent.push({ name, body }),
});
const browser = await launchChromium();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function coldLoad(url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.addrtrans?.firstMenuAt != null, { timeout: 10000 });
  const time = await page.evaluate(() => window.addrtrans.firstMenuAt);
  return { context, page, time };
}

// 1. Cold navigation, the page and the yardstick in turns.
const times = { page: [], yardstick: [], markup: [] };
for (let i = 0; i < loads; i++) {
  for (const [name, url] of [['page', server.url], ['yardstick', `${server.url}yardstick.html`], ['markup', `${server.url}markup.html`]]) {
    const { context, time } = await coldLoad(url);
    times[name].push(time);
    await context.close();
  }
}

// 3. What one load transfers: everything the server sent for a fresh load, until the service
// worker has kept the site.
sent = [];
{
  const { context, page } = await coldLoad(server.url);
  await page.waitForFunction(() => navigator.serviceWorker?.controller != null, { timeout: 20000 });
  await page.evaluate(() => navigator.serviceWorker.ready);
  await new Promise((resolve) => setTimeout(resolve, 500));
  await context.close();
}
const transfer = sent.map(({ name, body }) => ({ name, bytes: body.length, gzip: zlib.gzipSync(body, { level: 9 }).length }));

// 2. A pasted session of 10,000 questions, and its transcript written at once.
const question = '1\n4\n3\n5\n2\n7\n9\n2\n2\n300\n200\n700\n100\n1\n50\n';
const session = question.repeat(10000);
const pasted = [];
const written = [];
for (let i = 0; i < 5; i++) {
  const { context, page } = await coldLoad(server.url);
  const result = await page.evaluate(async (text) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const input = document.getElementById('input');
    const data = new DataTransfer();
    data.setData('text/plain', text);
    const start = performance.now();
    input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    while (!(window.addrtrans.idleSince > start)) {
      await frame();
    }
    await frame();
    return { time: performance.now() - start, transcript: window.addrtrans.transcript() };
  }, session);
  pasted.push(result.time);
  await context.close();

  const other = await coldLoad(`${server.url}yardstick.html`);
  written.push(await other.page.evaluate(async (text) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const start = performance.now();
    document.getElementById('out').textContent = text;
    await frame();
    return performance.now() - start;
  }, result.transcript));
  await other.context.close();
}
// 4. The longest gap between frames while a long paste is worked through, at 320 px.
async function longestGap(text) {
  const { context, page } = await coldLoad(server.url);
  await page.setViewport({ width: 320, height: 568 });
  const result = await page.evaluate(async (pasted) => {
    const input = document.getElementById('input');
    const data = new DataTransfer();
    data.setData('text/plain', pasted);
    let longest = 0;
    let last = performance.now();
    let done = false;
    const tick = (t) => {
      longest = Math.max(longest, t - last);
      last = t;
      if (!done) {
        requestAnimationFrame(tick);
      }
    };
    await new Promise((resolve) => requestAnimationFrame(resolve));
    last = performance.now();
    requestAnimationFrame(tick);
    const start = performance.now();
    input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    while (!(window.addrtrans.idleSince > start) && window.addrtrans.state === 'running') {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    done = true;
    return { longest, time: performance.now() - start, kept: window.addrtrans.transcript().length };
  }, text);
  await context.close();
  return result;
}
const table = `1\n4\n100000\n${'7\n'.repeat(100000)}5\n`;
const oneLine = `1 4 ${(8e6 - 10) / 2} ${'7 '.repeat((8e6 - 10) / 2)}5\n`;
// Lines the program passes over as blanks, so that the paste itself is what is measured.
const manyLines = `${' \n'.repeat(1e7)}3\n`;
const gaps = [];
for (const [name, text] of [['a table of 100,000 entries, one a line', table], ['8 MB on one line', oneLine],
  ['10 million short lines, 20 MB', manyLines]]) {
  const runs = [];
  for (let i = 0; i < 3; i++) {
    runs.push(await longestGap(text));
  }
  gaps.push({ name, longest: median(runs.map((r) => r.longest)), time: median(runs.map((r) => r.time)) });
}

// 6. The longest gap between frames while the printable key and worksheet of 500 questions are
// laid out, from the link's load until the sheets are ready.
async function printableGap(query) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.evaluateOnNewDocument(() => {
    const seen = { longest: 0 };
    /** @type {any} */ (window).framesSeen = seen;
    let last = performance.now();
    const tick = (t) => {
      seen.longest = Math.max(seen.longest, t - last);
      last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const start = Date.now();
  await page.goto(`${server.url}?${query}`);
  await page.waitForFunction(() => document.documentElement.dataset.printed === 'ready', { timeout: 120000 });
  const result = { longest: await page.evaluate(() => /** @type {any} */ (window).framesSeen.longest), time: Date.now() - start,
    sheets: await page.evaluate(() => document.querySelectorAll('.sheet').length) };
  await context.close();
  return result;
}
const printables = [];
for (const [name, query] of [['the key', 'seed=2027&count=500&view=key'], ['the worksheet', 'seed=2027&count=500&view=worksheet']]) {
  const runs = [];
  for (let i = 0; i < 3; i++) {
    runs.push(await printableGap(query));
  }
  printables.push({ name, longest: median(runs.map((r) => r.longest)), time: median(runs.map((r) => r.time)), sheets: runs[0].sheets });
}

// 5. A set of 200 questions exported, in the page, with the page's own modules.
const exports = [];
for (let i = 0; i < 5; i++) {
  const { context, page } = await coldLoad(server.url);
  exports.push(await page.evaluate(async () => {
    const files = await import('./files.js');
    const graders = await import('./autograders.js');
    const { setOf } = await import('./questions.js');
    const { runnerOf } = await import('./report.js');
    const { readSettings } = await import('./settings.js');
    const runner = runnerOf((await /** @type {any} */ (window).addrtransModule).module);
    const { settings } = readSettings(new URLSearchParams('seed=2027&count=200&robust=1'));
    // Each file from the settings alone, as its button makes it: the set drawn, the program run.
    const setsOf = async (questions) => [{ seed: 2027, questions, reports: await runner.reports(questions) }];
    const makers = {
      'Moodle XML': async (questions) => files.moodleXmlOf(settings, await setsOf(questions)),
      GIFT: async (questions) => files.giftOf(settings, await setsOf(questions)),
      'questions and key': async (questions) => (await graders.gradingFilesOf(runner, settings, questions)).map((f) => f.text).join(''),
      VPL: async (questions) => graders.vplCasesOf(await graders.casesOf(runner, settings, questions)),
      'GitHub Classroom': async (questions) => graders.classroomOf(await graders.casesOf(runner, settings, questions),
        { build: 'cc -O2 -o addrtrans *.c', command: './addrtrans' }),
      CodeRunner: async (questions) => graders.codeRunnerOf(await graders.casesOf(runner, settings, questions),
        { language: 'c', title: 'bench', stem: 'bench' }),
      Gradescope: async (questions) => await (await import('./gradescope.js')).gradescopeZipOf(
        await graders.casesOf(runner, settings, questions), { build: 'cc -O2 -o addrtrans *.c' }),
    };
    const made = {};
    for (const [name, make] of Object.entries(makers)) {
      const start = performance.now();
      const text = await make(setOf(settings));
      made[name] = { time: performance.now() - start, bytes: text.length };
    }
    return made;
  }));
  await context.close();
}
const exported = Object.keys(exports[0]).map((name) => ({ name, time: median(exports.map((e) => e[name].time)), bytes: exports[0][name].bytes }));

await browser.close();
await server.close();

const ms = (t) => `${t.toFixed(1)} ms`;
const kB = (b) => `${(b / 1000).toFixed(1)} kB`;
console.log(`Chromium, ${loads} cold loads each, in turns`);
const navigation = median(times.page) / median(times.yardstick);
console.log(`  to the first menu: the page ${ms(median(times.page))}, the yardstick ${ms(median(times.yardstick))}` +
  ` (medians): ${navigation.toFixed(2)}x (target 1.6x)`);
console.log(`    the page's markup and style alone, the menu and the input written in by an inline script: ${ms(median(times.markup))},` +
  ` ${(median(times.markup) / median(times.yardstick)).toFixed(2)}x the yardstick`);
const paste = median(pasted) / median(written);
console.log(`  10,000 questions pasted, until drawn and waiting: ${ms(median(pasted))}; the transcript written at` +
  ` once: ${ms(median(written))} (medians of 5): ${paste.toFixed(2)}x (target 2x)`);
const total = transfer.reduce((sum, f) => sum + f.gzip, 0);
console.log(`  one load transfers ${transfer.length} responses, ${kB(transfer.reduce((s, f) => s + f.bytes, 0))},` +
  ` ${kB(total)} with gzip -9 (target under 25 kB):`);
for (const f of transfer) {
  console.log(`    ${f.name.padEnd(22)} ${kB(f.bytes).padStart(9)} ${kB(f.gzip).padStart(9)}`);
}
console.log('  the longest gap between frames at 320 px while a paste is worked through (medians of 3; target under 200 ms):');
for (const g of gaps) {
  console.log(`    ${g.name}: ${ms(g.longest)}, done in ${ms(g.time)}`);
}
const smooth = gaps.every((g) => g.longest < 200);
console.log('  the longest gap between frames while 500 questions are laid out to print (medians of 3; target under 200 ms):');
for (const p of printables) {
  console.log(`    ${p.name}: ${ms(p.longest)}, ${p.sheets} sheets ready in ${ms(p.time)}`);
}
const printSmooth = printables.every((p) => p.longest < 200);
console.log('  each file of a set of 200 questions with robust=1, made as its button makes it (medians of 5; target under 1000 ms each):');
for (const e of exported) {
  console.log(`    ${e.name.padEnd(18)} ${kB(e.bytes).padStart(9)} ${ms(e.time).padStart(10)}`);
}
// Each target, and whether it is met.
const targets = [
  ['the first menu within 1.6x the yardstick', navigation <= 1.6],
  ['a pasted session within 2x the transcript written at once', paste <= 2],
  ['one load under 25 kB with gzip', total < 25000],
  ['every gap between frames during a paste under 200 ms', smooth],
  ['every gap between frames while sheets are laid out under 200 ms', printSmooth],
  ['every file of 200 questions made in under a second', exported.every((e) => e.time < 1000)],
];
const missed = targets.filter(([, met]) => !met).map(([name]) => name);
console.log(missed.length === 0 ? 'all targets met' : missed.map((name) => `missed: ${name}`).join('\n'));
process.exitCode = missed.length === 0 ? 0 : 1;
