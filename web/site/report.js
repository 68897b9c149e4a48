// The program run on a question's session, and what it reported, read from its own lines: every
// answer the practice view checks and every key it writes comes from here, never from a second
// working of the translation in the page.

import { sessionOf } from './questions.js';
import { runProgram } from './wasi.js';

/** @typedef {import('./questions.js').Question} Question */

const encoder = new TextEncoder();

/**
 * @typedef {{output: string, status: number, report: Report}} Ran
 * A whole run: what the program wrote, its exit status, and its report read from what it wrote.
 * @typedef {{
 *   run: (input: string) => Promise<Ran>,
 *   report: (q: Question) => Promise<Report>,
 *   reports: (questions: Question[]) => Promise<Report[]>,
 * }} Runner
 */

/**
 * The one way the page asks the program anything: it runs a whole input and gives the whole run,
 * output, status and report, and runs a question's session and gives the program's report of it.
 * @param {WebAssembly.Module} module
 * @returns {Runner}
 */
export function runnerOf(module) {
  const runner = {
    run: async (/** @type {string} */ input) => {
      const { output, status } = await run(module, input);
      return { output, status, report: reportOf(output) };
    },
    report: async (/** @type {Question} */ q) => (await runner.run(sessionOf(q))).report,
    reports: async (/** @type {Question[]} */ questions) => {
      const reports = [];
      for (const q of questions) {
        reports.push(await runner.report(q));
      }
      return reports;
    },
  };
  return runner;
}

/**
 * Runs the module on one whole input, given at once, and gives what it wrote and its status.
 * @param {WebAssembly.Module} module
 * @param {string} input
 * @returns {Promise<{output: string, status: number}>}
 */
async function run(module, input) {
  let rest = encoder.encode(input);
  let output = '';
  const decoder = new TextDecoder();
  const status = await runProgram(module, {
    read(/** @type {number} */ n) {
      const bytes = rest.subarray(0, n);
      rest = rest.subarray(bytes.length);
      return bytes;
    },
    wait: () => Promise.resolve(),
    interrupted: () => false,
    write: (/** @type {number} */ fd, /** @type {Uint8Array} */ bytes) => {
      output += decoder.decode(bytes, { stream: true });
    },
  });
  return { output, status };
}

/**
 * @typedef {{page: number | null, offset: number | null, frame: number | null, physical: number | null,
 *   base: number | null, limit: number | null, outcome: 'translated' | 'missing' | 'past', lines: string[]}} Report
 */

/**
 * What the program reported, read from its own lines: the values of a translation, or which
 * rejection it gave, and the lines themselves, those after the last prompt.
 * @param {string} output what the program wrote for one question's session
 * @returns {Report}
 */
export function reportOf(output) {
  /** @param {string} label */
  const value = (label) => {
    const match = output.match(new RegExp(`^${label} *: (-?\\d+)$`, 'm'));
    return match ? Number(match[1]) : null;
  };
  // A rejection stands on the line of the last prompt, after it.
  const missing = output.match(/Invalid! (?:Page|Segment) (-?\d+) does not exist\./);
  // A fault names the offset and the limit it exceeds.
  const past = output.match(/Segmentation Fault! Offset (-?\d+) exceeds limit (-?\d+)\./);
  // The report: from the line after the last prompt answered to the menu that follows it.
  const end = output.indexOf('\n\n1. Paging', output.indexOf('--- '));
  const last = Math.max(output.lastIndexOf('Enter logical address: ', end), output.lastIndexOf('Enter offset: ', end));
  const after = output.slice(output.indexOf(': ', last) + 2, end);
  return {
    page: value('Page Number') ?? (missing ? Number(missing[1]) : null),
    offset: value('Offset') ?? (past ? Number(past[1]) : null),
    frame: value('Frame Number'),
    physical: value('Physical Address'),
    base: value('Segment Base'),
    limit: value('Segment Limit') ?? (past ? Number(past[2]) : null),
    outcome: missing ? 'missing' : past ? 'past' : 'translated',
    lines: after.split('\n').filter((line) => line !== ''),
  };
}
