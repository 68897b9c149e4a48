// Text made safe for the markup the files are written in: HTML (escaped), XML (escaped, quotes
// too) and XML's CDATA sections, which both the quiz files and the autograders' files use. A
// character that XML cannot hold at all, escaped or not, is refused: a file that holds one is one
// that no reader opens.

// The characters that XML 1.0 holds nowhere: the control characters below the blank but the
// tab and the line breaks, a surrogate that is not half of a pair, and U+FFFE and U+FFFF.
const NOT_XML = /[\0-\x08\x0B\x0C\x0E-\x1F\uFFFE\uFFFF]|\p{Cs}/u;

/** @param {string} text */
function xmlCharacters(text) {
  const bad = NOT_XML.exec(text);
  if (bad) {
    const code = (bad[0].codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, '0');
    throw new Error(`"${text.slice(0, 40)}" holds U+${code}, which no XML file can hold`);
  }
  return text;
}

/** @param {string} text */
export const escapeHtml = (text) => xmlCharacters(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** @param {string} text */
export const escapeXml = (text) => escapeHtml(text).replace(/"/g, '&quot;');

/** @param {string} text a CDATA section's text, with any "]]>" split across two sections */
export const cdata = (text) => `<![CDATA[${xmlCharacters(text).replaceAll(']]>', ']]]]><![CDATA[>')}]]>`;
