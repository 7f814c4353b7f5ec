// A page's markup as a tree of parts, and the page brought from one tree to the next
// by touching only the parts that differ: an element whose markup is the same stays
// the same node, with its picture, its fitted name, its focus and its scroll offset.
//
// A part is the markup of exactly one element, in one of three forms:
//   leaf  {key, html}                the element's whole markup
//   text  {key, open, text, close}   an element holding only text (given unescaped);
//                                    a change of the text puts that element alone in
//                                    anew (WebKitGTK, drawing without a compositor,
//                                    keeps its display refresh running for a while
//                                    after a text node changes in place)
//   box   {key, open, kids, close}   an element whose children are parts
// Keys tell the parts of one list apart (see `uniqueKeys`); a part met again under the
// same key is kept or patched, one without an earlier part is made.

import { escapeHtml } from './escape.js';

export const leaf = (key, html) => ({ key, html });
export const textPart = (key, open, text, close) => ({ key, open, text: String(text), close });
export const box = (key, open, kids, close) => ({ key, open, kids, close });

// The markup of a part, or of a list of parts.
export function markupOf(part) {
  if (Array.isArray(part)) return part.map(markupOf).join('');
  if (part.html !== undefined) return part.html;
  if (part.kids !== undefined) return part.open + part.kids.map(markupOf).join('') + part.close;
  return part.open + escapeHtml(part.text) + part.close;
}

// The parts with their keys made unique within the list: a key met again gets "#n".
export function uniqueKeys(parts) {
  const seen = new Map();
  for (const part of parts) {
    const n = seen.get(part.key) ?? 0;
    seen.set(part.key, n + 1);
    if (n > 0) part.key = `${part.key}#${n}`;
  }
  return parts;
}

function make(part, doc, made) {
  const t = doc.createElement('template');
  t.innerHTML = markupOf(part);
  const el = t.content.firstElementChild;
  made.push(el);
  return el;
}

function replace(el, part, made) {
  const fresh = make(part, el.ownerDocument, made);
  el.replaceWith(fresh);
  return fresh;
}

const tagOf = (open) => /^<([A-Za-z][A-Za-z0-9-]*)/.exec(open)?.[1].toLowerCase() ?? '';

// The attributes of an opening tag, as the parser reads them.
function attributesOf(open, doc) {
  const t = doc.createElement('template');
  t.innerHTML = `${open}</${tagOf(open)}>`;
  const el = t.content.firstElementChild;
  return new Map(el ? [...el.attributes].map((a) => [a.name, a.value]) : []);
}

// Gives the element the attributes that differ between two opening tags of the same
// element, leaving alone the ones that did not change (and those the page set).
function patchAttributes(el, was, now, made) {
  const before = attributesOf(was, el.ownerDocument);
  const after = attributesOf(now, el.ownerDocument);
  for (const [name, value] of after) {
    if (before.get(name) !== value) el.setAttribute(name, value);
  }
  for (const name of before.keys()) if (!after.has(name)) el.removeAttribute(name);
  made.touched = true;
}

// Brings one element from part `was` to part `now`; the element standing for `now`.
function patchPart(el, was, now, made) {
  if (now.html !== undefined) return was.html === now.html ? el : replace(el, now, made);
  if (was.html !== undefined || was.close !== now.close || tagOf(was.open) !== tagOf(now.open)
      || (was.kids === undefined) !== (now.kids === undefined)) return replace(el, now, made);
  if (was.open !== now.open) patchAttributes(el, was.open, now.open, made);
  if (now.kids === undefined) return was.text === now.text ? el : replace(el, now, made);
  patchKids(el, was.kids, now.kids, made);
  return el;
}

// Brings the children of `parent`, written from the parts `was`, to the parts `now`.
function patchKids(parent, was, now, made) {
  const els = parent.children;
  const old = new Map();
  let fits = Array.isArray(was) && els.length === was.length;
  if (fits) {
    was.forEach((part, i) => {
      if (old.has(part.key)) fits = false;
      old.set(part.key, { part, el: els[i] });
    });
  }
  if (!fits) {
    // Not in the shape the parts say (or none known): written whole.
    parent.innerHTML = markupOf(now);
    made.push(...parent.children);
    return;
  }
  const want = now.map((part) => {
    const hit = old.get(part.key);
    if (!hit) return make(part, parent.ownerDocument, made);
    old.delete(part.key);
    return patchPart(hit.el, hit.part, part, made);
  });
  for (const { el } of old.values()) {
    el.remove();
    made.touched = true;
  }
  // Only what stands out of place is moved: an element put in or taken out
  // between others leaves them where they are.
  want.forEach((el, i) => {
    const at = parent.children[i] ?? null;
    if (at !== el) {
      parent.insertBefore(el, at);
      made.touched = true;
    }
  });
}

// Brings one element, written from the part `was`, to the part `now`: the element
// standing for `now` (itself, or the one put in its place), the elements made and
// whether anything changed.
export function patchElement(el, was, now) {
  const made = [];
  made.touched = false;
  const out = patchPart(el, was, now, made);
  return { el: out, made: [...made], changed: made.touched || made.length > 0 };
}

// Brings the content of `root`, written from the parts `was` (null: not known), to
// the parts `now`. Returns the elements it made (each new or changed part's
// element, outermost only) and whether it changed anything at all.
export function patchRoot(root, was, now) {
  const made = [];
  made.touched = false;
  patchKids(root, was, now, made);
  return { made: [...made], changed: made.touched || made.length > 0 };
}
