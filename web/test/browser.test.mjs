// The web page in headless Chromium, typed into as a person would, against the native program on
// a pseudo-terminal typed into with the same keys: the lines on the two screens must be the same.
// Needs the site (cmake --workflow --preset web), the native program (cmake --workflow --preset
// default) and Chromium; ADDRTRANS_SITE, ADDRTRANS_NATIVE and CHROMIUM name other places.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, serveSite } from '../browser.mjs';

const here = import.meta.dirname;
const native = process.env.ADDRTRANS_NATIVE ?? path.resolve(here, '../../build/default/addrtrans');

// Each step waits until the screen ends with its text, shown after what the step before typed,
// then types its keys: "\r" is Enter,
// "\x7f" Backspace, "\x04" Ctrl-D, "\x03" Ctrl-C. A paste types its text all at once, as pasted.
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
    name: 'Backspace erases within the line',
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
    name: 'a paste of a whole session on several lines',
    steps: [['Enter choice: ', { paste: '1\n4\n3\n5\n2\n7\n9\n2\n2\n300\n200\n700\n100\n1\n50\n3\n' }]],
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
    steps: [['Enter choice: ', '1\r'], ['Enter page size: ', '4'], ['4', '\x03']],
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

// The lines that raw terminal output leaves on a screen of 80 columns, as wide as the page's: a
// carriage return goes to the start of the line, a line feed to the next line, a backspace one
// column back, and a character after the last column starts the next line.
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
      if (column === 80) {
        rows[++row] ??= [];
        column = 0;
      }
      rows[row][column++] = c;
    }
  }
  const lines = rows.map((r) => Array.from(r, (c) => c ?? ' ').join('').trimEnd());
  while (lines.length > 0 && lines[lines.length - 1] === '') {
    lines.pop();
  }
  return lines;
}

function onNativeTerminal(steps) {
  const keys = steps.map(([text, k]) => [text, typeof k === 'string' ? k : k.paste.replaceAll('\n', '\r')]);
  const out = execFileSync('python3', [path.join(here, 'native_screen.py'), native], { input: JSON.stringify(keys) });
  const { screen, status } = JSON.parse(out);
  return { lines: screenLines(screen), status: status === -2 ? 130 : status };  // -2: killed by SIGINT
}

async function typeInto(page, steps) {
  let typedAt = 0;  // the text a step waits for comes after what the step before it typed
  for (const [text, keys] of steps) {
    await page.waitForFunction(
      (t, at) => {
        const seen = window.addrtrans.transcript();
        return seen.endsWith(t) && seen.length - t.length >= at;
      },
      { timeout: 10000 },
      text,
      typedAt,
    );
    typedAt = await page.evaluate(() => window.addrtrans.transcript().length);
    if (typeof keys !== 'string') {
      await page.evaluate((pasted) => {
        const data = new DataTransfer();
        data.setData('text/plain', pasted);
        const target = document.querySelector('.xterm-helper-textarea');
        target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      }, keys.paste);
      continue;
    }
    for (const key of keys) {
      const control = { '\x04': 'KeyD', '\x03': 'KeyC' }[key];
      if (control) {
        await page.keyboard.down('Control');
        await page.keyboard.press(control);
        await page.keyboard.up('Control');
      } else if (key === '\r' || key === '\x7f') {
        await page.keyboard.press(key === '\r' ? 'Enter' : 'Backspace');
      } else {
        await page.keyboard.type(key);
      }
    }
  }
  await page.waitForFunction(() => window.addrtrans.state === 'ended', { timeout: 10000 });
  return page.evaluate(async () => ({ lines: await window.addrtrans.lines(), status: window.addrtrans.status }));
}

let site;
let browser;
before(async () => {
  site = await serveSite();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  site?.close();
});

for (const c of cases) {
  test(c.name, { timeout: 60000 }, async () => {
    const page = await browser.newPage();
    await page.goto(site.url);
    await page.waitForSelector('.xterm-helper-textarea');
    await page.focus('.xterm-helper-textarea');
    if (c.first) {
      const first = await typeInto(page, c.first);
      assert.equal(first.status, 0);
      await page.click('#restart');
      await page.waitForFunction(() => window.addrtrans.state === 'running');
    }
    const seen = await typeInto(page, c.steps);
    const expected = onNativeTerminal(c.steps);
    assert.deepEqual(seen.lines, expected.lines);
    assert.equal(expected.status, c.status, 'the native status');
    assert.equal(seen.status, c.status, "the page's status");
    await page.close();
  });
}
