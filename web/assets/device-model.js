// The flash tab's device card and backup list ("设备信息"): what a device_probe answer and a
// backup_list answer look like on the page. Checked by node --test.
import { formatSize } from "./format-model.js";
import { hex } from "./hex-model.js";

const yesNo = (on) => (on ? "已启用" : "未启用");

/** The card's rows: label, value and a tone ("warn" for a security feature that is on). */
export function cardRows(card) {
  if (!card) return [];
  const security = card.security ?? {};
  const app = card.running_app;
  const rows = [
    { label: "芯片", value: [card.chip, card.revision].filter(Boolean).join(" ") || "未知" },
    { label: "MAC", value: card.mac || "未知" },
    { label: "Flash", value: card.flash_size ? formatSize(card.flash_size) : "未知" },
    { label: "Secure Boot", value: yesNo(security.secure_boot), tone: security.secure_boot ? "warn" : "" },
    { label: "Flash 加密", value: yesNo(security.flash_encryption), tone: security.flash_encryption ? "warn" : "" },
    { label: "安全下载模式", value: yesNo(security.secure_download), tone: security.secure_download ? "warn" : "" },
    { label: "启动分区", value: bootText(card) },
    { label: "运行的应用", value: app ? `${app.project} ${app.version}` : "未知" },
  ];
  if (app) rows.push({ label: "ESP-IDF / 编译", value: `${app.idf_ver} · ${app.date} ${app.time}` });
  return rows.map((row) => ({ tone: "", ...row }));
}

function bootText(card) {
  if (!card.boot_slot) return card.partitions?.length ? "没有可启动的应用" : "没有分区表";
  return `${card.boot_slot} @${hex(card.boot_offset)}`;
}

/** The partition table as rows of text cells. */
export function partitionRows(card) {
  const list = Array.isArray(card?.partitions) ? card.partitions : [];
  return list.map((p) => [String(p.label), `${p.type}/${p.subtype}`, hex(p.offset), formatSize(p.size)]);
}

/** One backup_list entry as a line: when, what it holds, what overwrote it. */
export function backupLine(backup) {
  const regions = (backup.regions ?? []).map((r) => {
    const app = r.app ? ` ${r.app.project} ${r.app.version}` : "";
    return `${hex(r.offset)}${app}`;
  });
  return `${backup.created} · ${formatSize(backup.size)} · ${regions.join("，")}（写入 ${backup.reason} 前）`;
}
