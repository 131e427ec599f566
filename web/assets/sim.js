// The simulator tab: polls tick, paints each View, turns clicks and the keyboard into
// device key presses, and runs the firmware list and the controls. What other tabs do with a
// View, the firmware list or a loaded file reaches them through the hooks initSim is given.
import { invoke, platform } from "./backend.js";
import { $, el, replaceChildrenKeyed, setAttr, setClassName, setText, toggleClass } from "./dom.js";
import { imageDetailsBlocks } from "./details-model.js";
import { formatSize, safeClassName } from "./format-model.js";
import {
  chooseInitialFirmware, deviceKeyFor, imageInfoRows, kindShortName, offsetText, progressText,
} from "./sim-model.js";

const POLL_MS = 100;
const PRESSED_MS = 160;

let lastView = null;
let firstLoadDone = false;
let tickInFlight = false;
let firmwareList = [];
let hooks = { renderFlash() {}, firmwareListed() {}, firmwareLoaded() {} };

/** Writes one of the page's own texts into the message line (until the next View). */
export function showMessage(text) {
  setText($("message-text"), text);
}

/** The shared pieces the flash and upgrade tabs use (main.js adds clickTab). */
export const context = {
  invoke,
  showMessage,
  formatSize,
  applyView: (view) => applyView(view),
  lastView: () => lastView,
  firmwareList: () => firmwareList,
};

export function applyView(view) {
  if (!view) return;
  lastView = view;
  setAttr($("screen"), "src", `data:image/png;base64,${view.png}`);
  setText($("status-text"), view.status);
  setText($("message-text"), view.message);
  setText($("key-text"), `按键: ${view.last_key}`);
  setText($("progress"), progressText(view.index, view.total));

  const badge = $("kind-badge");
  setText(badge, view.firmware ? kindShortName(view.kind) : "未载入");
  setClassName(badge, `kind-badge ${safeClassName(view.kind)}`.trim());

  const pause = $("btn-pause");
  setText(pause, view.paused ? "▶ 继续" : "⏸ 暂停");
  toggleClass(pause, "active", view.paused);

  for (const cell of $("phase-row").querySelectorAll("[data-phase]")) {
    toggleClass(cell, "on", view.kind === "audio" && Number(cell.dataset.phase) === view.phase);
  }

  const rows = imageInfoRows(view.firmware);
  replaceChildrenKeyed($("image-info"), JSON.stringify(rows), () =>
    rows.map(([label, value]) => {
      const row = el("div", "info-row");
      row.append(el("span", "info-label", label), el("span", "info-value", value));
      return row;
    }));
  renderImageDetails(view.firmware);
  if (view.firmware) {
    for (const item of $("firmware-list").querySelectorAll(".fw-item")) {
      toggleClass(item, "active", item.dataset.path === view.firmware.path);
    }
  }

  hooks.renderFlash(view.flash);
}

/**
 * The "镜像详情" section: rebuilt only when another file or other details arrive, so that an open
 * section (and a click on its summary) survives the poll.
 */
function renderImageDetails(firmware) {
  const box = $("image-details-box");
  const blocks = imageDetailsBlocks(firmware);
  if (box.hidden !== (blocks.length === 0)) box.hidden = blocks.length === 0;
  const key = firmware ? JSON.stringify([firmware.path, firmware.details ?? null]) : "";
  replaceChildrenKeyed($("image-details"), key, () => blocks.map(detailsBlock));
}

function detailsBlock(block) {
  const node = el("div", "details-block");
  node.append(el("div", "details-title", block.title));
  for (const [label, value, warn] of block.rows ?? []) {
    const row = el("div", "info-row");
    row.append(el("span", "info-label", label), el("span", warn ? "info-value warn" : "info-value", value));
    node.append(row);
  }
  if (block.columns && block.cells?.length > 0) {
    const table = el("table", "details-table");
    const head = el("tr");
    for (const column of block.columns) head.append(el("th", "", column));
    table.append(head);
    for (const cells of block.cells) {
      const row = el("tr");
      for (const [text, warn] of cells) row.append(el("td", warn ? "warn" : "", text));
      table.append(row);
    }
    node.append(table);
  }
  return node;
}

export async function loadFirmware(path) {
  try {
    const view = await invoke("load_firmware", { path });
    applyView(view);
    hooks.firmwareLoaded(path);
  } catch (error) {
    showMessage(`载入失败: ${error}`);
  }
}

