// The flash tab's "串口监视" section: what the device prints, live, with level and tag filters,
// times, pause, clear, save and the reset buttons; opened by itself after a real flash ends when
// the user ticked that. Device lines go in as text, never markup.
import { platform } from "./backend.js";
import { $, el, fillOptions, setClassName, setDisabled, setText } from "./dom.js";
import {
  BAUDS, LEVELS, defaultSavePath, emptyLog, lineClass, lineText, lineVisible, makeFilter, monitorLook,
  realFlashEnded, takeAnswer, visibleTail,
} from "./monitor-model.js";

const POLL_MS = 200;
const AUTO_KEY = "tavro.monitor.afterFlash";

let context = null;
let log = emptyLog();
let filter = makeFilter(LEVELS, "");
let paused = false;
let polling = null;
let asking = false;
let lastStatus = null;
let lastFlash = null;
// Lines that came while paused: shown when the pause ends.
let held = [];

function timestamps() {
  return $("monitor-timestamps").checked;
}

function readFilter() {
  const levels = [...document.querySelectorAll("#monitor-levels input:checked")].map((box) => box.value);
  filter = makeFilter(levels, $("monitor-tags").value);
}

function lineNode(line) {
  const node = el("div", lineClass(line), lineText(line, timestamps()));
  return node;
}

function atEnd(box) {
  return box.scrollHeight - box.scrollTop - box.clientHeight < 8;
}

function appendLines(lines) {
  const box = $("monitor-log");
  const follow = atEnd(box);
  const nodes = lines.filter((line) => lineVisible(line, filter)).map(lineNode);
  if (nodes.length === 0) return;
  box.append(...nodes);
  const limit = 4000;
  while (box.childElementCount > limit) box.firstElementChild.remove();
  if (follow) box.scrollTop = box.scrollHeight;
}

function redraw() {
  const box = $("monitor-log");
  box.replaceChildren(...visibleTail(log.lines, filter).map(lineNode));
  box.scrollTop = box.scrollHeight;
}

function renderStatus(status) {
  lastStatus = status;
  const look = monitorLook(status);
  setText($("monitor-state"), look.text);
  setClassName($("monitor-state"), look.className);
  setText($("monitor-toggle"), look.startText);
  setDisabled($("monitor-reset-run"), look.resetDisabled);
  setDisabled($("monitor-reset-boot"), look.resetDisabled);
  setDisabled($("monitor-send"), look.sendDisabled);
  if (look.running) startPolling();
}

async function pollOnce() {
  if (asking) return;
  asking = true;
  try {
    for (;;) {
      const status = await context.invoke("monitor_status", { since: log.last });
      const added = takeAnswer(log, status);
      if (paused) held.push(...added);
      else appendLines(added);
      renderStatus(status);
      if (!status.running) stopPolling();
      // A full answer: more are waiting.
      if ((status.lines?.length ?? 0) < 5000) break;
    }
  } catch {
    // the next poll tries again
  } finally {
    asking = false;
  }
}

function startPolling() {
  if (polling === null) polling = setInterval(pollOnce, POLL_MS);
}

function stopPolling() {
  if (polling !== null) clearInterval(polling);
  polling = null;
}

/** Opens the monitor on `port` (the field's when none is given). */
export async function openMonitor(port, firmware) {
  const name = port ?? $("monitor-port").value.trim();
  $("monitor-port").value = name;
  const args = { port: name, baud: Number($("monitor-baud").value) };
  if (firmware) args.firmware = firmware;
  const elf = $("monitor-elf").value.trim();
  if (elf) args.elf = elf;
  log = emptyLog();
  held = [];
  $("monitor-log").replaceChildren();
  try {
    const status = await context.invoke("monitor_start", args);
    appendLines(takeAnswer(log, status));
    renderStatus(status);
    document.getElementById("monitor-card")?.scrollIntoView?.({ block: "nearest" });
  } catch (error) {
    context.showMessage(`串口监视打开失败: ${error}`);
  }
}

