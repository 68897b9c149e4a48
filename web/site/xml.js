// Text made safe for the markup the files are written in: HTML (escaped), XML (escaped, quotes
// too) and XML's CDATA sections, which both the quiz files and the autograders' files use.

/** @param {string} text */
export const escapeHtml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** @param {string} text */
export const escapeXml = (text) => escapeHtml(text).replace(/"/g, '&quot;');

/** @param {string} text a CDATA section's text, with any "]]>" split across two sections */
export const cdata = (text) => `<![CDATA[${text.replaceAll(']]>', ']]]]><![CDATA[>')}]]>`;