export async function pressKey(key) {
  for (const node of document.querySelectorAll(`[data-key="${key}"]`)) {
    node.classList.add("active");
    setTimeout(() => node.classList.remove("active"), PRESSED_MS);
  }
  try {
    applyView(await invoke("press_key", { key }));
  } catch (error) {
    showMessage(`按键失败: ${error}`);
  }
}

function renderFirmwareList(list) {
  const box = $("firmware-list");
  replaceChildrenKeyed(box, JSON.stringify(list), () => {
    if (list.length === 0) return [el("div", "list-empty", "目录中没有找到 .bin 固件")];
    return list.map((entry) => {
      const item = el("button", "fw-item");
      item.type = "button";
      item.dataset.path = entry.path;
      item.title = entry.path;
      const kindClass = safeClassName(entry.kind);
      item.append(
        el("span", "fw-name", entry.name),
        el("span", `fw-kind${kindClass ? ` ${kindClass}` : ""}`, kindShortName(entry.kind)),
        el("span", "fw-size", formatSize(entry.size)));
      item.addEventListener("click", () => loadFirmware(entry.path));
      return item;
    });
  });
  if (lastView?.firmware) {
    for (const item of box.querySelectorAll(".fw-item")) {
      toggleClass(item, "active", item.dataset.path === lastView.firmware.path);
    }
  }
}

async function startUp() {
  let list;
  try {
    list = await invoke("list_firmware");
  } catch (error) {
    replaceChildrenKeyed($("firmware-list"), "failed", () => [el("div", "list-empty", `扫描失败: ${error}`)]);
    list = null;
  }
  if (list) {
    firmwareList = Array.isArray(list) ? list : [];
    renderFirmwareList(firmwareList);
    hooks.firmwareListed(firmwareList);
    const first = chooseInitialFirmware(firmwareList);
    if (first && !firstLoadDone) {
      firstLoadDone = true;
      await loadFirmware(first.path);
    }
  }
  try {
    applyView(await invoke("tick"));
  } catch {
    // the poll keeps trying
  }
}

async function pollOnce() {
  if (tickInFlight) return;
  tickInFlight = true;
  try {
    applyView(await invoke("tick"));
  } catch {
    // a failed tick is retried by the next poll
  } finally {
    tickInFlight = false;
  }
}

// The first frame is asked for at once rather than a poll period after the page starts.
function startPolling() {
  pollOnce();
  setInterval(pollOnce, POLL_MS);
}

function typingInto(target) {
  return target instanceof Element && (target.closest("input, select, textarea") !== null);
}

function installKeys() {
  for (const node of document.querySelectorAll("#device [data-key]")) {
    node.addEventListener("click", () => pressKey(node.dataset.key));
    node.addEventListener("contextmenu", (event) => event.preventDefault());
  }
  document.addEventListener("keydown", (event) => {
    const key = deviceKeyFor(event.key);
    if (!key || event.ctrlKey || event.altKey || event.metaKey) return;
    if ($("confirm-overlay").classList.contains("show")) return;
    if (typingInto(document.activeElement) || typingInto(event.target)) return;
    event.preventDefault();
    if (event.repeat) return;
    pressKey(key);
  });
}

function installControls() {
  $("btn-pause").addEventListener("click", async () => {
    const paused = lastView ? !lastView.paused : true;
    try { applyView(await invoke("set_paused", { paused })); } catch { /* nothing shown */ }
  });
  $("btn-reset-sim").addEventListener("click", async () => {
    try { applyView(await invoke("reset_sim")); } catch { /* nothing shown */ }
  });
  $("btn-snapshot").addEventListener("click", async () => {
    try {
      await invoke("save_snapshot", { path: platform.snapshotPath });
      showMessage(`画面已导出到 ${platform.snapshotLabel}`);
    } catch (error) {
      showMessage(`导出失败: ${error}`);
    }
  });
  const slider = $("time-offset");
  slider.addEventListener("input", () => setText($("time-offset-out"), offsetText(slider.value)));
  slider.addEventListener("change", async () => {
    setText($("time-offset-out"), offsetText(slider.value));
    try { applyView(await invoke("set_time_offset", { minutes: Number(slider.value) })); } catch { /* nothing shown */ }
  });
}

/**
 * Installs every handler and starts the poll. `shared` holds the other tabs' hooks: renderFlash
 * (each View's "flash"), firmwareListed (the firmware list), firmwareLoaded (a loaded file's path)
 * and beforeStartUp, run just before the start-up sequence, whose promise is returned (it settles
 * once the first firmware is shown).
 */
export function initSim({ beforeStartUp, ...rest }) {
  hooks = { ...hooks, ...rest };
  startPolling();
  installKeys();
  installControls();
  beforeStartUp();
  return startUp();
}
