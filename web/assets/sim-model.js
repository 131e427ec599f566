// The simulator tab's pure logic: the kind badge, the carousel position, the image info grid, the
// firmware loaded at start and the keyboard's keys. No DOM here, so it runs under node --test.
import { formatSize } from "./format-model.js";
import { formatChipId, formatEntry } from "./hex-model.js";

const KIND_SHORT = { clock: "圆时钟", word: "单词轮播", audio: "学习播放器", unknown: "未知" };

/** Short kind name for the kind badge and the firmware list; other kinds unchanged. */
export function kindShortName(kind) {
  return Object.prototype.hasOwnProperty.call(KIND_SHORT, kind) ? KIND_SHORT[kind] : String(kind);
}

/** Carousel position: index + 1 of total, or the bare index when there is no total. */
export function progressText(index, total) {
  return `${total !== 0 ? index + 1 : index} / ${total}`;
}

/** RTC offset read-out under the slider. */
export function offsetText(value) {
  return `${value} min`;
}

/** The ten rows of the image info grid, or the single "未载入镜像" row without firmware. */
export function imageInfoRows(fw) {
  if (!fw) return [["状态", "未载入镜像"]];
  const images = Array.isArray(fw.images) ? fw.images : [];
  const segments = images.reduce((sum, image) => sum + (Number(image.segments) || 0), 0);
  const orDash = (text) => (text === null || text === undefined || text === "" ? "—" : String(text));
  return [
    ["文件", String(fw.name ?? "")],
    ["固件类型", String(fw.kind_label ?? "")],
    ["文件大小", formatSize(fw.size)],
    ["镜像段", `${images.length} 个 / ${segments} 段`],
    ["芯片 ID", images.map((image) => formatChipId(image.chip_id)).join(" · ")],
    ["入口地址", images.map((image) => formatEntry(image.entry)).join(" · ")],
    ["分区表", fw.has_partition_table ? "已合并 @0x8000" : "无（单独 app）"],
    ["WiFi", orDash(fw.wifi)],
    ["服务器账号", orDash(fw.user)],
    ["服务器", orDash(fw.server)],
  ];
}

/** The entry loaded at start: the first audio firmware, else the first clock, else the first. */
export function chooseInitialFirmware(list) {
  if (!Array.isArray(list) || list.length === 0) return null;
  return list.find((e) => e.kind === "audio") ?? list.find((e) => e.kind === "clock") ?? list[0];
}

/** Keyboard key → device key name, or null for keys the device does not have. */
export function deviceKeyFor(key) {
  switch (key) {
    case " ":
    case "Spacebar":
    case "Enter":
      return "ok";
    case "ArrowUp":
      return "up";
    case "ArrowDown":
      return "down";
    case "r":
    case "R":
      return "reset";
    default:
      return null;
  }
}
