// Hands a text to the browser as a file to save, under the name given.

/**
 * @param {string} name
 * @param {BlobPart} text the file's text, or its bytes
 * @param {string} [type]
 */
export function download(name, text, type = 'text/plain;charset=utf-8') {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([text], { type }));
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 0);
}
