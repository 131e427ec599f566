// The flash tab's device card ("设备信息"): reads the chosen real port's device (device_probe),
// shows it, and lists that device's backups with a restore button each (backup_list,
// backup_restore, backup_delete). Every text from the backend goes in as text.
import { $, el, replaceChildrenKeyed, setDisabled, setText } from "./dom.js";
import { backupLine, cardRows, partitionRows } from "./device-model.js";

let context = null;
let flash = null;
let card = null;
let lastBackup = "";
let lastRunning = false;

/** A <div> of class `className` holding `children`. */
function box(className, children) {
  const node = el("div", className);
  node.append(...children);
  return node;
}

function port() {
  return $("flash-port").value;
}

/** The real flash's choices the start passes on: back up first, force past the security gate. */
export function realFlashOptions() {
  return { backup: $("flash-backup").checked, force: $("flash-force").checked };
}

/** Shows or hides what only a real flash has. */
export function showRealOptions(real) {
  $("real-options").hidden = !real;
  $("device-card").hidden = !real;
}

function renderCard() {
  const rows = cardRows(card);
  replaceChildrenKeyed($("device-info"), JSON.stringify(rows), () => rows.map((row) =>
    box("info-row", [el("span", "info-label", row.label), el("span", `info-value ${row.tone}`.trim(), row.value)])));
  const parts = partitionRows(card);
  replaceChildrenKeyed($("device-partitions"), JSON.stringify(parts), () => parts.map((cells) =>
    box("info-row", cells.map((cell, i) => el("span", i === 0 ? "info-label" : "info-value", cell)))));
}

async function probe() {
  const chosen = port();
  if (flash.kind() !== "real" || chosen === "") {
    context.showMessage("请先选择真实烧录口");
    return;
  }
  const button = $("device-probe");
  setDisabled(button, true);
  setText($("device-status"), `正在读取 ${chosen} 上的设备…`);
  try {
    card = await context.invoke("device_probe", { port: chosen });
    setText($("device-status"), `${card.port} · 已读取`);
  } catch (error) {
    card = null;
    setText($("device-status"), String(error));
  } finally {
    setDisabled(button, false);
  }
  renderCard();
  await refreshBackups();
}

async function refreshBackups() {
  const holder = $("device-backups");
  if (!card || !card.mac) {
    replaceChildrenKeyed(holder, "none", () => [el("div", "log-line dim", "读取设备信息后显示该设备的备份")]);
    return;
  }
  let list = [];
  try {
    list = await context.invoke("backup_list", { mac: card.mac });
  } catch (error) {
    replaceChildrenKeyed(holder, `error ${error}`, () => [el("div", "log-line err", String(error))]);
    return;
  }
  replaceChildrenKeyed(holder, JSON.stringify(list.map((b) => b.id)), () => (list.length === 0
    ? [el("div", "log-line dim", "该设备还没有备份")]
    : list.map((backup) => {
      const restore = el("button", "ctrl-btn backup-restore", "恢复");
      restore.dataset.id = backup.id;
      restore.addEventListener("click", () => restoreBackup(backup.id));
      return box("backup-row", [el("span", "backup-text", backupLine(backup)), restore]);
    })));
}

async function restoreBackup(id) {
  try {
    await context.invoke("backup_restore", { id, port: port(), force: $("flash-force").checked });
  } catch (error) {
    context.showMessage(`恢复启动失败: ${error}`);
    return;
  }
  flash.resetLog();
  try {
    context.applyView(await context.invoke("tick"));
  } catch {
    // the poll brings the next view
  }
}

/** Follows the flash session: once a real flash has ended, the device's backups may have grown. */
export function followFlash(flashView) {
  if (!flashView) return;
  const ended = lastRunning && !flashView.running;
  lastRunning = flashView.running;
  if (ended || (flashView.backup && flashView.backup !== lastBackup)) {
    lastBackup = flashView.backup || lastBackup;
    refreshBackups();
  }
}

/**
 * Installs the card's handlers. `flashTab` is the flash tab's side of it: `kind()` (the chosen
 * "flash-kind") and `resetLog()` (a restore starts a new log), passed in so that the two modules
 * do not import each other.
 */
export function initDevice(shared, flashTab) {
  context = shared;
  flash = flashTab;
  $("device-probe").addEventListener("click", () => probe());
  renderCard();
  refreshBackups();
}
