// Escaping for every text that enters the page's markup. Texts from the plugin's
// documents, the card database and the host's replies all pass through here.

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Text safe in element content and in quoted attribute values. null and undefined
// give the empty text; anything else is turned into text first.
export function escapeHtml(value) {
  if (value === undefined || value === null) return '';
  return String(value).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

// Text safe inside a single- or double-quoted CSS string. HTML escaping alone is not
// enough for a value placed in a style attribute: the attribute's entities are decoded
// before the CSS parser reads the value, so an apostrophe in a picture's folder would
// end the string early. Quotes, backslashes, control characters and line breaks are
// written as CSS hexadecimal escapes instead.
export function escapeCssString(value) {
  if (value === undefined || value === null) return '';
  return String(value).replace(/[\\'"\u0000-\u001f\u007f\u2028\u2029]/g, (c) => {
    const code = c.codePointAt(0);
    // U+0000 is not allowed in CSS; the replacement character stands for it.
    return '\\' + (code === 0 ? 'fffd' : code.toString(16)) + ' ';
  });
}

// A CSS url() value for an address, safe inside a style attribute once the whole
// declaration has gone through escapeHtml.
export function cssUrl(url) {
  return `url('${escapeCssString(url)}')`;
}
