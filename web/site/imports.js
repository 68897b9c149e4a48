// The modules that a module imports, read from its import lines: each "import ... from
// './name.js'" that begins a line, as the page's scripts write them; a module loaded on demand,
// import('./name.js'), is not one of them. The build and the page read them alike.

/**
 * @param {string} text a module's source
 * @returns {string[]} the names imported, './name.js', in their order
 */
export function importsOf(text) {
  return [...text.matchAll(/^import\b[^;]*?['"](\.\/[\w.-]+\.js)['"]/gm)].map(([, name]) => name);
}
