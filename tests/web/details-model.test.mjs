// The "镜像详情" section, from firmware records' details, and the flash dialog's warning lines.
import assert from "node:assert/strict";
import { test } from "node:test";

import { imageDetailsBlocks, revisionText } from "../../web/assets/details-model.js";
import { confirmSummary } from "../../web/assets/flash-model.js";

const VALID_CHECK = { status: "valid", offset: 0x3ff, stored: 0x5a, computed: 0x5a };
const DIGEST = "ab".repeat(32);

function bootloader(fields = {}) {
  return {
    base: 0, checksum: VALID_CHECK, hash_appended: false, digest: null, app_description: null,
    bootloader_description: { version: 1, idf_ver: "v5.4.1", date_time: "Mar 12 2025 10:00:00" },
    segments: [{ load_addr: 0x3fce2810, data_len: 0x1234, data_offset: 0x18, region: "DRAM" }],
    ...fields,
  };
}

function app(fields = {}) {
  return {
    base: 0x10000, checksum: VALID_CHECK, hash_appended: true,
    digest: { status: "valid", offset: 0x20400, stored: DIGEST, computed: DIGEST },
    app_description: {
      version: "1.4.2", project_name: "tavro_study", time: "10:00:00", date: "Mar 12 2025",
      idf_ver: "v5.4.1", secure_version: 0, app_elf_sha256: "cd".repeat(32),
    },
    bootloader_description: null,
    segments: [
      { load_addr: 0x3c020020, data_len: 0x8a40, data_offset: 0x10020, region: "DROM" },
      { load_addr: 0x40374000, data_len: 0x400, data_offset: 0x18a68, region: "IRAM" },
    ],
    ...fields,
  };
}

const TABLE = {
  offset: 0x8000,
  entries: [
    { label: "nvs", type: 1, type_name: "data", subtype: 2, subtype_name: "nvs", offset: 0x9000, size: 0x6000,
      flags: 0, encrypted: false, readonly: false },
    { label: "factory", type: 0, type_name: "app", subtype: 0, subtype_name: "factory", offset: 0x10000,
      size: 0x100000, flags: 1, encrypted: true, readonly: false },
  ],
  md5: { status: "valid", offset: 0x8040, stored: "11".repeat(16), computed: "11".repeat(16) },
  end: "end_marker",
};

const merged = (details) => ({ path: "/w/m.bin", details: { corrupt: false, images: [bootloader(), app()], partition_table: TABLE, ...details } });
const plain = (appFields) => ({ path: "/w/a.bin", details: { corrupt: true, images: [app({ base: 0, ...appFields })], partition_table: null } });

const BAD_CHECKSUM = { status: "invalid", offset: 0x18e6f, stored: 0xa5, computed: 0x5a };
const BAD_DIGEST = { status: "invalid", offset: 0x18e70, stored: DIGEST, computed: "ef".repeat(32) };

/** label → [value, warn] of every row of a block. */
const rowsOf = (block) => Object.fromEntries(block.rows.map(([label, value, warn]) => [label, [value, warn]]));

test("a sound merged image: integrity, both descriptions, segments and the partition table", () => {
  const [summary, boot, application, table] = imageDetailsBlocks(merged());
  assert.deepEqual(summary.rows, [["结论", "未发现损坏", false]]);

  assert.equal(boot.title, "镜像 1 · bootloader @0x0");
  assert.deepEqual(rowsOf(boot), {
    "校验和": ["有效", false], "SHA-256": ["未附加", false], "引导程序版本": ["1", false], "IDF": ["v5.4.1", false],
    "编译时间": ["Mar 12 2025 10:00:00", false],
  });

  assert.equal(application.title, "镜像 2 · app @0x10000");
  assert.deepEqual(rowsOf(application), {
    "校验和": ["有效", false], "SHA-256": ["有效", false], "版本": ["1.4.2", false], "项目": ["tavro_study", false],
    "编译时间": ["Mar 12 2025 10:00:00", false], "IDF": ["v5.4.1", false],
  });
  assert.deepEqual(application.columns, ["段", "加载地址", "长度", "区域"]);
  assert.deepEqual(application.cells.map((row) => row.map(([text]) => text)), [
    ["1", "0x3C020020", "0x8A40", "DROM"],
    ["2", "0x40374000", "0x400", "IRAM"],
  ]);

  assert.equal(table.title, "分区表 @0x8000");
  assert.deepEqual(table.rows, [["MD5", "有效", false]]);
  assert.deepEqual(table.cells.map((row) => row.map(([text]) => text)), [
    ["nvs", "data", "nvs", "0x9000", "0x6000", "—"],
    ["factory", "app", "factory", "0x10000", "0x100000", "encrypted"],
  ]);
});

