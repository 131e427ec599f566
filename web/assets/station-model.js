// The flash station section's pure logic ("批量烧录"): which ports can be ticked, what a start
// asks for, and how each device's row and the summary look. Checked by node --test.

const STATE_TEXT = { waiting: "等待", running: "烧录中", ok: "成功", failed: "失败", aborted: "已中止" };
const STATE_CLASS = { waiting: "", running: "", ok: "done", failed: "error", aborted: "error" };

/** The tickable ports of a list_ports {"real": true} answer, or why there are none. */
export function stationPorts(ports) {
  const list = Array.isArray(ports) ? ports.filter((p) => p && typeof p.name === "string" && p.name !== "") : [];
  const options = list.map((p) => ({ name: p.name, label: p.desc ? `${p.name} · ${p.desc}` : p.name }));
  return {
    options,
    hint: options.length === 0 ? "未检测到真实烧录口，请连接设备后刷新" : `勾选要同时烧录的设备（共 ${options.length} 个串口）`,
    hintClass: options.length === 0 ? "port-hint warn" : "port-hint",
  };
}

/**
 * The station_start arguments for the chosen firmware, mode and ticked ports (in the order the
 * list shows them), or { error } when something is missing.
 */
export function stationRequest(path, mode, ticked, options) {
  if (!path) return { error: "请先选择固件镜像" };
  const ports = options.map((o) => o.name).filter((name) => ticked.has(name));
  if (ports.length === 0) return { error: "请至少勾选一个串口" };
  return { path, ports, mode: mode === "app" ? "app" : "full" };
}

/** One device's row: state, stage, bar, time, the error with its hint, and whether it can be aborted. */
export function deviceLook(device) {
  const progress = Math.max(0, Math.min(100, Number(device.progress) || 0));
  const state = STATE_TEXT[device.state] ?? String(device.state);
  const stateClass = `station-state ${STATE_CLASS[device.state] ?? ""}`.trim();
  const seconds = Number(device.seconds) || 0;
  const who = [device.chip, device.mac].filter(Boolean).join(" · ");
  let detail = who;
  if (device.state === "failed" || device.state === "aborted") {
    detail = [device.error, device.hint].filter(Boolean).join(" ");
  }
  return {
    port: String(device.port),
    state,
    stateClass,
    stage: device.stage || "—",
    width: `${progress}%`,
    percent: `${progress}%`,
    barClass: `progress-bar ${STATE_CLASS[device.state] ?? ""}`.trim(),
    time: `${seconds.toFixed(1)} s`,
    detail,
    abortDisabled: !(device.state === "running" || device.state === "waiting"),
  };
}

/** The line over the rows, for no station yet, a running one and a finished one. */
export function stationSummary(view) {
  const devices = Array.isArray(view?.devices) ? view.devices : [];
  if (devices.length === 0) return { text: "尚未开始批量烧录", className: "flash-result dim" };
  const ok = devices.filter((d) => d.state === "ok").length;
  const done = Number(view.done) || 0;
  if (view.running) {
    return { text: `批量烧录中 · ${done}/${devices.length} 台已结束 · ${view.name ?? ""}`, className: "flash-result dim" };
  }
  if (ok === devices.length) return { text: `全部成功 · ${ok} 台设备已写入 ${view.name ?? ""}`, className: "flash-result ok" };
  return { text: `${ok} 台成功，${devices.length - ok} 台未成功`, className: "flash-result err" };
}

/** The start button: its text and whether it is disabled (a station runs, nothing ticked). */
export function startLook(view, tickedCount, warned) {
  const running = Boolean(view?.running);
  return {
    disabled: running || tickedCount === 0,
    text: running ? "批量烧录进行中…" : warned ? "有警告，仍要开始" : `开始批量烧录（${tickedCount} 台）`,
  };
}

/** A key that changes only when the rows to draw change (ports and their order). */
export function rowsKey(view) {
  const devices = Array.isArray(view?.devices) ? view.devices : [];
  return JSON.stringify(devices.map((d) => d.port));
}
