// The page's pure logic, run by node --test without a window.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  chooseInitialFirmware, compareVersions, deviceKeyFor, formatChipId, formatEntry, formatSize,
  imageInfoRows, kindShortName, logLineClass, progressText, safeClassName,
} from "../../web/assets/format.js";

test("sizes switch to MB at exactly 1048576 bytes and have no bytes unit", () => {
  for (const [bytes, shown] of [
    [0, "0.0 KB"], [512, "0.5 KB"], [1024, "1.0 KB"], [1048575, "1024.0 KB"],
    [1048576, "1.00 MB"], [1572864, "1.50 MB"], [327680, "320.0 KB"],
  ]) assert.equal(formatSize(bytes), shown, `${bytes} bytes`);
});

test("chip ids are lower-case with at least four digits, entries upper-case without leading zeros", () => {
  assert.equal(formatChipId(9), "0x0009");
  assert.equal(formatChipId(0x12345), "0x12345");
  assert.equal(formatChipId(0xabcd), "0xabcd");
  assert.equal(formatEntry(0x403c98d0), "0x403C98D0");
  assert.equal(formatEntry(0x80), "0x80");
  assert.equal(formatEntry(0), "0x0");
});

test("carousel position counts from one only when there is a total", () => {
  assert.equal(progressText(0, 0), "0 / 0");
  assert.equal(progressText(0, 60), "1 / 60");
  assert.equal(progressText(59, 60), "60 / 60");
});

test("versions compare part by part, missing and non-numeric parts count as zero", () => {
  for (const [a, b, expected] of [
    ["1.2", "1.2.0", 0], ["1.10.0", "1.9.9", 1], ["1.9.9", "1.10.0", -1], ["2", "1.99.99", 1],
    ["1.x.3", "1.0.3", 0], ["", "0", 0], ["1.2.3", "1.2.3", 0], ["1.2.3.1", "1.2.3", 1],
  ]) assert.equal(compareVersions(a, b), expected, `${a} vs ${b}`);
});

test("log lines: failures win over successes, any letter case", () => {
  for (const [line, cls] of [
    ["Hash of data verified.", "log-line ok"],
    ["Flash verification FAILED. Device may not boot.", "log-line err"],
    ["A fatal error occurred: MD5 of file does not match data in flash!", "log-line err"],
    ["error: but verified", "log-line err"],
    ["HARD RESETTING via RTS pin...", "log-line ok"],
    ["Flash complete.", "log-line ok"],
    ["Connecting....", "log-line"],
    ["Errors: none", "log-line err"],
  ]) assert.equal(logLineClass(line), cls, line);
});

test("kind short names, other kinds unchanged", () => {
  assert.equal(kindShortName("clock"), "圆时钟");
  assert.equal(kindShortName("word"), "单词轮播");
  assert.equal(kindShortName("audio"), "学习播放器");
  assert.equal(kindShortName("unknown"), "未知");
  assert.equal(kindShortName("toString"), "toString");
  assert.equal(kindShortName("radio"), "radio");
});

test("image info: one row without firmware, ten rows with", () => {
  assert.deepEqual(imageInfoRows(null), [["状态", "未载入镜像"]]);
  const rows = imageInfoRows({
    name: "a<b>.bin", path: "/x/a<b>.bin", size: 1048575, kind: "word", kind_label: "收藏词轮播 (WiFi)",
    images: [{ base: 0, entry: 0x403c98d0, chip_id: 9, segments: 3 },
             { base: 65536, entry: 0x40380000, chip_id: 9, segments: 5 }],
    has_partition_table: true, server: "http://127.0.0.1:8080", user: "", wifi: null,
  });
  assert.deepEqual(rows, [
    ["文件", "a<b>.bin"],
    ["固件类型", "收藏词轮播 (WiFi)"],
    ["文件大小", "1024.0 KB"],
    ["镜像段", "2 个 / 8 段"],
    ["芯片 ID", "0x0009 · 0x0009"],
    ["入口地址", "0x403C98D0 · 0x40380000"],
    ["分区表", "已合并 @0x8000"],
    ["WiFi", "—"],
    ["服务器账号", "—"],
    ["服务器", "http://127.0.0.1:8080"],
  ]);
  assert.equal(imageInfoRows({ images: [], has_partition_table: false, size: 0 })[6][1], "无（单独 app）");
});

test("the first load prefers audio, then clock, then the first entry", () => {
  const e = (kind, name) => ({ kind, name, path: `/f/${name}` });
  assert.equal(chooseInitialFirmware([]), null);
  assert.equal(chooseInitialFirmware([e("clock", "c"), e("word", "w"), e("audio", "a")]).name, "a");
  assert.equal(chooseInitialFirmware([e("word", "w"), e("clock", "c")]).name, "c");
  assert.equal(chooseInitialFirmware([e("unknown", "u"), e("word", "w")]).name, "u");
});

test("keyboard keys map to device keys; others to none", () => {
  for (const [key, device] of [
    [" ", "ok"], ["Enter", "ok"], ["ArrowUp", "up"], ["ArrowDown", "down"], ["r", "reset"], ["R", "reset"],
    ["ArrowLeft", null], ["x", null], ["Escape", null],
  ]) assert.equal(deviceKeyFor(key), device, key);
});

test("backend texts become class names only as one plain word", () => {
  assert.equal(safeClassName("audio"), "audio");
  assert.equal(safeClassName("a b"), "");
  assert.equal(safeClassName("x\"><img"), "");
});
