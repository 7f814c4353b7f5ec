// The name bands of the viewer's tiles: two lines of whole words. A name that does
// not fit at the band's type size takes the next smaller step; one that fits at no
// step is cut, its last line ending in "…", and keeps its whole text for screen
// readers. Names already fitted at the tiles' present width are not measured again.

// The type steps after the band's own size, as classes of the band.
const STEPS = ['fit-1', 'fit-2'];
const ELLIPSIS = '…';

const bands = (root) => root.querySelectorAll('.card-face:not(.full) > .cf-name');
const linesOf = (band) => band.querySelector('.cf-lines');

// Whether the band's words stand in its two lines: no word wider than a line, no
// third line. Null when the band is not laid out (a hidden pane).
function fits(band) {
  const lines = linesOf(band);
  if (!lines || lines.clientWidth === 0) return null;
  const lineHeight = parseFloat(getComputedStyle(lines).lineHeight);
  return lines.scrollWidth <= lines.clientWidth + 0.5 && lines.scrollHeight <= lineHeight * 2 + 0.5;
}

const wordSpan = (doc, text) => {
  const span = doc.createElement('span');
  span.className = 'w';
  span.textContent = text;
  return span;
};

function writeWords(lines, words) {
  const doc = lines.ownerDocument;
  lines.replaceChildren();
  words.forEach((word, i) => {
    if (i > 0) lines.append(' ');
    lines.append(wordSpan(doc, word));
  });
}

// The band's first n characters of its words and "…", as words.
function prefixWords(words, n) {
  const out = [];
  let left = n;
  for (const word of words) {
    if (left <= 0) break;
    out.push(word.slice(0, left));
    left -= word.length + 1;
  }
  if (out.length === 0) out.push('');
  out[out.length - 1] = out[out.length - 1].replace(/[\s,.;:·–—-]+$/u, '') + ELLIPSIS;
  return out;
}

// Cuts the band's name to the longest start that fits with "…"; a word cut to
// fewer than three letters is left out when a whole word comes before it.
function cut(band, words) {
  const lines = linesOf(band);
  const total = words.join(' ').length;
  let lo = 1;
  let hi = total - 1;
  let best = 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    writeWords(lines, prefixWords(words, mid));
    if (fits(band)) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  let n = best;
  let start = 0;
  for (const word of words) {
    const end = start + word.length;
    if (n > start && n < end && n - start < 3 && start > 0) n = start - 1;
    start = end + 1;
  }
  writeWords(lines, prefixWords(words, n));
  const whole = band.ownerDocument.createElement('span');
  whole.className = 'sr-only';
  whole.textContent = words.join(' ');
  lines.setAttribute('aria-hidden', 'true');
  band.append(whole);
  band.classList.add('is-cut');
}

// Puts a band back as it was written, remembering its words.
function reset(band) {
  let words = band.qmWords;
  if (!words) {
    words = [...band.querySelectorAll('.cf-lines > .w')].map((w) => w.textContent);
    band.qmWords = words;
  }
  if (band.classList.contains('is-cut')) {
    band.querySelector(':scope > .sr-only')?.remove();
    const lines = linesOf(band);
    lines.removeAttribute('aria-hidden');
    writeWords(lines, words);
    band.classList.remove('is-cut');
  }
  band.classList.remove(...STEPS);
  return words;
}

const BAND = '.card-face:not(.full) > .cf-name';

// Fits the bands of the given elements (tiles, or elements holding tiles) that have
// not been fitted at their tile's present width: the tiles a redraw put in, while
// the tiles it kept keep their fitted names unmeasured.
export function fitNamesIn(elements) {
  const all = [];
  for (const el of elements) {
    if (el.matches(BAND)) all.push(el);
    else all.push(...el.querySelectorAll(BAND));
  }
  if (all.length > 0) fitBands(all, false);
}

// Fits every band under root that has not been fitted at its tile's present width
// (all of them when `again` is set).
export function fitTileNames(root, again = false) {
  fitBands([...bands(root)], again);
}

// Measures in rounds, all bands of a round together, so that each step costs one
// layout.
function fitBands(all, again) {
  const widths = all.map((band) => band.clientWidth);
  let todo = all.filter((band, i) => widths[i] > 0 && (again || band.qmFitWidth !== widths[i]));
  todo.forEach((band) => reset(band));
  for (let step = 0; todo.length > 0 && step <= STEPS.length; step += 1) {
    if (step > 0) {
      for (const band of todo) {
        band.classList.remove(...STEPS);
        band.classList.add(STEPS[step - 1]);
      }
    }
    todo = todo.filter((band) => fits(band) === false);
  }
  for (const band of todo) cut(band, band.qmWords);
  all.forEach((band, i) => { if (widths[i] > 0) band.qmFitWidth = widths[i]; });
}
