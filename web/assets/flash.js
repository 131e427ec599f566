// The flash tab ("刷机") and the confirmation dialog. initFlash installs the handlers and
// fills the port choice; renderFlash paints every View's "flash" object; resetFlashLog makes
// the next view redraw the log (every start calls it, the upgrade tab's too).
//
// Every text that comes from the backend (log lines, names, ports, the command preview, error
// messages) goes in as text, never as markup: esptool prints whatever the device and the
// file system hand it.
import { realFlashOptions, showRealOptions } from "./device.js";
import { $, el, fillOptions, renderProgress, setClassName, setDisabled, setText } from "./dom.js";
import {
  IDLE_LOG_LINE, checkWarnings, confirmSummary, confirmTitle, kindLook, logKey, logLineClass, portChoice,
  portFailure, progressLook,
} from "./flash-model.js";

let context = null;
let pending = null;
// What the log box shows: the lines drawn (null forces a redraw) and their key.
let shownLines = null;
let shownKey = null;
let lastFlash = null;
let portRefreshes = 0;

/** The checked "flash-kind" radio button's value, or "sim". */
export function flashKind() {
  return document.querySelector('input[name="flash-kind"]:checked')?.value ?? "sim";
}

function flashMode() {
  return document.querySelector('input[name="flash-mode"]:checked')?.value ?? "full";
}

export function resetFlashLog() {
  shownLines = null;
  shownKey = null;
}

export function renderFlash(flashView) {
  if (!flashView || !context) return;
  lastFlash = flashView;
  const look = progressLook(flashView, flashKind(), $("flash-port").value);
  setDisabled($("flash-start"), look.startDisabled);
  setDisabled($("flash-abort"), look.abortDisabled);
  setDisabled($("flash-apply"), look.applyDisabled);
  renderProgress($("flash-bar"), $("flash-percent"), look);
  setText($("flash-target"), look.target);
  setText($("flash-stage"), look.stage);
  setClassName($("flash-stage"), look.stageClass);
  setText($("flash-result"), look.result);
  setClassName($("flash-result"), look.resultClass);
  const hint = $("flash-hint");
  setText(hint, look.hint);
  hint.hidden = look.hint === "";
  // Which app the device will boot, read back after a real write.
  const boot = $("flash-boot");
  setText(boot, flashView.boot ?? "");
  boot.hidden = !flashView.boot;
  renderLog(flashView.logs);
}

/**
 * esptool can print thousands of lines: lines that only extend the shown log are appended, and
 * the box follows the end only while the user has not scrolled up to read.
 */
function renderLog(logs) {
  const key = logKey(logs);
  if (key === shownKey) return;
  const box = $("flash-log");
  const lines = Array.isArray(logs) ? logs : [];
  const atEnd = box.scrollHeight - box.scrollTop - box.clientHeight < 8;
  const before = box.scrollTop;
  const grows = shownLines !== null && shownLines.length > 0 && lines.length > shownLines.length
    && lines[shownLines.length - 1] === shownLines[shownLines.length - 1];
  if (grows) {
    box.append(...lines.slice(shownLines.length).map((line) => el("div", logLineClass(line), line)));
  } else if (lines.length === 0) {
    box.replaceChildren(el("div", "log-line dim", IDLE_LOG_LINE));
  } else {
    box.replaceChildren(...lines.map((line) => el("div", logLineClass(line), line)));
  }
  shownLines = lines.slice();
  shownKey = key;
  if (atEnd || !grows) box.scrollTop = box.scrollHeight;
  else box.scrollTop = before;
}

/** Lines of segments → children of `box`: line breaks between lines, bold and tone per segment. */
function fillRich(box, lines) {
  const nodes = [];
  lines.forEach((segments, index) => {
    if (index > 0) nodes.push(document.createElement("br"));
    for (const segment of segments) {
      const node = el(segment.bold ? "b" : "span", segment.tone ? `tone-${segment.tone}` : "", segment.text);
      nodes.push(segment.bold || segment.tone ? node : document.createTextNode(String(segment.text)));
    }
  });
  box.replaceChildren(...nodes);
}

/** Sets the card up for the chosen kind and refills the port choice from list_ports. */
export async function refreshPorts() {
  const real = flashKind() === "real";
  const look = kindLook(real);
  setText($("flash-mode-tag"), look.tag);
  setClassName($("flash-mode-tag"), look.tagClass);
  $("fault-row").hidden = look.faultHidden;
  showRealOptions(real);
  setText($("flash-start"), look.start);
  const help = $("flash-help");
  if (help.dataset.kind !== (real ? "real" : "sim")) {
    help.dataset.kind = real ? "real" : "sim";
    fillRich(help, look.help);
  }

  // Only the answer for the latest choice counts: a quick switch back and forth must not leave
  // the real ports under the simulated kind.
  const refresh = ++portRefreshes;
  let choice;
  try {
    choice = portChoice(await context.invoke("list_ports", { real }), real);
  } catch (error) {
    choice = portFailure(error);
  }
  if (refresh !== portRefreshes) return;
  const select = $("flash-port");
  fillOptions(select, choice.options);
  setDisabled(select, choice.disabled);
  setClassName($("port-hint"), choice.hintClass);
  setText($("port-hint"), choice.hint);
  if (lastFlash) renderFlash(lastFlash);
}

