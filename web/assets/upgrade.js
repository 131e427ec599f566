// The upgrade tab ("升级中心"): settings, the server's firmware list, the download and the
// install that follows it. The automatic parts of the upgrade center live here: the update
// check (once per page life, once the manifest is in and the simulator has started) and the
// install of a finished download, found by the 500 ms upgrade_status poll.
import { platform } from "./backend.js";
import {
  $, el, fillOptions, renderProgress, replaceChildrenKeyed, setAttr, setClassName, setDisabled, setText,
  toggleClass,
} from "./dom.js";
import { resetFlashLog } from "./flash.js";
import {
  autoInstallDue, autoUpdateDecision, downloadDisplay, entryDetail, flashDisplay, installMode, pillClass,
  signatureBadge, targetOptionText, upgradeKindLabel, upgradeModeLabel, upgradeWarnings,
} from "./upgrade-model.js";

const POLL_MS = 500;

let context = null;
let lastUpgradeView = null;
let selectedId = null;
let autoUpdateDone = false;
let installHandled = false;
let checkboxesSet = false;
// The port choice follows the saved port until the user picks one.
let portTouched = false;
// The update check compares with the firmware the simulator loads at start, so it waits for that.
let simStarted = false;
let manifestUrl = "";

const invoke = (cmd, args) => context.invoke(cmd, args);
const showMessage = (text) => context.showMessage(text);

function renderMeta(view) {
  if (view.manifest_error) {
    showMetaWarning(`清单读取失败：${view.manifest_error}`);
    return;
  }
  replaceChildrenKeyed($("up-meta"), `url:${manifestUrl}`, () =>
    [document.createTextNode("固件清单来自 "), el("b", "", manifestUrl)]);
}

function showMetaWarning(text) {
  replaceChildrenKeyed($("up-meta"), `warn:${text}`, () => [el("span", "up-warn", text)]);
}

function renderSignature(view) {
  const badge = $("up-signature");
  if (!badge) return;
  const shown = signatureBadge(view);
  if (badge.hidden !== shown.hidden) badge.hidden = shown.hidden;
  setText(badge, shown.text);
  setClassName(badge, shown.className);
  // A long trusted comment is cut in the tag; the whole of it shows on hover.
  setAttr(badge, "title", shown.title);
}

function renderWarnings(view) {
  const box = $("up-warnings");
  if (!box) return;
  const lines = upgradeWarnings(view);
  replaceChildrenKeyed(box, JSON.stringify(lines), () => lines.map((text) => el("div", "up-warn", `⚠ ${text}`)));
  if (box.hidden !== (lines.length === 0)) box.hidden = lines.length === 0;
}

function renderTarget(view) {
  const select = $("up-target");
  const entries = view.firmware;
  const options = entries.map((entry) => ({ value: entry.id, text: targetOptionText(entry) }));
  const before = select.value;
  if (!fillOptions(select, options)) return;
  if (options.some(({ value }) => value === before)) select.value = before;
  else if (view.config.target_id) select.value = view.config.target_id;
}

function selectSavedPort(port) {
  const select = $("up-port");
  if (!port) return;
  const offered = [...select.options].some((o) => o.value === port);
  if (!select.value || (!portTouched && offered && select.value !== port)) select.value = port;
}

function renderList(view) {
  const box = $("up-firmware-list");
  const entries = view.firmware;
  if (entries.length > 0) {
    replaceChildrenKeyed(box, JSON.stringify(entries), () => entries.map(buildItem));
  }
  for (const item of box.querySelectorAll(".up-item")) toggleClass(item, "active", item.dataset.id === selectedId);
}

function buildItem(entry) {
  const item = el("div", "up-item");
  item.dataset.id = entry.id;
  const [line, digest] = entryDetail(entry);
  const sub = el("div", "up-sub", line);
  sub.append(document.createElement("br"), document.createTextNode(digest));
  const main = el("div", "up-main");
  main.append(el("div", "up-title", entry.title), sub);
  const badges = el("div", "up-badges");
  badges.append(el("span", pillClass("kind", entry.kind), upgradeKindLabel(entry.kind)),
    el("span", pillClass("mode", entry.mode), upgradeModeLabel(entry.mode)));
  item.append(main, badges);
  item.addEventListener("click", () => selectEntry(entry));
  item.addEventListener("dblclick", () => download(entry.id));
  return item;
}

function selectEntry(entry) {
  selectedId = entry.id;
  $("up-target").value = entry.id;
  showMessage(`已选择 ${entry.title} v${entry.version} · 点下方「下载」按钮开始`);
  for (const item of $("up-firmware-list").querySelectorAll(".up-item")) {
    toggleClass(item, "active", item.dataset.id === selectedId);
  }
}

function renderDownload(download) {
  const shown = downloadDisplay(download);
  renderProgress($("up-dl-bar"), $("up-dl-percent"), shown);
  setText($("up-dl-name"), shown.name);
  setText($("up-dl-size"), shown.size);
  setText($("up-stage"), shown.stage);
  setClassName($("up-stage"), shown.stageClass);
  setDisabled($("up-install"), !shown.installEnabled);
  const cancel = $("up-cancel");
  if (cancel && cancel.hidden === shown.cancelShown) cancel.hidden = !shown.cancelShown;
  setText($("up-result"), shown.result.text);
  setClassName($("up-result"), shown.result.className);
}

function renderFlashStep() {
  const flash = context.lastView()?.flash;
  if (!flash) return;
  const shown = flashDisplay(flash);
  renderProgress($("up-fl-bar"), $("up-fl-percent"), shown);
  setText($("up-fl-target"), shown.target);
  setText($("up-fl-stage"), shown.stage);
}

