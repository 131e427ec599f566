// The flash tab's pure logic, run by node --test without a window.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  checkWarnings, confirmSummary, confirmTitle, kindLook, logKey, logLineClass, portChoice, portFailure,
  progressLook, resultLine,
} from "../../web/assets/flash-model.js";

const IDLE = {
  active: false, running: false, ok: false, failed: false, aborted: false, real: false,
  name: "", path: "", port: "", mode: "", command: "", progress: 0, stage: "", logs: [],
};
const session = (fields) => ({ ...IDLE, active: true, name: "tavro-study.bin", port: "COM3", ...fields });

test("the progress card for idle, running, done, failed and aborted sessions", () => {
  const cases = [
    [IDLE, { percent: "0%", target: "未开始", stage: "待机", stageClass: "flash-stage", barClass: "progress-bar",
      result: "尚未刷机", resultClass: "flash-result dim", abortDisabled: true, applyDisabled: true }],
    [session({ running: true, progress: 44, stage: "写 app" }), {
      percent: "44%", width: "44%", target: "模拟 · tavro-study.bin → COM3", stage: "写 app",
      stageClass: "flash-stage", barClass: "progress-bar", result: "正在烧录… 写 app",
      resultClass: "flash-result dim", startDisabled: true, abortDisabled: false, applyDisabled: true }],
    [session({ ok: true, real: true, port: "/dev/ttyACM0", progress: 100, stage: "完成" }), {
      target: "真实 · tavro-study.bin → /dev/ttyACM0", stageClass: "flash-stage done", barClass: "progress-bar done",
      result: "真实刷机成功 · 可应用到模拟器查看结果", resultClass: "flash-result ok", applyDisabled: false }],
    // A fault-injected run is failed from its start while it still runs.
    [session({ running: true, failed: true, progress: 10, stage: "上传 stub" }), {
      stageClass: "flash-stage error", barClass: "progress-bar error",
      result: "刷机失败 · 校验未通过，设备可能无法启动", resultClass: "flash-result err" }],
    [session({ failed: true, real: true, stage: "烧录失败" }), {
      result: "真实刷机失败 · esptool 校验未通过，设备可能无法启动", resultClass: "flash-result err" }],
    // An abort marks the stage, not the bar.
    [session({ aborted: true, progress: 36, stage: "已中止" }), {
      stageClass: "flash-stage error", barClass: "progress-bar", result: "刷机已中止", resultClass: "flash-result err",
      abortDisabled: true, startDisabled: false }],
    [session({ aborted: true, failed: true, stage: "已中止" }), { barClass: "progress-bar error", result: "刷机失败 · 校验未通过，设备可能无法启动" }],
    [session({ stage: "准备" }), { result: "等待操作", resultClass: "flash-result dim" }],
  ];
  for (const [view, expected] of cases) {
    const look = progressLook(view, "sim", "COM3");
    for (const [key, value] of Object.entries(expected)) assert.equal(look[key], value, `${key} of ${JSON.stringify(view)}`);
  }
});

test("esptool's hint is shown with a failure only", () => {
  const hint = "提示：设备没有应答。";
  assert.equal(progressLook(session({ failed: true, real: true, hint }), "real", "COM3").hint, hint);
  assert.equal(progressLook(session({ running: true, real: true, hint }), "real", "COM3").hint, "");
  assert.equal(progressLook(session({ failed: true, real: true }), "real", "COM3").hint, "");
  assert.equal(progressLook(IDLE, "sim", "COM3").hint, "");
});

test("the start button needs an idle session and, for a real flash, a port", () => {
  assert.equal(progressLook(IDLE, "real", "").startDisabled, true);
  assert.equal(progressLook(IDLE, "real", "/dev/ttyACM0").startDisabled, false);
  assert.equal(progressLook(IDLE, "sim", "").startDisabled, false);
  assert.equal(progressLook(session({ running: true }), "sim", "COM3").startDisabled, true);
});

test("the outcome line: success wins over failure, failure over abort", () => {
  assert.equal(resultLine(session({ ok: true, failed: true })).resultClass, "flash-result ok");
  assert.equal(resultLine(session({ failed: true, aborted: true })).resultClass, "flash-result err");
  assert.equal(resultLine(session({ aborted: true, running: true })).result, "刷机已中止");
});

test("the log key changes with the length and with the last line", () => {
  assert.equal(logKey([]), "0");
  assert.equal(logKey(undefined), "0");
  assert.notEqual(logKey(["a", "b"]), logKey(["a", "b", "c"]));
  // Two sessions of the same length are told apart.
  assert.notEqual(logKey(["x", "Aborted by user."]), logKey(["x", "Flash complete. TAVRO is ready."]));
});

