// The web page, typed into as a person would, against the native program on a pseudo-terminal
// typed into with the same keys: the page's transcript and the native screen's lines must be the
// same, and so must the exit status. Runs in the engine ADDRTRANS_ENGINE names (chromium, firefox
// or webkit). Needs the site (cmake --workflow --preset web) and the native program (cmake
// --workflow --preset default); ADDRTRANS_SITE and ADDRTRANS_NATIVE name other places.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { waitFor } from './browser.mjs';
import { useBrowser } from './shared.mjs';

const here = import.meta.dirname;
const native = process.env.ADDRTRANS_NATIVE ?? path.resolve(here, '../../build/default/addrtrans');

// Each step waits until the transcript ends with its text, shown after what the step before
// typed, then types its keys. In a string of keys "\r" is Enter, "\x7f" Backspace, "\x04"
// Ctrl-D, "\x03" Ctrl-C, "\x15" Ctrl-U and "\x01" Ctrl-A. An object is a paste ({paste}), a
// click on an on-screen button ({button}), or keys that the page takes otherwise than a terminal
// ({page}, such as Ctrl-C over a selection, which copies); key is what the terminal gets instead.
const readme = [
  ['Enter choice: ', '1\r'],
  ['Enter page size: ', '4\r'],
  ['Enter number of pages: ', '3\r'],
  ['  Page 0 -> Frame: ', '5\r'],
  ['  Page 1 -> Frame: ', '2\r'],
  ['  Page 2 -> Frame: ', '7\r'],
  ['Enter logical address: ', '9\r'],
  ['Enter choice: ', '2\r'],
  ['Enter number of segments: ', '2\r'],
  ['  Segment 0 -> Base: ', '300\r'],
  ['  Segment 0 -> Limit: ', '200\r'],
  ['  Segment 1 -> Base: ', '700\r'],
  ['  Segment 1 -> Limit: ', '100\r'],
  ['Enter segment number: ', '1\r'],
  ['Enter offset: ', '50\r'],
  ['Enter choice: ', '3\r'],
];

const cases = [
  { name: "the README's session, paging and segmentation", steps: readme, status: 0 },
  {
    name: 'a bad word is asked again',
    steps: [
      ['Enter choice: ', '1\r'],
      ['Enter page size: ', 'four\r'],
      ['Enter page size: ', '4\r'],
      ['Enter number of pages: ', '0\r'],
      ['Enter logical address: ', '3\r'],
      ['Enter choice: ', '3\r'],
    ],
    status: 0,
  },
  { name: 'a wrong menu choice', steps: [['Enter choice: ', '7\r'], ['Enter choice: ', '3\r']], status: 0 },
  {
    name: 'Backspace erases within the line, and on an empty line does nothing',
    steps: [
      ['Enter choice: ', '12\x7f\x7f\x7f2\r'],
      ['Enter number of segments: ', '\x7f0\r'],
      ['Enter segment number: ', '5\x7f1\r'],
      ['Enter offset: ', '0\r'],
      ['Enter choice: ', '3\r'],
    ],
    status: 0,
  },
  {
    name: 'Ctrl-U erases the whole line',
    steps: [['Enter choice: ', '12\x153\r']],
    status: 0,
  },
  {
    name: 'answers typed ahead on one line',
    steps: [['Enter choice: ', '1 4 1 6 5\r'], ['Enter choice: ', '3\r']],
    status: 0,
  },
  {
    name: 'a paste of a whole session on several lines',
    steps: [['Enter choice: ', { paste: '1\n4\n3\n5\n2\n7\n9\n2\n2\n300\n200\n700\n100\n1\n1200\n3\n' }]],
    status: 0,
  },
  {
    name: 'a paste with CRLF line breaks',
    steps: [['Enter choice: ', { paste: '2\r\n1\r\n10\r\n5\r\n0\r\n4\r\n3\r\n' }]],
    status: 0,
  },
  {
    name: 'a paste that ends in a half line leaves it to be finished',
    steps: [
      // A terminal would echo the half line where the program's next output then goes; on the
      // page it waits in the input, after the next prompt, as typed there.
      ['Enter choice: ', { paste: '1\n4\n1\n6\n1', key: '1\r4\r1\r6\r' }],
      ['Enter logical address: ', { page: '2\r', key: '12\r' }],
      ['Enter choice: ', '3\r'],
    ],
    status: 0,
  },
  {
    name: 'Ctrl-D inside a dialogue, after a half-typed answer',
    steps: [
      ['Enter choice: ', '1\r'],
      ['Enter page size: ', '4\r'],
      ['Enter number of pages: ', '1\x04'],
      ['1', '\x04'],
    ],
    status: 1,
  },
  { name: 'Ctrl-D at the menu', steps: [['Enter choice: ', '\x04']], status: 0 },
  {
    name: 'Ctrl-C ends the program',
    steps: [['Enter choice: ', '1\r'], ['Enter page size: ', '4'], ['', '\x03']],
    status: 130,
  },
  {
    name: 'Ctrl-C over a selection copies, and the line stays',
    steps: [['Enter choice: ', '3'], ['', { page: '\x01\x03' }], ['', '\r']],
    status: 0,
  },
  {
    name: 'the on-screen buttons: End input and Stop',
    steps: [
      ['Enter choice: ', '1\r'],
      ['Enter page size: ', '4'],
      ['', { button: '#eof', key: '\x04' }],
      ['', '\r'],
      ['Enter number of pages: ', '2'],
      ['', { button: '#interrupt', key: '\x03' }],
    ],
    status: 130,
  },
  {
    name: 'a restart after Exit',
    first: [['Enter choice: ', '3\r']],
    steps: [
      ['Enter choice: ', '2\r'],
      ['Enter number of segments: ', '0\r'],
      ['Enter segment number: ', '0\r'],
      ['Enter offset: ', '0\r'],
      ['Enter choice: ', '3\r'],
    ],
    status: 0,
  },
];

