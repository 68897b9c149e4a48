// The page as everyone uses it, in the engine ADDRTRANS_ENGINE names: accessibility (axe, the
// accessibility tree, the keyboard alone), phone sizes, loading faults, offline use and long runs.
// Where an engine cannot do a check, the test says which and why, and does the rest.

import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';

import { desktop, phone, siteDir, waitFor } from './browser.mjs';
import { axeViolations, cannot, serveOwn, useBrowser } from './shared.mjs';

const menu = ['', '1. Paging', '2. Segmentation', '3. Exit', 'Enter choice:'];

const shared = useBrowser();

async function open(url = shared.site.url, size = desktop) {
  const page = await shared.browser.newPage(size);
  await page.goto(url);
  return page;
}

const transcriptEndsWith = (page, text) => waitFor(page, (t) => window.addrtrans?.transcript().endsWith(t), [text]);

// Reads the page with read until what it gives is expected, or the time-out passes, and gives what
// it read last, for the test to compare: for what the page does on an event of its own, such as a
// resize, whose handlers run after the test's call has returned.
async function settled(read, expected, timeout = 10000) {
  const deadline = Date.now() + timeout;
  let seen = await read();
  while (!isDeepStrictEqual(seen, expected) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 25));
    seen = await read();
  }
  return seen;
}

