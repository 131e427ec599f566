// Pure logic of the upgrade tab: labels, the download and flash read-outs, the automatic
// update decision and the install mode. No DOM here, so it runs under node --test.
import { compareVersions, formatSize, safeClassName } from "./format-model.js";

const KIND_LABELS = { audio: "学习播放器", clock: "圆时钟", word: "单词轮播" };

export function upgradeKindLabel(kind) {
  return Object.prototype.hasOwnProperty.call(KIND_LABELS, kind) ? KIND_LABELS[kind] : String(kind ?? "");
}

export function upgradeModeLabel(mode) {
  return mode === "full" ? "完整镜像 @0x0" : "仅 app @0x10000";
}

/** A pill's class: the base, plus "prefix-value" only when the value is one plain word. */
export function pillClass(prefix, value) {
  const word = safeClassName(value);
  return word ? `up-pill ${prefix}-${word}` : "up-pill";
}

/**
 * The signature tag beside the server tag: "已签名 · {comment}" for a manifest checked with the
 * installed update key, "未签名" for one taken without a key; hidden until a manifest is in.
 */
export function signatureBadge(view) {
  if (!view?.has_manifest) return { hidden: true, text: "", title: "", className: "sim-tag sig-none" };
  if (view.signature === "verified") {
    const comment = String(view.signature_comment ?? "");
    const text = comment ? `已签名 · ${comment}` : "已签名";
    // Which of the installed keys signed it shows on hover (a key file may hold several).
    const title = view.signature_key_id ? `${text} · 公钥 ${view.signature_key_id}` : text;
    return { hidden: false, text, title, className: "sim-tag sig-ok" };
  }
  return { hidden: false, text: "未签名", title: "未签名", className: "sim-tag sig-none" };
}

/** The warnings the upgrade tab shows under its settings: unsigned automatic install, a stale feed. */
export function upgradeWarnings(view) {
  return [view?.install_warning, view?.manifest_warning].filter((text) => typeof text === "string" && text);
}

/** The two lines under an entry's title. */
export function entryDetail(entry) {
  return [
    `v${entry.version} · ${formatSize(entry.size)} · ${entry.note}`,
    `SHA256 ${String(entry.sha256 ?? "").slice(0, 12)}…`,
  ];
}

/** Text of one option of the tracked-firmware choice. */
export function targetOptionText(entry) {
  return `${entry.title} · v${entry.version}`;
}

/** Class of a progress bar or stage tag: " done" when ok, " error" when failed. */
function outcomeClass(base, record) {
  return base + (record.ok ? " done" : "") + (record.failed ? " error" : "");
}

/** Everything the download card shows, from a DownloadView (a missing one counts as all empty). */
export function downloadDisplay(download) {
  const d = download ?? {};
  const progress = Number(d.progress) || 0;
  let result;
  if (d.failed) result = { text: `下载失败：${d.error || "未知错误"}`, className: "flash-result err" };
  else if (d.ok) result = { text: "固件已下载到缓存 · 可刷入设备", className: "flash-result ok" };
  else if (d.running) result = { text: `正在下载… ${d.stage ?? ""}`, className: "flash-result dim" };
  else if (d.cancelled) result = { text: "下载已取消", className: "flash-result dim" };
  else result = { text: "尚未升级", className: "flash-result dim" };
  return {
    width: `${progress}%`,
    barClass: outcomeClass("progress-bar", d),
    percent: `${progress}%`,
    name: d.active ? (d.name || "—") : "未开始",
    size: d.active ? `${formatSize(d.bytes)} / ${formatSize(d.total)}` : "—",
    stage: d.active ? (d.stage || "—") : "待机",
    stageClass: outcomeClass("flash-stage", d),
    installEnabled: d.ok === true && Boolean(d.target_path),
    cancelShown: d.running === true,
    result,
  };
}

/** The install step's read-out, from the flash view of the latest View. */
export function flashDisplay(flash) {
  const progress = Number(flash.progress) || 0;
  return {
    width: `${progress}%`,
    barClass: outcomeClass("progress-bar", flash),
    percent: `${progress}%`,
    target: flash.active ? `${flash.name} → ${flash.port}` : "未开始",
    stage: flash.active ? String(flash.stage ?? "") : "待机",
  };
}

/** The first run of three dot-joined digit groups in a file name ("v" in front is not part of it). */
export function versionInName(name) {
  const match = /\d+\.\d+\.\d+/.exec(String(name ?? ""));
  return match ? match[0] : null;
}

/** The entry automatic update follows: the tracked id, else the first full audio image, else the first. */
export function autoUpdateTarget(entries, targetId) {
  if (!Array.isArray(entries) || entries.length === 0) return null;
  return entries.find((e) => e.id === targetId)
    ?? entries.find((e) => e.kind === "audio" && e.mode === "full")
    ?? entries[0];
}

/**
 * What automatic update does with an UpgradeView, given the name of the firmware loaded in the
 * simulator: { download: true|false, entry }, or null when it has nothing to decide on.
 */
export function autoUpdateDecision(view, loadedName) {
  if (!view || !view.config?.auto_update || !view.has_manifest) return null;
  const entry = autoUpdateTarget(view.firmware, view.config.target_id);
  if (!entry) return null;
  const installed = loadedName !== undefined && loadedName !== null && loadedName === entry.name
    ? versionInName(loadedName) : null;
  return { download: installed === null || compareVersions(entry.version, installed) > 0, entry };
}

/** Flash mode of a finished download: its manifest entry's mode, else guessed from the name. */
export function installMode(entries, name) {
  const entry = Array.isArray(entries) ? entries.find((e) => e.name === name) : undefined;
  if (entry) return entry.mode;
  return String(name ?? "").includes("merged") ? "full" : "app";
}

/**
 * Whether the poll hands this download to the automatic install: a finished download that nobody
 * has handed over yet — not this page (`handled`), nor a page before a reload (`consumed`).
 */
export function autoInstallDue(download, autoInstall, handled) {
  return Boolean(autoInstall) && !handled && download?.ok === true && download.consumed !== true;
}