function render(view) {
  if (!view) return;
  lastUpgradeView = view;
  const config = view.config ?? {};
  if (!checkboxesSet) {
    checkboxesSet = true;
    $("up-auto").checked = Boolean(config.auto_update);
    $("up-auto-install").checked = Boolean(config.auto_install);
  }
  const firmware = Array.isArray(view.firmware) ? view.firmware : [];
  const normal = { ...view, config, firmware };
  setText($("up-server-badge"), view.has_manifest ? `服务器 · ${view.updated ? `v${view.updated}` : "已连接"}` : "服务器 · 未连接");
  renderSignature(view);
  setText($("up-count"), `${firmware.length} 个版本`);
  renderMeta(normal);
  renderWarnings(view);
  renderTarget(normal);
  selectSavedPort(config.port);
  renderList(normal);
  renderDownload(view.download);
  renderFlashStep();
  autoUpdateCheck();
}

async function refresh() {
  const button = $("up-refresh");
  button.disabled = true;
  try {
    const view = await invoke("upgrade_list", {});
    render(view);
    showMessage(`服务器固件列表已刷新 · ${(view.firmware ?? []).length} 个版本`);
  } catch (error) {
    showMetaWarning(`刷新失败：${error}`);
    showMessage(`固件列表刷新失败：${error}`);
  } finally {
    button.disabled = false;
  }
}

async function save() {
  try {
    await invoke("upgrade_set_config", {
      autoUpdate: $("up-auto").checked,
      autoInstall: $("up-auto-install").checked,
      targetId: $("up-target").value || "",
      port: $("up-port").value || "",
    });
    showMessage("升级设置已保存");
  } catch (error) {
    showMessage(`保存设置失败：${error}`);
  }
}

async function download(id) {
  if (!id) {
    showMessage("请先从服务器列表选择一个固件");
    return;
  }
  try {
    await invoke("upgrade_download", { id });
    installHandled = false;
    showMessage("开始下载固件…");
  } catch (error) {
    showMessage(`下载启动失败：${error}`);
  }
}

async function cancelDownload() {
  try {
    render(await invoke("upgrade_cancel", {}));
    showMessage("固件下载已取消");
  } catch (error) {
    showMessage(`取消下载失败：${error}`);
  }
}

async function install() {
  const view = lastUpgradeView;
  const d = view?.download;
  if (!d || d.ok !== true || !d.target_path) return;
  const port = $("up-port").value || view.config?.port || "";
  if (!port) {
    showMessage("请先选择自动安装串口");
    return;
  }
  const mode = installMode(view.firmware, d.name);
  try {
    // What the device held is kept first, as a flash from the flash tab does by default.
    await invoke("flash_start_real", { path: d.target_path, port, mode, backup: true });
    resetFlashLog();
    showMessage(`自动安装：正在刷入 ${d.name} → ${port}`);
    context.clickTab("flash");
  } catch (error) {
    showMessage(`刷入失败：${error}`);
  }
}

function autoUpdateCheck() {
  if (autoUpdateDone || !simStarted || !lastUpgradeView) return;
  const view = lastUpgradeView;
  if (!view.config?.auto_update || !view.has_manifest || !(view.firmware?.length > 0)) return;
  autoUpdateDone = true;
  const decision = autoUpdateDecision(view, context.lastView()?.firmware?.name);
  if (!decision) return;
  const { entry } = decision;
  if (decision.download) {
    selectedId = entry.id;
    for (const item of $("up-firmware-list").querySelectorAll(".up-item")) {
      toggleClass(item, "active", item.dataset.id === selectedId);
    }
    showMessage(`自动升级：发现 ${entry.title} v${entry.version}，开始下载`);
    download(entry.id);
  } else {
    showMessage(`自动升级：${entry.title} 已是最新 (v${entry.version})`);
  }
}

async function poll() {
  try {
    const view = await invoke("upgrade_status", {});
    render(view);
    if (autoInstallDue(view.download, $("up-auto-install").checked, installHandled)) {
      installHandled = true;
      await install();
      await invoke("upgrade_consume", {});
    }
  } catch {
    // the next poll tries again
  }
}

async function fillPorts() {
  const select = $("up-port");
  let options;
  try {
    const ports = await invoke("list_ports", { real: true });
    options = Array.isArray(ports) && ports.length > 0
      ? ports.map((port) => ({ value: port.name, text: `${port.name} — ${port.desc}` }))
      : [{ value: "", text: "未检测到真实烧录设备" }];
  } catch {
    options = [{ value: "", text: "串口检测失败" }];
  }
  fillOptions(select, options);
  selectSavedPort(lastUpgradeView?.config?.port);
}

/**
 * Installs the tab: the poll, the buttons, then the port list and the first refresh once
 * `simStartUp` settles (when the simulator has loaded its first firmware). The promise settles
 * when both have been answered.
 */
export function initUpgrade(shared, simStartUp = Promise.resolve()) {
  context = shared;
  manifestUrl = platform.manifestUrl || $("up-manifest-url")?.textContent || "";
  renderMeta({});
  setInterval(poll, POLL_MS);
  $("up-refresh").addEventListener("click", refresh);
  $("up-save").addEventListener("click", save);
  $("up-install").addEventListener("click", install);
  $("up-cancel")?.addEventListener("click", cancelDownload);
  $("up-port").addEventListener("change", () => { portTouched = true; });
  // The real-port listing starts a Python process and the refresh asks the server: both wait
  // until the simulator has shown its first firmware, so the window's start does not share the
  // processor with them.
  return Promise.resolve(simStartUp).catch(() => {}).then(() => {
    simStarted = true;
    autoUpdateCheck();
    return Promise.allSettled([fillPorts(), refresh()]);
  });
}
