// Writes to the document only when the value changes. WebKitGTK drops a click whose
// pressed element is rewritten between mouse-down and mouse-up, and the page is
// repainted ten times a second, so unchanged values must not be touched.

export const $ = (id) => document.getElementById(id);

export function setText(el, text) {
  const value = String(text);
  if (el && el.textContent !== value) el.textContent = value;
}

export function setClassName(el, name) {
  if (el && el.className !== name) el.className = name;
}

export function toggleClass(el, name, on) {
  if (el && el.classList.contains(name) !== Boolean(on)) el.classList.toggle(name, Boolean(on));
}

export function setAttr(el, name, value) {
  if (el && el.getAttribute(name) !== value) el.setAttribute(name, value);
}

export function setDisabled(el, disabled) {
  if (el && el.disabled !== Boolean(disabled)) el.disabled = Boolean(disabled);
}

export function setStyle(el, prop, value) {
  if (el && el.style[prop] !== value) el.style[prop] = value;
}

const drawnKeys = new WeakMap();

/** Replaces the children of `el` only when `key` differs from the last one drawn. */
export function replaceChildrenKeyed(el, key, build) {
  if (!el || drawnKeys.get(el) === key) return false;
  drawnKeys.set(el, key);
  el.replaceChildren(...build());
  return true;
}

/** An element with a class and a text (inserted as text, never as markup). */
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = String(text);
  return node;
}

/**
 * Refills a <select> with `options` ({ value, text } each) only when they differ from the ones
 * shown, so an open choice survives a refresh that brings the same list. Returns whether it did.
 */
export function fillOptions(select, options) {
  if (!select) return false;
  const shown = [...select.options].map((node) => [node.value, node.textContent]);
  const wanted = options.map(({ value, text }) => [String(value), String(text)]);
  if (JSON.stringify(shown) === JSON.stringify(wanted)) return false;
  select.replaceChildren(...wanted.map(([value, text]) => {
    const node = document.createElement("option");
    node.value = value;
    node.textContent = text;
    return node;
  }));
  return true;
}

/** One progress bar and its percent read-out, from a look { width, barClass, percent }. */
export function renderProgress(bar, percent, look) {
  setStyle(bar, "width", look.width);
  setClassName(bar, look.barClass);
  setText(percent, look.percent);
}
