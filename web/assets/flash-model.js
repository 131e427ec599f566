// The flash tab's pure logic: what each element shows for a FlashView, for the chosen kind
// and for a start request. No DOM here, so it runs under node --test.
//
// Rich texts (the help text, the dialog summary) are lists of lines, each a list of segments
// { text, bold, tone }; flash.js turns them into elements and inserts every text as text. A tone
// names one of the style sheet's colours ("red", "danger", "accent"), never a colour itself.

export const IDLE_LOG_LINE = "等待开始刷机…";

const REAL_HELP = [
  [
    { text: "调用本机 " }, { text: "python -m esptool v5.7.0", bold: true },
    { text: " 真实写入 ESP32-S3：连接 → 识别芯片 → 上传 stub → 460800 波特率 → 擦除 → 写 bootloader / 分区表 / app → 校验 → 复位。" },
  ],
  [
    { text: "完整镜像写入 " }, { text: "0x0", bold: true }, { text: "，仅 app 写入 " }, { text: "0x10000", bold: true },
    { text: "。此操作会覆盖设备 Flash，请先备份。" },
  ],
  [{ text: "未检测到设备或驱动未装时，请切回「模拟演示」。" }],
];

const SIM_HELP = [[{
  text: "模拟 esptool v5.7.0 的完整流程：连接 → 识别 ESP32-S3 → 上传 stub → 设置波特率 → 擦除 Flash → "
    + "写 bootloader / 分区表 / app → 校验 → 复位。串口为虚构的模拟端口，不会访问真实硬件；勾选故障注入可演示校验失败分支。",
}]];

const SIM_PORT_HINT = "模拟端口仅用于演示，不会访问真实硬件。";

/** How the configuration card looks for the chosen kind (real = true for "真实烧录"). */
export function kindLook(real) {
  return real
    ? { tag: "真实 · 会写入硬件", tagClass: "sim-tag real", faultHidden: true, start: "开始真实烧录", help: REAL_HELP }
    : { tag: "模拟 · 不写硬件", tagClass: "sim-tag", faultHidden: false, start: "开始模拟刷机", help: SIM_HELP };
}

/** The port choice and its hint from a list_ports answer. */
export function portChoice(ports, real) {
  const list = Array.isArray(ports) ? ports : [];
  if (list.length === 0) {
    return {
      options: [{ value: "", text: "未检测到可用设备" }],
      disabled: true,
      hintClass: real ? "port-hint warn" : "port-hint",
      hint: real ? "未检测到 USB 烧录口。请插上 TAVRO 并确认驱动，或切回「模拟演示」。" : SIM_PORT_HINT,
    };
  }
  return {
    options: list.map((port) => ({ value: String(port.name), text: `${port.name} — ${port.desc}` })),
    disabled: false,
    hintClass: "port-hint",
    hint: real ? "已检测到真实串口。烧录会写入硬件，请确认该端口对应 TAVRO。" : SIM_PORT_HINT,
  };
}

/** The port choice when list_ports itself failed. */
export function portFailure(error) {
  return {
    options: [{ value: "", text: "串口检测失败" }],
    disabled: true,
    hintClass: "port-hint warn",
    hint: `串口检测失败: ${error}`,
  };
}

/** Everything the progress card shows for one FlashView, except the log. */
export function progressLook(v, kind, portValue) {
  const progress = Number(v.progress) || 0;
  return {
    startDisabled: Boolean(v.running) || (kind === "real" && portValue === ""),
    abortDisabled: !v.running,
    applyDisabled: !v.ok,
    width: `${progress}%`,
    percent: `${progress}%`,
    target: v.active ? `${v.real ? "真实" : "模拟"} · ${v.name} → ${v.port}` : "未开始",
    stage: v.active ? String(v.stage) : "待机",
    stageClass: `flash-stage${v.ok ? " done" : ""}${v.failed || v.aborted ? " error" : ""}`,
    barClass: `progress-bar${v.ok ? " done" : v.failed ? " error" : ""}`,
    ...resultLine(v),
    hint: failureHint(v),
  };
}

/** What to do about esptool's failure, shown under the result while the session is failed. */
export function failureHint(v) {
  return v.failed && typeof v.hint === "string" ? v.hint : "";
}

/** The outcome line under the log; the first matching state wins. */
export function resultLine(v) {
  if (v.ok) return { result: `${v.real ? "真实" : "模拟"}刷机成功 · 可应用到模拟器查看结果`, resultClass: "flash-result ok" };
  if (v.failed) {
    return {
      result: v.real ? "真实刷机失败 · esptool 校验未通过，设备可能无法启动" : "刷机失败 · 校验未通过，设备可能无法启动",
      resultClass: "flash-result err",
    };
  }
  if (v.aborted) return { result: "刷机已中止", resultClass: "flash-result err" };
  if (v.running) return { result: `正在烧录… ${v.stage}`, resultClass: "flash-result dim" };
  if (v.active) return { result: "等待操作", resultClass: "flash-result dim" };
  return { result: "尚未刷机", resultClass: "flash-result dim" };
}

/**
 * What identifies the drawn log: its length, and its last line so that a new session whose log
 * happens to be as long as the old one is still redrawn.
 */
export function logKey(logs) {
  const lines = Array.isArray(logs) ? logs : [];
  return lines.length === 0 ? "0" : `${lines.length}\n${lines[lines.length - 1]}`;
}

/** Class list of one flash log line: failures first, then successes. */
export function logLineClass(line) {
  const text = String(line);
  if (/fatal|FAILED|error/i.test(text)) return "log-line err";
  if (/Flash complete|verified|Hard resetting/i.test(text)) return "log-line ok";
  return "log-line";
}

export function modeLabel(mode) {
  return mode === "app" ? "仅 app @0x10000" : "完整镜像 (bootloader + 分区表 + app) @0x0";
}

export function confirmTitle(real) {
  return real ? "⚠ 确认真实烧录到硬件" : "确认开始模拟刷机";
}

/** The tone of the dialog's warnings about the chosen file. */
export const WARNING_TONE = "red";

/**
 * The dialog's summary for a pending request { real, path, port, mode, injectFault }.
 * `warnings` are the flash guard's texts about the chosen file (flash_check), one line each.
 */
export function confirmSummary(request, firmwareLabel, warnings = []) {
  const lines = [
    [{ text: firmwareLabel, bold: true }],
    [{ text: `${request.real ? "真实串口" : "模拟端口"}：` }, { text: request.port }],
    [{ text: `烧录模式：${modeLabel(request.mode)}` }],
  ];
  if (!request.real) lines.push([{ text: `故障注入：${request.injectFault ? "是（演示校验失败）" : "否"}` }]);
  for (const warning of Array.isArray(warnings) ? warnings : []) {
    lines.push([{ text: String(warning), bold: true, tone: WARNING_TONE }]);
  }
  lines.push(request.real
    ? [{ text: "此操作将真实写入 ESP32-S3 Flash，覆盖原有固件，可能导致设备不可用。", tone: "danger" }]
    : [{ text: "仅模拟流程，不会写入任何真实硬件。", tone: "accent" }]);
  return lines;
}

/** The warnings of a flash_check answer, or one line saying why the file could not be checked. */
export function checkWarnings(answer, error = null) {
  if (error !== null) return [`警告：无法检查固件：${error}`];
  return Array.isArray(answer?.warnings) ? answer.warnings.map(String) : [];
}
