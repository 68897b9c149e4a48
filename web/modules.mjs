// Prints the modules that a module of the site imports, and those they import in turn, in the
// order they are first met, as a list for the page's inline script: 'a.js', 'b.js'. It reads the
// import lines as the page does, and needs only Node.
//
//   node modules.mjs DIR FIRST

import fs from 'node:fs';
import path from 'node:path';

import { importsOf } from './site/fetching.js';

const [dir, first] = process.argv.slice(2);
const modules = [];
const queue = [first];
while (queue.length > 0) {
  const module = /** @type {string} */ (queue.shift());
  for (const name of importsOf(fs.readFileSync(path.join(dir, module), 'utf8'))) {
    const file = name.slice(2);
    if (!modules.includes(file)) {
      modules.push(file);
      queue.push(file);
    }
  }
}
process.stdout.write(modules.map((m) => `'${m}'`).join(', '));
