// The simulator tab's pure logic, run by node --test without a window.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  chooseInitialFirmware, deviceKeyFor, imageInfoRows, kindShortName, progressText,
} from "../../web/assets/sim-model.js";

test("carousel position counts from one only when there is a total", () => {
  assert.equal(progressText(0, 0), "0 / 0");
  assert.equal(progressText(0, 60), "1 / 60");
  assert.equal(progressText(59, 60), "60 / 60");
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
