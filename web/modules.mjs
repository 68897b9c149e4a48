// The page's scripts as the site has them: without their comments, and the first module with
// every module it imports folded into it, so that the first load fetches and links one script
// where it would fetch several, each only once the one before had named it. It reads the import
// lines as the page does (fetching.js), and needs only Node.
//
// Each module folded in runs in a function of its own, so that its names stay its own, in the
// order that the browser would run it, the first module last. Its file on the site then gives
// what the first module holds of it: a module loaded later that imports it gets the page's one
// copy, not a second one with a state and classes of its own, and fetches nothing more for it.
//
//   node modules.mjs SOURCE OUT FIRST     writes the scripts of SOURCE to OUT so, FIRST (app.js)
//                                         with what it imports

import fs from 'node:fs';
import path from 'node:path';

import { importsOf } from './site/fetching.js';
import { stripComments } from './strip-comments.mjs';

// An import line of the page's scripts: "import { a, b as c } from './name.js';", over one line
// or several.
const IMPORT = /^import\s*\{([^}]*)\}\s*from\s*(['"])\.\/([\w.-]+\.js)\2;?[ \t]*\n?/gm;
// A declaration that a module exports.
const EXPORT = /^export\s+((?:async\s+)?function\s*\*?\s*|class\s+|const\s+)([\w$]+)/gm;

// Whether a module's text waits (await) outside any function of its own, which a module folded in
// cannot, since it runs in a function that is not async: the text parses as the body of an async
// function but not as a class's static block, the strict code that holds no await, not even one
// that could be read as a call of a function named await.
function waitsAtTop(/** @type {string} */ text) {
  const AsyncFunction = /** @type {FunctionConstructor} */ (Object.getPrototypeOf(async () => {}).constructor);
  const parses = (/** @type {() => unknown} */ make) => {
    try {
      make();
      return true;
    } catch {
      return false;
    }
  };
  return parses(() => new AsyncFunction(text)) && !parses(() => new Function(`(class { static {\n${text}\n} });`));
}

/**
 * The site's scripts: each without comments, the first with the modules that it imports folded
 * into it, and each of those a module that gives the first's copy of what it exports.
 * @param {Map<string, string>} sources the scripts by name, as 'app.js'
 * @param {string} first
 * @returns {Map<string, string>} what the site holds, by name
 */
export function siteScriptsOf(sources, first) {
  const stripped = new Map([...sources].map(([name, text]) => [name, stripComments(text)]));
  const textOf = (/** @type {string} */ name) => {
    const text = stripped.get(name);
    if (text === undefined) {
      throw new Error(`${name}: imported, but not a script of the site's`);
    }
    return text;
  };
  // The modules that the first imports, and they in turn, each after those it imports, as the
  // browser runs them.
  /** @type {string[]} */
  const order = [];
  const seen = new Set();
  const visit = (/** @type {string} */ name, /** @type {string[]} */ chain) => {
    if (chain.includes(name)) {
      // The browser links a cycle of imports before it runs any of them; folded, the first of
      // them to run would find the others not there yet.
      throw new Error(`${[...chain.slice(chain.indexOf(name)), name].join(' imports ')}: a cycle of imports, which the build cannot fold`);
    }
    if (!seen.has(name)) {
      seen.add(name);
      importsOf(textOf(name)).forEach((imported) => visit(imported.slice(2), [...chain, name]));
      order.push(name);
    }
  };
  visit(first, []);
  const all = [...stripped.values()].join('\n');
  // The names the build gives, which no script may use already.
  const own = (/** @type {string} */ name) => {
    if (all.includes(name)) {
      throw new Error(`${name}, a name that the build gives inside ${first}, is a name of the scripts'`);
    }
    return name;
  };
  const idOf = (/** @type {string} */ file) => file.replace(/\W/g, '_');
  const site = new Map(stripped);
  // What each module folded in exports, known before any module that imports it is folded.
  /** @type {Map<string, string[]>} */
  const exportsOf = new Map();
  const parts = order.map((file) => {
    let text = textOf(file).replace(IMPORT, (_, names, quote, imported) => {
      const bindings = names.split(',').map((b) => b.trim()).filter(Boolean).map((binding) => {
        const parts = /^([\w$]+)(?:\s+as\s+([\w$]+))?$/.exec(binding);
        if (!parts) {
          throw new Error(`${file}: import { ${names.trim()} }: an import that the build cannot fold`);
        }
        if (!exportsOf.get(imported)?.includes(parts[1])) {
          throw new Error(`${file}: imports ${parts[1]} from ${imported}, which does not export it`);
        }
        return parts[2] ? `${parts[1]}: ${parts[2]}` : parts[1];
      });
      return `const { ${bindings.join(', ')} } = ${own(`module$${idOf(imported)}`)};\n`;
    });
    if (/^import\b(?!\s*\(|\.)/m.test(text)) {
      throw new Error(`${file}: an import line that the build cannot fold (only import { ... } from './name.js' can be)`);
    }
    if (file === first) {
      if (/^export\b/m.test(text)) {
        throw new Error(`${file}: the first module exports nothing, but this one does`);
      }
      // Its own run, which may wait (await), is no part of the script's: a module loaded while it
      // waits, that imports one folded in, would otherwise wait for it too.
      return `(async () => {\n${text}})();\n`;
    }
    /** @type {string[]} */
    const exported = [];
    text = text.replace(EXPORT, (_, kind, name) => {
      exported.push(name);
      return `${kind}${name}`;
    });
    if (/^export\b/m.test(text)) {
      throw new Error(`${file}: an export that the build cannot fold (only exported functions, classes and constants can be)`);
    }
    if (waitsAtTop(text)) {
      throw new Error(`${file}: an await outside any function, which the build cannot fold (only the first module may wait)`);
    }
    exportsOf.set(file, exported);
    const module = own(`module$${idOf(file)}`);
    const given = exported.map((name) => [name, own(`${idOf(file)}$${name}`)]);
    site.set(file, `export { ${given.map(([name, as]) => `${as} as ${name}`).join(', ')} } from './${first}';\n`);
    return `const ${module} = (() => {\n${text}return { ${exported.join(', ')} };\n})();\n` +
      (given.length > 0 ? `export const { ${given.map(([name, as]) => `${name}: ${as}`).join(', ')} } = ${module};\n` : '');
  });
  // The one comment that the site keeps: V8's hint that every function of the script runs as it
  // loads, which has Chromium compile them all on a background thread while the script streams
  // in, instead of each on the page's own thread when it is first called.
  site.set(first, `//# allFunctionsCalledOnLoad\n${parts.join('')}`);
  return site;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [source, out, first] = process.argv.slice(2);
  try {
    const sources = new Map(fs.readdirSync(source).filter((name) => name.endsWith('.js'))
      .map((name) => [name, fs.readFileSync(path.join(source, name), 'utf8')]));
    fs.mkdirSync(out, { recursive: true });
    for (const [name, text] of siteScriptsOf(sources, first)) {
      fs.writeFileSync(path.join(out, name), text);
    }
  } catch (e) {
    console.error(`web/modules.mjs: ${e instanceof Error ? e.message : e}`);
    process.exitCode = 1;
  }
}
