// What the "镜像详情" section shows for a firmware record, and what is wrong with it. No DOM here,
// so it runs under node --test.
//
// The section is a list of blocks { title, rows, columns, cells }: rows are [label, value, warn]
// pairs, columns and cells a small table whose cells are [text, warn]. sim.js turns them into
// elements and inserts every text as text: project names and labels come from the file.

import { hex, hex8, hexByte } from "./hex-model.js";

const STATUS_TEXT = { valid: "有效", invalid: "无效", absent: "缺失" };

export function statusText(status) {
  return Object.prototype.hasOwnProperty.call(STATUS_TEXT, status) ? STATUS_TEXT[status] : String(status);
}

const orDash = (value) => (value === null || value === undefined || value === "" ? "—" : String(value));

/** "app", "bootloader" or "镜像 N": what an image is, from the description it carries. */
export function imageRole(image, index) {
  if (image?.app_description) return "app";
  if (image?.bootloader_description) return "bootloader";
  return `镜像 ${index + 1}`;
}

/** "app @0x10000": an image by its role and its offset in the file. */
export function imageName(image, index) {
  return `${imageRole(image, index)} @${hex(image?.base)}`;
}

/**
 * A status row, and for an invalid value the stored and computed ones under it, all in the
 * warning colour. `show` formats a stored or computed value.
 */
function statusRows(label, check, show) {
  const invalid = check.status === "invalid";
  const rows = [[label, statusText(check.status), invalid]];
  if (invalid) {
    rows.push([`${label} 存储值`, check.stored === null || check.stored === undefined ? "—" : show(check.stored), true]);
    rows.push([`${label} 计算值`, check.computed === null || check.computed === undefined ? "—" : show(check.computed), true]);
  }
  return rows;
}

/** "v0.3" for 3: a chip revision as major * 100 + minor. */
export function revisionText(full) {
  const value = Math.max(0, Math.trunc(Number(full) || 0));
  return `v${Math.floor(value / 100)}.${value % 100}`;
}

/** The chip rows of an image: its chip (in the warning colour unless the TAVRO's ESP32-S3), flash settings, revisions. */
function chipRows(image) {
  if (image.chip_id === undefined) return [];
  const chip = image.chip_name ? `${image.chip_name}（id ${image.chip_id}）` : `未知芯片（id ${image.chip_id}）`;
  const rows = [["芯片", chip, image.chip_name !== "ESP32-S3"]];
  if (image.flash) rows.push(["Flash", orDash(image.flash.text), false]);
  rows.push(["芯片版本", `${revisionText(image.min_chip_revision)} – ${revisionText(image.max_chip_revision)}`, false]);
  return rows;
}

function imageBlock(image, index, title = null) {
  const rows = [];
  if (image.checksum) rows.push(...statusRows("校验和", image.checksum, hexByte));
  if (image.digest) rows.push(...statusRows("SHA-256", image.digest, String));
  else rows.push(["SHA-256", "未附加", false]);
  const boot = image.bootloader_description;
  if (boot) {
    rows.push(["引导程序版本", orDash(boot.version), false]);
    rows.push(["IDF", orDash(boot.idf_ver), false]);
    rows.push(["编译时间", orDash(boot.date_time), false]);
  }
  const app = image.app_description;
  if (app) {
    rows.push(["版本", orDash(app.version), false]);
    rows.push(["项目", orDash(app.project_name), false]);
    rows.push(["编译时间", orDash([app.date, app.time].filter((part) => part).join(" ")), false]);
    rows.push(["IDF", orDash(app.idf_ver), false]);
  }
  rows.push(...chipRows(image));
  const segments = Array.isArray(image.segments) ? image.segments : [];
  return {
    title: title ?? `镜像 ${index + 1} · ${imageName(image, index)}`,
    rows,
    columns: ["段", "加载地址", "长度", "区域"],
    cells: segments.map((segment, n) => [
      [String(n + 1), false], [hex8(segment.load_addr), false], [hex(segment.data_len), false],
      [orDash(segment.region), false],
    ]),
  };
}

function partitionFlags(entry) {
  const flags = [];
  if (entry.encrypted) flags.push("encrypted");
  if (entry.readonly) flags.push("readonly");
  return flags.length > 0 ? flags.join(" ") : "—";
}

function partitionBlock(table) {
  const entries = Array.isArray(table.entries) ? table.entries : [];
  const md5 = table.md5 ?? { status: "absent" };
  return {
    title: `分区表 @${hex(table.offset)}`,
    rows: statusRows("MD5", md5, String),
    columns: ["名称", "类型", "子类型", "偏移", "大小", "标志"],
    cells: entries.map((entry) => [
      [orDash(entry.label), false], [orDash(entry.type_name), false], [orDash(entry.subtype_name), false],
      [hex(entry.offset), false], [hex(entry.size), false], [partitionFlags(entry), false],
    ]),
  };
}

/** The blocks of the section, or [] when the record has no details. */
export function imageDetailsBlocks(firmware) {
  const details = firmware?.details;
  if (!details || typeof details !== "object") return [];
  const images = Array.isArray(details.images) ? details.images : [];
  const blocks = [{
    title: "完整性",
    rows: [["结论", details.corrupt ? "已损坏" : "未发现损坏", Boolean(details.corrupt)]],
  }];
  // The ESP32's bootloader sits at 0x1000, outside the images the view lists.
  const boot = details.esp32_bootloader;
  if (boot) blocks.push(imageBlock(boot, 0, `ESP32 bootloader @${hex(boot.base)}`));
  images.forEach((image, index) => blocks.push(imageBlock(image, index)));
  if (details.partition_table) blocks.push(partitionBlock(details.partition_table));
  return blocks;
}
