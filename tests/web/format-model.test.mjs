// Sizes, versions and class names, run by node --test without a window.
import assert from "node:assert/strict";
import { test } from "node:test";

import { compareVersions, formatSize, safeClassName } from "../../web/assets/format-model.js";

test("sizes switch to MB at exactly 1048576 bytes and have no bytes unit", () => {
  for (const [bytes, shown] of [
    [0, "0.0 KB"], [512, "0.5 KB"], [1024, "1.0 KB"], [1048575, "1024.0 KB"],
    [1048576, "1.00 MB"], [1572864, "1.50 MB"], [327680, "320.0 KB"],
  ]) assert.equal(formatSize(bytes), shown, `${bytes} bytes`);
});

test("versions compare part by part, missing and non-numeric parts count as zero", () => {
  for (const [a, b, expected] of [
    ["1.2", "1.2.0", 0], ["1.10.0", "1.9.9", 1], ["1.9.9", "1.10.0", -1], ["2", "1.99.99", 1],
    ["1.x.3", "1.0.3", 0], ["", "0", 0], ["1.2.3", "1.2.3", 0], ["1.2.3.1", "1.2.3", 1],
  ]) assert.equal(compareVersions(a, b), expected, `${a} vs ${b}`);
});

test("backend texts become class names only as one plain word", () => {
  assert.equal(safeClassName("audio"), "audio");
  assert.equal(safeClassName("a b"), "");
  assert.equal(safeClassName("x\"><img"), "");
});
