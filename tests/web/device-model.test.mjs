// The device card's pure logic, run by node --test without a window.
import assert from "node:assert/strict";
import { test } from "node:test";

import { backupLine, cardRows, partitionRows } from "../../web/assets/device-model.js";

const card = (fields) => ({
  port: "socket://127.0.0.1:4000", chip: "ESP32-S3", revision: "v0.2", mac: "02:54:41:56:52:4f",
  flash_size: 16777216, security: { secure_boot: false, flash_encryption: false, secure_download: false },
  partitions: [{ label: "otadata", type: "data", subtype: "ota", offset: 0xd000, size: 0x2000 },
    { label: "ota_1", type: "app", subtype: "ota_1", offset: 0x110000, size: 0x100000 }],
  boot_slot: "ota_1", boot_offset: 0x110000, boot_reason: "otadata 选择了此分区",
  running_app: { project: "tavro-word", version: "1.2.0", idf_ver: "v5.1.2", date: "Dec 15 2026", time: "09:30:00" },
  ...fields,
});

test("the card shows chip, MAC, size, security, boot slot and app; a security feature that is on warns", () => {
  const rows = Object.fromEntries(cardRows(card({})).map((row) => [row.label, row]));
  assert.equal(rows["芯片"].value, "ESP32-S3 v0.2");
  assert.equal(rows["Flash"].value, "16.00 MB");
  assert.equal(rows["启动分区"].value, "ota_1 @0x110000");
  assert.equal(rows["运行的应用"].value, "tavro-word 1.2.0");
  assert.equal(rows["Secure Boot"].tone, "");
  const secured = Object.fromEntries(cardRows(card({
    security: { secure_boot: true, flash_encryption: true, secure_download: true }, mac: "", flash_size: null,
    boot_slot: null, running_app: null, partitions: [],
  })).map((row) => [row.label, row]));
  for (const label of ["Secure Boot", "Flash 加密", "安全下载模式"]) {
    assert.deepEqual([secured[label].value, secured[label].tone], ["已启用", "warn"]);
  }
  assert.equal(secured["MAC"].value, "未知");
  assert.equal(secured["启动分区"].value, "没有分区表");
  assert.deepEqual(cardRows(null), []);
});

test("partitions and backups as lines", () => {
  assert.deepEqual(partitionRows(card({}))[1], ["ota_1", "app/ota_1", "0x110000", "1.00 MB"]);
  assert.equal(backupLine({
    created: "2026-12-18T02:33:00.000Z", size: 0x12000, reason: "new.bin",
    regions: [{ offset: 0x10000, app: { project: "tavro-word", version: "1.2.0" } }, { offset: 0xd000, app: null }],
  }), "2026-12-18T02:33:00.000Z · 72.0 KB · 0x10000 tavro-word 1.2.0，0xD000（写入 new.bin 前）");
});