// The lines that raw terminal output leaves on a screen as wide as it needs: a carriage return
// goes to the start of the line, a line feed to the next line, a backspace one column back.
function screenLines(raw) {
  const rows = [[]];
  let row = 0;
  let column = 0;
  for (const c of raw) {
    if (c === '\r') {
      column = 0;
    } else if (c === '\n') {
      rows[++row] ??= [];
    } else if (c === '\b') {
      column = Math.max(0, column - 1);
    } else {
      rows[row][column++] = c;
    }
  }
  const lines = rows.map((r) => Array.from(r, (c) => c ?? ' ').join('').trimEnd());
  while (lines.length > 0 && lines[lines.length - 1] === '') {
    lines.pop();
  }
  return lines;
}

// The keys a terminal gets for a step: a paste as typed with each line break a carriage return,
// what only the page takes as nothing.
function terminalKeys(keys) {
  if (typeof keys === 'string') {
    return keys;
  }
  if (keys.key !== undefined) {
    return keys.key;
  }
  return keys.paste?.replace(/\r\n|\n/g, '\r') ?? '';
}

function onNativeTerminal(steps) {
  const keys = steps.map(([text, k]) => [text, terminalKeys(k)]);
  const out = execFileSync('python3', [path.join(here, 'native_screen.py'), native], { input: JSON.stringify(keys) });
  const { screen, status } = JSON.parse(out);
  return { lines: screenLines(screen), status: status === -2 ? 130 : status };  // -2: killed by SIGINT
}

const controls = { '\x04': 'd', '\x03': 'c', '\x15': 'u', '\x01': 'a' };

async function typeKeys(page, keys) {
  let text = '';
  const flush = async () => {
    if (text) {
      await page.type(text);
      text = '';
    }
  };
  for (const key of keys) {
    if (controls[key]) {
      await flush();
      await page.press(controls[key], { ctrl: true });
    } else if (key === '\r' || key === '\x7f') {
      await flush();
      await page.press(key === '\r' ? 'Enter' : 'Backspace');
    } else {
      text += key;
    }
  }
  await flush();
}

async function typeInto(page, steps) {
  let typedAt = 0;  // the text a step waits for comes after what the step before it typed
  for (const [text, keys] of steps) {
    await waitFor(page, (t, at) => {
      const seen = window.addrtrans.transcript();
      return seen.endsWith(t) && seen.length - t.length >= at;
    }, [text, typedAt]);
    typedAt = await page.evaluate(() => window.addrtrans.transcript().length);
    if (typeof keys === 'string') {
      await typeKeys(page, keys);
    } else if (keys.paste !== undefined) {
      await page.paste(keys.paste);
    } else if (keys.button) {
      await page.click(keys.button);
    } else {
      await typeKeys(page, keys.page);
    }
  }
  await waitFor(page, () => window.addrtrans.state === 'ended');
  return page.evaluate(() => ({ lines: window.addrtrans.lines(), status: window.addrtrans.status }));
}

const shared = useBrowser();

for (const c of cases) {
  test(c.name, { timeout: 60000 }, async () => {
    const page = await shared.browser.newPage();
    await page.goto(shared.site.url);
    await waitFor(page, () => document.activeElement?.id === 'input');
    if (c.first) {
      const first = await typeInto(page, c.first);
      assert.equal(first.status, 0);
      await page.click('#restart');
      await waitFor(page, () => window.addrtrans.state === 'running' && document.activeElement?.id === 'input');
    }
    const seen = await typeInto(page, c.steps);
    const expected = onNativeTerminal(c.steps);
    assert.deepEqual(seen.lines, expected.lines);
    assert.equal(expected.status, c.status, 'the native status');
    assert.equal(seen.status, c.status, "the page's status");
    assert.deepEqual(page.errors, [], 'console errors');
    await page.close();
  });
}
