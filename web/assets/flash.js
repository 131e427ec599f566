// The flash tab ("刷机") and the confirmation dialog. Its markup is in index.html;
// the controller is still to come: initFlash installs it, renderFlash paints every
// View's "flash" object, resetFlashLog forces the log to be redrawn.
let context = null;

export function initFlash(shared) {
  context = shared;
}

export function renderFlash(flashView) {
  if (!flashView || !context) return;
}

export function resetFlashLog() {}