test("the configuration card for each kind", () => {
  const real = kindLook(true);
  assert.deepEqual([real.tag, real.tagClass, real.faultHidden, real.start],
    ["真实 · 会写入硬件", "sim-tag real", true, "开始真实烧录"]);
  const sim = kindLook(false);
  assert.deepEqual([sim.tag, sim.tagClass, sim.faultHidden, sim.start],
    ["模拟 · 不写硬件", "sim-tag", false, "开始模拟刷机"]);
  const plain = (lines) => lines.map((line) => line.map((s) => (s.bold ? `<b>${s.text}</b>` : s.text)).join("")).join("<br />");
  assert.equal(plain(real.help), "调用本机 <b>python -m esptool v5.7.0</b> 真实写入 ESP32-S3：连接 → 识别芯片 → 上传 stub → "
    + "460800 波特率 → 擦除 → 写 bootloader / 分区表 / app → 校验 → 复位。<br />完整镜像写入 <b>0x0</b>，仅 app 写入 "
    + "<b>0x10000</b>。此操作会覆盖设备 Flash，请先备份。<br />未检测到设备或驱动未装时，请切回「模拟演示」。");
  assert.equal(plain(sim.help), "模拟 esptool v5.7.0 的完整流程：连接 → 识别 ESP32-S3 → 上传 stub → 设置波特率 → 擦除 Flash → "
    + "写 bootloader / 分区表 / app → 校验 → 复位。串口为虚构的模拟端口，不会访问真实硬件；勾选故障注入可演示校验失败分支。");
});

test("the port choice for found, missing and failed listings", () => {
  const ports = [{ name: "/dev/ttyACM0", desc: "USB JTAG/serial debug unit", real: true }];
  assert.deepEqual(portChoice(ports, true), {
    options: [{ value: "/dev/ttyACM0", text: "/dev/ttyACM0 — USB JTAG/serial debug unit" }], disabled: false,
    hintClass: "port-hint", hint: "已检测到真实串口。烧录会写入硬件，请确认该端口对应 TAVRO。" });
  assert.equal(portChoice(ports, false).hint, "模拟端口仅用于演示，不会访问真实硬件。");
  assert.deepEqual(portChoice([], true), {
    options: [{ value: "", text: "未检测到可用设备" }], disabled: true, hintClass: "port-hint warn",
    hint: "未检测到 USB 烧录口。请插上 TAVRO 并确认驱动，或切回「模拟演示」。" });
  assert.equal(portChoice([], false).hintClass, "port-hint");
  assert.deepEqual(portFailure("python3 not found"), {
    options: [{ value: "", text: "串口检测失败" }], disabled: true, hintClass: "port-hint warn",
    hint: "串口检测失败: python3 not found" });
});

test("the dialog's title and summary for a simulated and a real request", () => {
  assert.equal(confirmTitle(true), "⚠ 确认真实烧录到硬件");
  assert.equal(confirmTitle(false), "确认开始模拟刷机");
  const text = (lines) => lines.map((line) => line.map((s) => s.text).join(""));
  const sim = confirmSummary({ real: false, path: "/x/a.bin", port: "COM3", mode: "app", injectFault: true }, "a.bin");
  assert.deepEqual(text(sim), ["a.bin", "模拟端口：COM3", "烧录模式：仅 app @0x10000", "故障注入：是（演示校验失败）",
    "仅模拟流程，不会写入任何真实硬件。"]);
  assert.equal(sim[0][0].bold, true);
  assert.equal(sim.at(-1)[0].tone, "accent");
  const real = confirmSummary({ real: true, path: "/x/a.bin", port: "/dev/ttyACM0", mode: "full", injectFault: false }, "固件");
  assert.deepEqual(text(real), ["固件", "真实串口：/dev/ttyACM0", "烧录模式：完整镜像 (bootloader + 分区表 + app) @0x0",
    "此操作将真实写入 ESP32-S3 Flash，覆盖原有固件，可能导致设备不可用。"]);
  assert.equal(real.at(-1)[0].tone, "danger");
  const warned = confirmSummary({ real: false, port: "COM3", mode: "full" }, "a.bin", ["镜像校验和不符"]);
  assert.deepEqual(text(warned).slice(-2), ["镜像校验和不符", "仅模拟流程，不会写入任何真实硬件。"]);
});

test("the flash guard's answer becomes the dialog's warnings", () => {
  assert.deepEqual(checkWarnings({ chip: "ESP32-C3", warnings: ["警告：一", "警告：二"] }), ["警告：一", "警告：二"]);
  assert.deepEqual(checkWarnings({ chip: "ESP32-S3", warnings: [] }), []);
  assert.deepEqual(checkWarnings(null), []);
  assert.deepEqual(checkWarnings(null, "固件文件不存在"), ["警告：无法检查固件：固件文件不存在"]);
});

test("log lines: failures win over successes, any letter case", () => {
  for (const [line, cls] of [
    ["Hash of data verified.", "log-line ok"],
    ["Flash verification FAILED. Device may not boot.", "log-line err"],
    ["A fatal error occurred: MD5 of file does not match data in flash!", "log-line err"],
    ["error: but verified", "log-line err"],
    ["HARD RESETTING via RTS pin...", "log-line ok"],
    ["Flash complete.", "log-line ok"],
    ["Connecting....", "log-line"],
    ["Errors: none", "log-line err"],
  ]) assert.equal(logLineClass(line), cls, line);
});
