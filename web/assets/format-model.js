// Formats and comparisons every tab uses: sizes, versions, class names. No DOM here, so it runs
// under node --test.

/** Byte count as "1.50 MB" (from 1048576 on) or "0.5 KB"; there is no bytes unit. */
export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n >= 1048576) return `${(n / 1048576).toFixed(2)} MB`;
  return `${(n / 1024).toFixed(1)} KB`;
}

/** Compares dotted versions part by part; parts that are not numbers count as 0. */
export function compareVersions(a, b) {
  const pa = String(a).split(".");
  const pb = String(b).split(".");
  const len = Math.max(pa.length, pb.length);
  for (let i = 0; i < len; i++) {
    const x = toPart(pa[i]);
    const y = toPart(pb[i]);
    if (x > y) return 1;
    if (x < y) return -1;
  }
  return 0;
}

function toPart(text) {
  if (text === undefined) return 0;
  const n = Number(text);
  return Number.isFinite(n) && text.trim() !== "" ? n : 0;
}

/** A backend text is used as a class name only when it is one plain word. */
export function safeClassName(text) {
  return /^[A-Za-z0-9_-]+$/.test(String(text)) ? String(text) : "";
}
