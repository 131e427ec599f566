// The palette lives in the style sheet's :root variables; a colour written anywhere else would
// drift from it unseen.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

const sheet = readFileSync(new URL("../../web/assets/style.css", import.meta.url), "utf8");
const colour = /#[0-9a-fA-F]{3,8}\b|\b(?:rgba?|hsla?)\(/g;

test("colours are written only in the :root palette", () => {
  const root = sheet.match(/:root\s*\{[^}]*\}/);
  assert.ok(root, "the style sheet has a :root block");
  const outside = sheet.replace(root[0], "").replace(/\/\*[\s\S]*?\*\//g, "");
  assert.deepEqual(outside.match(colour) ?? [], []);
});

test("every variable used is declared in the palette", () => {
  const declared = new Set([...sheet.matchAll(/^\s*(--[\w-]+)\s*:/gm)].map((m) => m[1]));
  const used = new Set([...sheet.matchAll(/var\((--[\w-]+)\)/g)].map((m) => m[1]));
  assert.deepEqual([...used].filter((name) => !declared.has(name)), []);
});
