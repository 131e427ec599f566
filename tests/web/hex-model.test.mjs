// The page's hexadecimal forms, run by node --test without a window.
import assert from "node:assert/strict";
import { test } from "node:test";

import { formatChipId, formatEntry, hex, hex8 } from "../../web/assets/hex-model.js";

test("chip ids are lower-case with at least four digits, entries upper-case without leading zeros", () => {
  assert.equal(formatChipId(9), "0x0009");
  assert.equal(formatChipId(0x12345), "0x12345");
  assert.equal(formatChipId(0xabcd), "0xabcd");
  assert.equal(formatEntry(0x403c98d0), "0x403C98D0");
  assert.equal(formatEntry(0x80), "0x80");
  assert.equal(formatEntry(0), "0x0");
});

test("hex formats: load addresses padded to eight digits, offsets and sizes bare, all upper-case", () => {
  assert.equal(hex8(0x3c020020), "0x3C020020");
  assert.equal(hex8(0x20), "0x00000020");
  assert.equal(hex8(0xffffffff), "0xFFFFFFFF");
  assert.equal(hex(0x10000), "0x10000");
  assert.equal(hex(0), "0x0");
  assert.equal(hex(0xabc), "0xABC");
});