/** What the flash guard warns about writing the chosen file in the chosen mode. */
async function fileWarnings(request) {
  try {
    return checkWarnings(await context.invoke("flash_check", { path: request.path, mode: request.mode }));
  } catch (error) {
    return checkWarnings(null, error);
  }
}

/** The command preview's text, or why there is none. */
async function commandPreview(request) {
  try {
    return await context.invoke("flash_preview", { path: request.path, port: request.port, mode: request.mode });
  } catch (error) {
    return `命令预览失败: ${error}`;
  }
}

async function openConfirm() {
  const real = flashKind() === "real";
  const port = $("flash-port").value;
  if (real && port === "") {
    context.showMessage("未检测到真实烧录口，请连接设备或切回模拟演示");
    return;
  }
  const fw = $("flash-fw");
  const request = {
    real, path: fw.value, port, mode: flashMode(), injectFault: !real && $("flash-fault").checked,
  };
  pending = request;
  const label = fw.selectedOptions[0]?.textContent ?? "固件";
  // The guard and the preview are asked before the dialog shows, so it opens complete.
  const [warnings, command] = await Promise.all([fileWarnings(request), real ? commandPreview(request) : ""]);
  // Cancelled, or replaced by another start, while the answers were on their way.
  if (pending !== request) return;
  setText($("confirm-title"), confirmTitle(real));
  fillRich($("confirm-summary"), confirmSummary(request, label, warnings));
  $("confirm-real").hidden = !real;
  $("confirm-ack").checked = false;
  setText($("confirm-command"), command);
  $("confirm-overlay").classList.add("show");
  // The start button stays focused behind the dialog otherwise, and a space bar would press it
  // again; cancel is the safe default.
  $("confirm-cancel").focus();
}

function closeConfirm() {
  $("confirm-overlay").classList.remove("show");
}

function cancelConfirm() {
  closeConfirm();
  pending = null;
}

async function confirmStart() {
  const request = pending;
  if (!request) return;
  if (request.real && !$("confirm-ack").checked) {
    context.showMessage("请先勾选「我已确认 TAVRO 已通过 USB 连接」");
    return;
  }
  closeConfirm();
  pending = null;
  const { path, port, mode } = request;
  try {
    if (request.real) await context.invoke("flash_start_real", { path, port, mode, ...realFlashOptions() });
    else await context.invoke("flash_start", { path, port, mode, injectFault: request.injectFault });
  } catch (error) {
    context.showMessage(`刷机启动失败: ${error}`);
    return;
  }
  resetFlashLog();
  await tickNow();
}

async function tickNow() {
  try {
    context.applyView(await context.invoke("tick"));
  } catch {
    // the poll brings the next view
  }
}

async function abortFlash() {
  try {
    await context.invoke("flash_abort");
  } catch (error) {
    context.showMessage(`中止失败: ${error}`);
    return;
  }
  await tickNow();
}

async function applyFlash() {
  try {
    context.applyView(await context.invoke("flash_apply"));
  } catch (error) {
    context.showMessage(`应用失败: ${error}`);
    return;
  }
  context.clickTab("sim");
}

/** The firmware choice: every file of the firmware list, by name. */
export function fillFlashFirmware(list) {
  fillOptions($("flash-fw"), list.map((entry) => ({ value: entry.path, text: entry.name })));
}

/** Follows the simulator: the file it loaded becomes the choice, when the choice offers it. */
export function selectFlashFirmware(path) {
  const select = $("flash-fw");
  if ([...select.options].some((option) => option.value === path)) select.value = path;
}

export function initFlash(shared) {
  context = shared;
  for (const radio of document.querySelectorAll('input[name="flash-kind"]')) {
    radio.addEventListener("change", () => refreshPorts());
  }
  // The start button's look depends on the chosen port too, not only on the session.
  $("flash-port").addEventListener("change", () => { if (lastFlash) renderFlash(lastFlash); });
  $("flash-start").addEventListener("click", () => openConfirm());
  $("confirm-cancel").addEventListener("click", () => cancelConfirm());
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && $("confirm-overlay").classList.contains("show")) cancelConfirm();
  });
  $("confirm-ok").addEventListener("click", () => confirmStart());
  $("flash-abort").addEventListener("click", () => abortFlash());
  $("flash-apply").addEventListener("click", () => applyFlash());
  return refreshPorts();
}
