// The page's module under Node, run by the page's own WASI code: a table that outgrows the
// module's memory ends the session with the program's own message and status 1.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { runProgram } from '../site/wasi.js';

const site = process.env.ADDRTRANS_SITE ?? path.resolve(import.meta.dirname, '../../build/web/site');

test('a table larger than the memory can grow to', { timeout: 120000 }, async () => {
  const module = await WebAssembly.compile(fs.readFileSync(path.join(site, 'addrtrans.wasm')));
  const first = new TextEncoder().encode('1 4 2147483647 ');
  const entries = new TextEncoder().encode('7 '.repeat(1 << 15));  // 32 Ki entries a read
  let reads = 0;
  let tail = '';
  const status = await runProgram(module, {
    read: (n) => {
      const block = reads++ === 0 ? first : entries;
      assert.ok(block.length <= n);
      return block;
    },
    wait: () => assert.fail('the input never runs out'),
    write: (fd, bytes) => {
      tail = (tail + Buffer.from(bytes).toString('latin1')).slice(-200);
    },
    interrupted: () => false,
  });
  assert.equal(status, 1);
  assert.match(tail, / -> Frame: Invalid! Not enough memory for the page table\.\n$/);
});