test("invalid values show what is stored and what was computed, in the warning colour", () => {
  const [summary, application] = imageDetailsBlocks(plain({ checksum: BAD_CHECKSUM, digest: BAD_DIGEST }));
  assert.deepEqual(summary.rows, [["结论", "已损坏", true]]);
  assert.deepEqual(application.rows.slice(0, 6), [
    ["校验和", "无效", true], ["校验和 存储值", "0xA5", true], ["校验和 计算值", "0x5A", true],
    ["SHA-256", "无效", true], ["SHA-256 存储值", DIGEST, true], ["SHA-256 计算值", "ef".repeat(32), true],
  ]);

  const badTable = { ...TABLE, md5: { status: "invalid", offset: 0x8040, stored: "11".repeat(16), computed: "22".repeat(16) } };
  const blocks = imageDetailsBlocks(merged({ corrupt: true, partition_table: badTable }));
  assert.deepEqual(blocks.at(-1).rows, [
    ["MD5", "无效", true], ["MD5 存储值", "11".repeat(16), true], ["MD5 计算值", "22".repeat(16), true]]);
});

test("absent values: missing bytes and a table without an MD5 row are not invalid", () => {
  const truncated = plain({
    checksum: { status: "absent", offset: 0x20000, stored: null, computed: 0x12 },
    digest: { status: "absent", offset: 0x20010, stored: null, computed: null },
  });
  truncated.details.corrupt = false;
  const application = imageDetailsBlocks(truncated)[1];
  assert.deepEqual(application.rows.slice(0, 2), [["校验和", "缺失", false], ["SHA-256", "缺失", false]]);
  const noMd5 = { ...TABLE, md5: { status: "absent", offset: null, stored: null, computed: null } };
  assert.deepEqual(imageDetailsBlocks(merged({ partition_table: noMd5 })).at(-1).rows, [["MD5", "缺失", false]]);
});

test("no firmware, or a record without details, has no section", () => {
  assert.deepEqual(imageDetailsBlocks(null), []);
  assert.deepEqual(imageDetailsBlocks({ path: "/w/a.bin" }), []);
});

const CHIP = (id, name, text = "DIO, 4MB, 80m") => ({
  chip_id: id, chip_name: name, flash: { mode: "DIO", size: "4MB", frequency: "80m", text },
  min_chip_revision: 3, max_chip_revision: 199,
});

test("each image names its chip, flash settings and revisions; another chip than the S3 in the warning colour", () => {
  const [, boot, application] = imageDetailsBlocks(merged({
    images: [bootloader(CHIP(9, "ESP32-S3")), app(CHIP(5, "ESP32-C3", "QIO, 16MB, 40m"))] }));
  assert.deepEqual(boot.rows.slice(-3), [["芯片", "ESP32-S3（id 9）", false], ["Flash", "DIO, 4MB, 80m", false],
    ["芯片版本", "v0.3 – v1.99", false]]);
  assert.deepEqual(application.rows.slice(-3, -1), [["芯片", "ESP32-C3（id 5）", true], ["Flash", "QIO, 16MB, 40m", false]]);
  const [, unknown] = imageDetailsBlocks(plain(CHIP(77, null)));
  assert.deepEqual(unknown.rows.find(([label]) => label === "芯片"), ["芯片", "未知芯片（id 77）", true]);
  assert.deepEqual([0, 3, 103, 65535].map(revisionText), ["v0.0", "v0.3", "v1.3", "v655.35"]);
});

test("an ESP32 flash image's bootloader at 0x1000 gets a block of its own before the listed images", () => {
  const esp32 = bootloader({ base: 0x1000, ...CHIP(0, "ESP32", "DIO, 4MB, 40m") });
  const blocks = imageDetailsBlocks({ path: "/w/e.bin", details: {
    corrupt: false, esp32_bootloader: esp32, images: [app(CHIP(0, "ESP32"))], partition_table: TABLE } });
  assert.deepEqual(blocks.map((block) => block.title),
    ["完整性", "ESP32 bootloader @0x1000", "镜像 1 · app @0x10000", "分区表 @0x8000"]);
  assert.equal(rowsOf(blocks[1])["引导程序版本"][0], "1");
  assert.deepEqual(rowsOf(blocks[1])["芯片"], ["ESP32（id 0）", true]);
});

test("the guard's warnings are red lines of the dialog's summary, before its closing line", () => {
  const warnings = ["警告：这是 ESP32-C3 的固件（芯片 id 5），TAVRO 是 ESP32-S3，刷入后无法运行", "警告：第二条"];
  const lines = confirmSummary({ real: false, path: "/w/a.bin", port: "COM3", mode: "full", injectFault: false }, "a.bin", warnings);
  assert.deepEqual(lines.slice(-3, -1), warnings.map((text) => [{ text, bold: true, tone: "red" }]));
  assert.equal(lines.at(-1)[0].text, "仅模拟流程，不会写入任何真实硬件。");
});