async function toggle() {
  if (lastStatus?.running) {
    try {
      renderStatus(await context.invoke("monitor_stop"));
      await pollOnce();
    } catch (error) {
      context.showMessage(`串口监视停止失败: ${error}`);
    }
    return;
  }
  await openMonitor();
}

async function reset(mode) {
  try {
    await context.invoke("monitor_reset", { mode });
  } catch (error) {
    context.showMessage(`复位失败: ${error}`);
  }
}

async function send() {
  const text = $("monitor-input").value;
  try {
    await context.invoke("monitor_send", { text: `${text}\r\n` });
    $("monitor-input").value = "";
  } catch (error) {
    context.showMessage(`发送失败: ${error}`);
  }
}

async function save() {
  const path = $("monitor-save-path").value.trim() || defaultSavePath(platform.snapshotPath);
  $("monitor-save-path").value = path;
  try {
    await context.invoke("monitor_save", { path });
    context.showMessage(`串口日志保存到 ${path}（之后的行继续写入）`);
  } catch (error) {
    context.showMessage(`保存失败: ${error}`);
  }
}

function setPaused(on) {
  paused = on;
  setText($("monitor-pause"), paused ? "▶ 继续" : "⏸ 暂停");
  if (!paused && held.length > 0) {
    appendLines(held);
    held = [];
  }
}

async function refreshPorts() {
  let ports = [];
  try {
    ports = await context.invoke("list_ports", { real: true });
  } catch {
    ports = [];
  }
  const list = Array.isArray(ports) ? ports : [];
  fillOptions($("monitor-port-list"), list.map((port) => ({ value: String(port.name), text: String(port.desc ?? "") })));
  if (!$("monitor-port").value && list.length > 0) $("monitor-port").value = String(list[0].name);
}

/** Follows the flash card: a real flash that ends opens the monitor on its port when asked for. */
export function monitorSawFlash(flashView) {
  const before = lastFlash;
  lastFlash = flashView;
  if ($("monitor-after-flash")?.checked && realFlashEnded(before, flashView)) {
    openMonitor(flashView.port, flashView.path);
  }
}

export function initMonitor(shared) {
  context = shared;
  fillOptions($("monitor-baud"), BAUDS.map((baud) => ({ value: baud, text: `${baud}` })));
  $("monitor-levels").replaceChildren(...LEVELS.map((level) => {
    const label = el("label", `check-row mon-level mon-${level.toLowerCase()}`);
    const box = document.createElement("input");
    box.type = "checkbox";
    box.value = level;
    box.checked = true;
    box.addEventListener("change", () => { readFilter(); redraw(); });
    label.append(box, el("span", "", level));
    return label;
  }));
  $("monitor-tags").addEventListener("input", () => { readFilter(); redraw(); });
  $("monitor-timestamps").addEventListener("change", () => redraw());
  $("monitor-toggle").addEventListener("click", () => toggle());
  $("monitor-pause").addEventListener("click", () => setPaused(!paused));
  $("monitor-clear").addEventListener("click", () => { log.lines = []; held = []; $("monitor-log").replaceChildren(); });
  $("monitor-save").addEventListener("click", () => save());
  $("monitor-reset-run").addEventListener("click", () => reset("run"));
  $("monitor-reset-boot").addEventListener("click", () => reset("bootloader"));
  $("monitor-send").addEventListener("click", () => send());
  $("monitor-input").addEventListener("keydown", (event) => { if (event.key === "Enter") send(); });
  const auto = $("monitor-after-flash");
  auto.checked = localStorage.getItem(AUTO_KEY) === "1";
  auto.addEventListener("change", () => localStorage.setItem(AUTO_KEY, auto.checked ? "1" : "0"));
  $("monitor-save-path").placeholder = defaultSavePath(platform.snapshotPath);
  // A monitor started before the page was (re)loaded shows up at once.
  return Promise.allSettled([refreshPorts(), pollOnce()]);
}
