// The flash tab's "批量烧录" section: tick real ports, start one image on all of them at once,
// follow a row per device and abort any of them. It uses the firmware and mode chosen in the
// flash card above; the single-device flow is left as it is.
//
// Ports, stages and errors come from the backend and esptool: they go in as text, never markup.
import { $, el, replaceChildrenKeyed, setClassName, setDisabled, setStyle, setText } from "./dom.js";
import { deviceLook, rowsKey, startLook, stationPorts, stationRequest, stationSummary } from "./station-model.js";

const POLL_MS = 500;

let context = null;
let options = [];
const ticked = new Set();
let lastView = null;
// The warnings of the image shown for the current choice; a second press starts anyway.
let warnedFor = null;
let polling = null;
let refreshes = 0;

function chosenMode() {
  return document.querySelector('input[name="flash-mode"]:checked')?.value ?? "full";
}

function choiceKey() {
  return JSON.stringify([$("flash-fw").value, chosenMode(), [...ticked].sort()]);
}

function renderStart() {
  const look = startLook(lastView, ticked.size, warnedFor === choiceKey());
  setDisabled($("station-start"), look.disabled);
  setText($("station-start"), look.text);
}

function renderPorts() {
  const key = JSON.stringify(options.map((o) => [o.name, o.label]));
  replaceChildrenKeyed($("station-ports"), key, () => options.map((option) => {
    const label = el("label", "check-row station-port");
    const box = document.createElement("input");
    box.type = "checkbox";
    box.value = option.name;
    box.checked = ticked.has(option.name);
    box.addEventListener("change", () => {
      if (box.checked) ticked.add(option.name);
      else ticked.delete(option.name);
      renderStart();
    });
    label.append(box, el("span", "", option.label));
    return label;
  }));
}

/** Refills the port list from list_ports {"real": true}, keeping the ticks of ports still there. */
export async function refreshStationPorts() {
  const refresh = ++refreshes;
  let answer = [];
  try {
    answer = await context.invoke("list_ports", { real: true });
  } catch {
    answer = [];
  }
  if (refresh !== refreshes) return;
  const choice = stationPorts(answer);
  options = choice.options;
  for (const name of [...ticked]) if (!options.some((o) => o.name === name)) ticked.delete(name);
  renderPorts();
  setText($("station-port-hint"), choice.hint);
  setClassName($("station-port-hint"), choice.hintClass);
  renderStart();
}

function buildRow(device) {
  const row = el("div", "station-row");
  row.dataset.port = device.port;
  const head = el("div", "station-row-head");
  const abort = el("button", "ctrl-btn station-abort", "■ 中止");
  abort.addEventListener("click", () => abortDevice(device.port));
  head.append(el("span", "station-port-name mono", device.port), el("span", "station-state"),
    el("span", "station-stage"), el("span", "station-time mono"), abort);
  const track = el("div", "progress-track");
  track.append(el("div", "progress-bar"));
  row.append(head, track, el("div", "station-detail"));
  return row;
}

function renderStation(view) {
  lastView = view;
  const rows = $("station-rows");
  const devices = Array.isArray(view?.devices) ? view.devices : [];
  replaceChildrenKeyed(rows, rowsKey(view), () => devices.map(buildRow));
  devices.forEach((device, index) => {
    const row = rows.children[index];
    if (!row) return;
    const look = deviceLook(device);
    setText(row.querySelector(".station-state"), look.state);
    setClassName(row.querySelector(".station-state"), look.stateClass);
    setText(row.querySelector(".station-stage"), look.stage);
    setText(row.querySelector(".station-time"), look.time);
    setText(row.querySelector(".station-detail"), look.detail);
    const bar = row.querySelector(".progress-bar");
    setStyle(bar, "width", look.width);
    setClassName(bar, look.barClass);
    setDisabled(row.querySelector(".station-abort"), look.abortDisabled);
  });
  const summary = stationSummary(view);
  setText($("station-summary"), summary.text);
  setClassName($("station-summary"), summary.className);
  const problem = view?.record_error ?? "";
  setText($("station-record"), problem);
  $("station-record").hidden = problem === "";
  renderStart();
  if (view?.running) startPolling();
  else stopPolling();
}

async function pollOnce() {
  try {
    renderStation(await context.invoke("station_status"));
  } catch {
    // the next poll tries again
  }
}

function startPolling() {
  if (polling === null) polling = setInterval(pollOnce, POLL_MS);
}

function stopPolling() {
  if (polling !== null) clearInterval(polling);
  polling = null;
}

async function startStation() {
  const request = stationRequest($("flash-fw").value, chosenMode(), ticked, options);
  if (request.error) {
    context.showMessage(request.error);
    return;
  }
  // The flash dialog's check: shown first, a second press starts anyway.
  const key = choiceKey();
  if (warnedFor !== key) {
    let warnings = [];
    try {
      warnings = (await context.invoke("flash_check", { path: request.path, mode: request.mode })).warnings ?? [];
    } catch (error) {
      context.showMessage(`批量烧录启动失败: ${error}`);
      return;
    }
    if (warnings.length > 0) {
      warnedFor = key;
      setText($("station-summary"), warnings.join(" "));
      setClassName($("station-summary"), "flash-result err");
      renderStart();
      return;
    }
  }
  warnedFor = null;
  try {
    renderStation(await context.invoke("station_start", request));
  } catch (error) {
    context.showMessage(`批量烧录启动失败: ${error}`);
  }
}

async function abortDevice(port) {
  try {
    renderStation(await context.invoke("station_abort", { port }));
  } catch (error) {
    context.showMessage(`中止失败: ${error}`);
  }
}

export function initStation(shared) {
  context = shared;
  $("station-start").addEventListener("click", () => startStation());
  $("station-refresh").addEventListener("click", () => refreshStationPorts());
  $("flash-fw").addEventListener("change", () => renderStart());
  for (const radio of document.querySelectorAll('input[name="flash-mode"]')) {
    radio.addEventListener("change", () => renderStart());
  }
  // A station started before the page was (re)loaded shows up at once.
  return Promise.allSettled([refreshStationPorts(), pollOnce()]);
}