// Waits until fn holds on the page for as long as the test may run: the test's time-out aborts
// t.signal, which ends the wait.
async function waitWhileTestRuns(t, page, fn, args = []) {
  while (!await page.evaluate(fn, ...args).catch(() => false)) {
    t.signal.throwIfAborted();
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

async function answer(page, ...lines) {
  for (const line of lines) {
    await page.type(line);
    await page.press('Enter');
  }
}

// The errors the engine logged, but for the failed fetch of a file that a test left out on
// purpose, which the browser reports as it should.
const errorsBut = (page, missing = []) =>
  page.errors.filter((e) => !(e.includes('Failed to load resource') && missing.length > 0) && !missing.some((m) => e.includes(m)));

for (const [name, size] of [['desktop', desktop], ['phone', phone]]) {
  for (const dark of [false, true]) {
    test(`axe finds nothing at load, mid-session and at the end: ${name}, ${dark ? 'dark' : 'light'}`, async (t) => {
      if (dark && cannot(shared, t, 'dark')) {
        return;
      }
      const page = await open(shared.site.url, { ...size, dark });
      await transcriptEndsWith(page, 'Enter choice: ');
      assert.equal(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), dark);
      assert.deepEqual(await axeViolations(page), [], 'at load');
      await answer(page, '1', '4', '3', '5', '2', '7');
      await transcriptEndsWith(page, 'Enter logical address: ');
      assert.deepEqual(await axeViolations(page), [], 'mid-session');
      await answer(page, '9', '3');
      await waitFor(page, () => window.addrtrans.state === 'ended');
      assert.deepEqual(await axeViolations(page), [], 'at the end');
      await page.close();
    });
  }
}

test('the accessibility tree holds the log, its report lines, and the prompt as the input\'s name', async (t) => {
  if (cannot(shared, t, 'accessibility')) {
    return;
  }
  const page = await open();
  await transcriptEndsWith(page, 'Enter choice: ');
  await answer(page, '1', '4', '3', '5', '2', '7', '9');
  await transcriptEndsWith(page, 'Physical Address: 29\n\n1. Paging\n2. Segmentation\n3. Exit\nEnter choice: ');
  // The tree follows the page a moment later: it is read until the report line is in it.
  let nodes = [];
  for (let tries = 0; tries < 40; tries++) {
    nodes = [];
    const walk = (node, inLog) => {
      nodes.push({ ...node, inLog });
      for (const child of node.children ?? []) {
        walk(child, inLog || node.role === 'log');
      }
    };
    walk(await page.accessibilityTree(), false);
    if (nodes.some((n) => n.inLog && /Physical Address: 29/.test(n.name ?? ''))) {
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.ok(nodes.some((n) => n.role === 'log'), 'a node of role log');
  assert.ok(nodes.some((n) => n.inLog && /Physical Address: 29/.test(n.name ?? '')), 'the report line, inside the log');
  assert.ok(nodes.some((n) => n.role === 'textbox' && n.name === 'Enter choice:'), 'the input, named after the prompt');
  await page.close();
});

test('the keyboard alone: Tab reaches every control, a session and a restart need no mouse', async () => {
  const page = await open();
  await transcriptEndsWith(page, 'Enter choice: ');
  const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
  assert.equal(await focused(), 'input');
  const order = [];
  for (let i = 0; i < 4; i++) {
    await page.press('Tab');
    order.push(await focused());
  }
  assert.deepEqual(order, ['interrupt', 'eof', 'save', 'SUMMARY']);
  for (let i = 0; i < 4; i++) {
    await page.press('Tab', { shift: true });
  }
  assert.equal(await focused(), 'input');
  await answer(page, '2', '1', '10', '5', '0', '4', '3');
  await waitFor(page, () => window.addrtrans.state === 'ended');
  assert.equal(await focused(), 'restart', 'the focus on "Start again" at the end');
  await page.press('Enter');
  await transcriptEndsWith(page, 'Enter choice: ');
  assert.equal(await focused(), 'input', 'the focus back on the input after a restart');
  assert.deepEqual(await page.evaluate(() => window.addrtrans.lines()), menu);
  await answer(page, '3');
  await waitFor(page, () => window.addrtrans.state === 'ended');
  assert.equal(await page.evaluate(() => window.addrtrans.status), 0);
  await page.close();
});

for (const width of [390, 320]) {
  test(`a phone ${width} px wide: nothing scrolls sideways, the longest line wraps inside, the input is in view`, async (t) => {
    cannot(shared, t, 'touch');
    const page = await open(shared.site.url, { ...phone, width });
    await transcriptEndsWith(page, 'Enter choice: ');
    const longest = 'Segmentation Fault! Offset 2147483647 exceeds limit -2147483648.';
    await answer(page, '2', '1', '0', '-2147483648', '0', '2147483647');
    await transcriptEndsWith(page, `${longest}\n\n1. Paging\n2. Segmentation\n3. Exit\nEnter choice: `);
    const seen = await page.evaluate((line) => {
      window.addrtrans.lines();
      const walker = document.createTreeWalker(document.getElementById('log'), NodeFilter.SHOW_TEXT);
      let right = Infinity;
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.textContent.indexOf(line);
        if (at >= 0) {
          const range = document.createRange();
          range.setStart(node, at + line.length - 1);
          range.setEnd(node, at + line.length);
          right = range.getBoundingClientRect().right;
        }
      }
      const input = document.getElementById('input').getBoundingClientRect();
      return {
        scrollWidth: document.documentElement.scrollWidth,
        width: document.documentElement.clientWidth,
        right,
        inputInView: input.top >= 0 && input.bottom <= window.innerHeight && input.right <= document.documentElement.clientWidth,
        screenBox: document.getElementById('screen').getBoundingClientRect().right,
      };
    }, longest);
    // MiniBrowser's window is no narrower than its toolbar: the checks hold at the width it has.
    const limit = Math.max(width, seen.width);
    assert.ok(seen.scrollWidth <= limit, `the page is ${seen.scrollWidth} px wide at ${limit} px`);
    assert.ok(seen.right <= seen.screenBox, `the longest line ends at ${seen.right} px, the console at ${seen.screenBox}`);
    assert.ok(seen.inputInView, 'the input in view');
    await page.close();
  });
}

test('opened from a file: says that it must be served, and how', async () => {
  const page = await open(`file://${path.join(siteDir, 'index.html')}`);
  const text = await waitFor(page, () => /served/.test(document.getElementById('status').textContent) &&
    document.getElementById('status').textContent);
  assert.match(text, /must be served by a web server.*python3 -m http\.server -b 127\.0\.0\.1/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A module whose start traps at once: (module (memory (export "memory") 1)
// (func (export "_start") unreachable)).
const trapping = Buffer.from('0061736d010000000104016000000302010005030100010713020' +
  '66d656d6f727902000' + '65f737461727400000a05010300000b', 'hex');

const faults = [
  { name: 'the module missing', options: { missing: ['addrtrans.wasm'] },
    status: /^The program could not be loaded: addrtrans\.wasm: HTTP 404 Not Found\. Reload the page to try again\.$/ },
  { name: "a script missing", options: { missing: ['app.js'] },
    status: /^The page could not be loaded: one of its scripts could not be fetched\./ },
  { name: 'the module served with the wrong content type', options: { types: { 'addrtrans.wasm': 'text/plain' } },
    status: /^addrtrans is running\.$/ },
  { name: 'a fault inside the module', options: { files: { 'addrtrans.wasm': trapping } },
    status: /^addrtrans stopped on a fault inside the program: .*[Uu]nreachable.*\.$/, restart: true },
];

for (const fault of faults) {
  test(`loading faults: ${fault.name}`, async (t) => {
    const faulty = await serveOwn(t, siteDir, fault.options);
    const page = await open(faulty.url);
    const status = () => document.getElementById('status').textContent;
    await waitFor(page, (s) => new RegExp(s).test(document.getElementById('status').textContent), [fault.status.source]);
    if (fault.restart) {
      await waitFor(page, () => document.activeElement?.id === 'restart');
      await page.press('Enter');
      await waitFor(page, () => window.addrtrans.state === 'ended' && /fault/.test(document.getElementById('status').textContent));
    }
    if (!cannot(shared, t, 'console')) {
      assert.deepEqual(errorsBut(page, fault.options.missing), [], await page.evaluate(status));
    }
    await page.close();
  });
}

test('offline: after one visit the page runs with the server gone', async (t) => {
  const own = await serveOwn(t);
  const page = await open(own.url);
  await transcriptEndsWith(page, 'Enter choice: ');
  await waitFor(page, () => navigator.serviceWorker.controller !== null, [], 20000);
  await own.close();
  await page.reload();
  await transcriptEndsWith(page, 'Enter choice: ');
  await answer(page, '1', '4', '1', '6', '3', '3');
  await waitFor(page, () => window.addrtrans.state === 'ended');
  const lines = await page.evaluate(() => window.addrtrans.lines());
  assert.deepEqual(lines.slice(-11), ['Enter logical address: 3', '', 'Page Number : 0', 'Offset      : 3',
    'Frame Number: 6', 'Physical Address: 27', '', '1. Paging', '2. Segmentation', '3. Exit', 'Enter choice: 3']);
  assert.equal(await page.evaluate(() => window.addrtrans.status), 0);
  await page.close();
});

test('offline: the worker keeps each file once, whatever the query of the links that loaded it', async (t) => {
  const own = await serveOwn(t);
  const page = await open(own.url);
  await transcriptEndsWith(page, 'Enter choice: ');
  await waitFor(page, () => navigator.serviceWorker.controller !== null, [], 20000);
  // The page's copy is dropped before the visits, so that the test waits below for a copy that the
  // worker keeps of a page with a query, under whatever key it keeps it.
  const pageFile = new URL(own.url).href;
  await page.evaluate(async (file) => { await (await caches.open('addrtrans')).delete(file); }, pageFile);
  for (const seed of [1, 2, 3, 4]) {
    await page.goto(`${own.url}?seed=${seed}&count=3`);
    await waitFor(page, () => window.addrtrans?.practice?.number === 1);
  }
  await waitFor(page, async (file) => (await (await caches.open('addrtrans')).keys()).some((request) => {
    const url = new URL(request.url);
    url.search = '';
    return url.href === file;
  }), [pageFile]);
  const kept = await page.evaluate(async () => (await (await caches.open('addrtrans')).keys()).map((r) => r.url));
  assert.deepEqual(kept.filter((url) => new URL(url).search !== ''), [], 'no copy under a query');
  assert.equal(new Set(kept).size, kept.length, 'each file once');
  await page.close();
});

test('long runs: Ctrl-C stops a pasted 1 MB session at once, and a restart shows only the new menu', async () => {
  const page = await open();
  await transcriptEndsWith(page, 'Enter choice: ');
  const question = '1\n4\n1\n6\n3\n';
  await page.paste(question.repeat(Math.ceil(1e6 / question.length)));
  await waitFor(page, () => window.addrtrans.transcript().includes('Physical Address: 27'));
  await page.press('c', { ctrl: true });
  await waitFor(page, () => window.addrtrans.state === 'ended');
  const answered = await page.evaluate(() => window.addrtrans.transcript().split('Physical Address').length - 1);
  assert.equal(await page.evaluate(() => window.addrtrans.status), 130);
  assert.ok(answered < 1e5, `stopped before the end of the paste (${answered} answers kept)`);
  await page.click('#restart');
  await transcriptEndsWith(page, 'Enter choice: ');
  assert.deepEqual(await page.evaluate(() => window.addrtrans.lines()), menu);
  await page.close();
});

test('long runs: a 100,000-line paste keeps the newest 10,000 lines and ends with the program\'s own', async () => {
  const page = await open();
  await transcriptEndsWith(page, 'Enter choice: ');
  await page.paste('7\n'.repeat(99999) + '3\n');
  await waitFor(page, () => window.addrtrans.state === 'ended', [], 60000);
  const lines = await page.evaluate(() => window.addrtrans.lines());
  assert.ok(lines.length <= 10001, `${lines.length} lines kept, with the prompt`);
  assert.deepEqual(lines.slice(-6), ['Enter choice: Invalid choice', '', '1. Paging', '2. Segmentation', '3. Exit',
    'Enter choice:']);
  assert.equal(await page.evaluate(() => window.addrtrans.status), 0);
  await page.close();
});

test('long runs: a pasted table larger than the module\'s memory ends with "Not enough memory"', async () => {
  const page = await open();
  await transcriptEndsWith(page, 'Enter choice: ');
  // 17 M entries of 4 bytes: more than the 64 MiB the module's memory may grow to.
  await page.evaluate(() => { window.table = '1\n4\n2147483647\n' + `${'7 '.repeat(17000)}\n`.repeat(1000); });
  await page.pasteFrom('table');
  await waitFor(page, () => window.addrtrans.state === 'ended', [], 120000);
  const end = await page.evaluate(() => window.addrtrans.transcript().slice(-200));
  assert.match(end, / -> Frame: Invalid! Not enough memory for the page table\.\n$/);
  assert.equal(await page.evaluate(() => window.addrtrans.status), 1);
  await page.close();
});

// Where the keys, the status line, the input and the newest line stand in the view: each wholly
// inside it, and nothing on top of the input or of the line above it.
const placesInView = (page) => page.evaluate(() => {
  const view = window.visualViewport?.height ?? window.innerHeight;
  const inside = (element) => {
    const box = element.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= view + 0.5 && box.height > 0;
  };
  const input = document.getElementById('input');
  const box = input.getBoundingClientRect();
  const lineAbove = document.elementFromPoint(box.left + 2, box.top - 4);
  return {
    interrupt: inside(document.getElementById('interrupt')),
    eof: inside(document.getElementById('eof')),
    status: inside(document.getElementById('status')),
    input: inside(input),
    inputOnTop: document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === input,
    lineAboveInLog: document.getElementById('log').contains(lineAbove),
  };
});
const allInView = { interrupt: true, eof: true, status: true, input: true, inputOnTop: true, lineAboveInLog: true };

for (const [name, size, short] of [['390x844 phone, its keyboard open', phone, { ...phone, height: 450 }],
  ['320x568 phone', { ...phone, width: 320, height: 568 }, { ...phone, width: 320, height: 568 }]]) {
  test(`typing on a ${name}: the keys, the status line, the input and the newest line are in view`, async (t) => {
    cannot(shared, t, 'touch');
    const page = await open(shared.site.url, size);
    await transcriptEndsWith(page, 'Enter choice: ');
    await answer(page, '1', '4', '3', '5');
    await transcriptEndsWith(page, '  Page 1 -> Frame: ');
    await page.resize(short);
    await waitFor(page, () => (window.visualViewport?.height ?? window.innerHeight) < 600 ||
      window.innerHeight <= 568);
    assert.deepEqual(await settled(() => placesInView(page), allInView), allInView);
    await answer(page, '2');
    await transcriptEndsWith(page, '  Page 2 -> Frame: ');
    assert.deepEqual(await placesInView(page), allInView, 'after the next answer');
    await page.close();
  });
}

test('a resize during a session brings the transcript\'s end and the input back into view', async () => {
  const page = await open();
  await transcriptEndsWith(page, 'Enter choice: ');
  await answer(page, ...'7 7 7 7 7 7 7 7 7 7 7 7 1 4 3 5'.split(' '));
  await transcriptEndsWith(page, '  Page 1 -> Frame: ');
  await page.resize({ width: 700, height: 420 });
  await waitFor(page, () => window.innerHeight <= 420);
  const seen = () => page.evaluate(() => {
    const screen = document.getElementById('screen');
    const box = document.getElementById('input').getBoundingClientRect();
    return { atEnd: screen.scrollTop + screen.clientHeight >= screen.scrollHeight - 2,
      inView: box.top >= 0 && box.bottom <= window.innerHeight };
  });
  assert.deepEqual(await settled(seen, { atEnd: true, inView: true }), { atEnd: true, inView: true });
  await page.close();
});

test('a reader scrolled back stays there while output comes, the status line says so, and the end is followed again from there', async (t) => {
  if (cannot(shared, t, 'paste in place')) {
    return;
  }
  const page = await open();
  await transcriptEndsWith(page, 'Enter choice: ');
  await page.paste('7\n'.repeat(60));
  await transcriptEndsWith(page, 'Invalid choice\n\n1. Paging\n2. Segmentation\n3. Exit\nEnter choice: ');
  const seen = () => page.evaluate(() => {
    const screen = document.getElementById('screen');
    return { top: screen.scrollTop, atEnd: screen.scrollTop + screen.clientHeight >= screen.scrollHeight - 2,
      status: document.getElementById('status').textContent };
  });
  // Once the paste is drawn, with the program waiting and the view at its end, the reader scrolls
  // to the top, and the page has taken the scroll when its event has come.
  await waitFor(page, () => window.addrtrans.idleSince !== null && document.getElementById('screen').scrollTop > 0);
  await page.evaluate(() => new Promise((resolve) => {
    const screen = document.getElementById('screen');
    screen.addEventListener('scroll', resolve, { once: true });
    screen.scrollTop = 0;
  }));
  assert.equal((await seen()).top, 0);
  await page.paste('7\n');
  await waitFor(page, () => /^Scrolled back/.test(document.getElementById('status').textContent));
  assert.deepEqual(await seen(), { top: 0, atEnd: false,
    status: 'Scrolled back: new output is below. Scroll to the end to follow it again.' });
  await page.evaluate(() => {
    const screen = document.getElementById('screen');
    screen.scrollTop = screen.scrollHeight;
  });
  await waitFor(page, () => document.getElementById('status').textContent === 'addrtrans is running.');
  // The answer's output is waited for as long as the test may run: drawn, with the program waiting
  // for the next answer.
  const before = await page.evaluate(() => ({ idle: window.addrtrans.idleSince,
    menus: window.addrtrans.transcript().split('Invalid choice').length }));
  await page.paste('7\n');
  await waitWhileTestRuns(t, page, (was) => window.addrtrans.idleSince !== null &&
    window.addrtrans.idleSince > was.idle &&
    window.addrtrans.transcript().split('Invalid choice').length === was.menus + 1, [before]);
  assert.equal((await seen()).atEnd, true, 'followed again');
  await page.close();
});

test('Ctrl-C while the program still loads stops it before it writes anything', async (t) => {
  const slow = await serveOwn(t, siteDir, { delays: { 'addrtrans.wasm': 1500 } });
  const page = await open(slow.url);
  await waitFor(page, () => document.activeElement?.id === 'input' && window.addrtrans?.state === 'loading');
  await page.press('c', { ctrl: true });
  await waitFor(page, () => window.addrtrans.state === 'ended', [], 20000);
  assert.equal(await page.evaluate(() => window.addrtrans.transcript()), '^C');
  assert.equal(await page.evaluate(() => window.addrtrans.status), 130);
  assert.equal(await page.evaluate(() => document.getElementById('status').textContent),
    'addrtrans was stopped by Ctrl-C (status 130).');
  await page.close();
});
