// The flash station section's pure logic, run by node --test without a window.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  deviceLook, rowsKey, startLook, stationPorts, stationRequest, stationSummary,
} from "../../web/assets/station-model.js";

const device = (fields) => ({
  port: "COM3", state: "running", stage: "写 Flash", progress: 55, chip: "", mac: "", seconds: 3.14, error: "",
  hint: "", ...fields,
});

test("the tickable ports and the hint when there are none", () => {
  const choice = stationPorts([
    { name: "COM3", desc: "USB-SERIAL CH340", real: true }, { name: "", desc: "x" },
    { name: "socket://127.0.0.1:4000", desc: "", real: true },
  ]);
  assert.deepEqual(choice.options, [
    { name: "COM3", label: "COM3 · USB-SERIAL CH340" }, { name: "socket://127.0.0.1:4000", label: "socket://127.0.0.1:4000" },
  ]);
  assert.equal(choice.hintClass, "port-hint");
  for (const answer of [[], null, "nonsense"]) {
    const none = stationPorts(answer);
    assert.deepEqual(none.options, []);
    assert.equal(none.hintClass, "port-hint warn");
  }
});

test("a start asks for the ticked ports in the order listed, or says what is missing", () => {
  const options = [{ name: "COM5" }, { name: "COM3" }, { name: "COM4" }];
  assert.deepEqual(stationRequest("/fw/a.bin", "app", new Set(["COM4", "COM5", "COM9"]), options),
    { path: "/fw/a.bin", ports: ["COM5", "COM4"], mode: "app" });
  assert.equal(stationRequest("/fw/a.bin", "weird", new Set(["COM3"]), options).mode, "full");
  assert.deepEqual(stationRequest("", "full", new Set(["COM3"]), options), { error: "请先选择固件镜像" });
  assert.deepEqual(stationRequest("/fw/a.bin", "full", new Set(["COM9"]), options), { error: "请至少勾选一个串口" });
});

test("each device's row for every state", () => {
  const cases = [
    [device({}), { state: "烧录中", stateClass: "station-state", width: "55%", barClass: "progress-bar",
      time: "3.1 s", abortDisabled: false, detail: "" }],
    [device({ state: "waiting", progress: 0, stage: "" }), { state: "等待", stage: "—", abortDisabled: false }],
    [device({ state: "ok", progress: 100, chip: "ESP32-S3", mac: "7c:df:a1:3e:2b:11" }), {
      state: "成功", stateClass: "station-state done", barClass: "progress-bar done", abortDisabled: true,
      detail: "ESP32-S3 · 7c:df:a1:3e:2b:11" }],
    [device({ state: "failed", error: "A fatal error occurred: MD5 of file does not match", hint: "提示：重新烧录",
      chip: "ESP32-S3" }), { state: "失败", stateClass: "station-state error", barClass: "progress-bar error",
      detail: "A fatal error occurred: MD5 of file does not match 提示：重新烧录", abortDisabled: true }],
    [device({ state: "aborted", error: "已中止" }), { state: "已中止", detail: "已中止", abortDisabled: true }],
    // Out-of-range numbers from an older backend never break the bar.
    [device({ progress: 250 }), { width: "100%" }],
    [device({ progress: "x", seconds: null }), { width: "0%", time: "0.0 s" }],
  ];
  for (const [input, expected] of cases) {
    const look = deviceLook(input);
    for (const [key, value] of Object.entries(expected)) assert.equal(look[key], value, `${input.state} ${key}`);
  }
});

test("the summary and the start button follow the station", () => {
  assert.equal(stationSummary({ running: false, devices: [] }).text, "尚未开始批量烧录");
  assert.equal(stationSummary(null).className, "flash-result dim");
  const running = { running: true, name: "a.bin", done: 1, devices: [device({ state: "ok" }), device({})] };
  assert.equal(stationSummary(running).text, "批量烧录中 · 1/2 台已结束 · a.bin");
  const allOk = { running: false, name: "a.bin", done: 2, devices: [device({ state: "ok" }), device({ state: "ok" })] };
  assert.deepEqual(stationSummary(allOk), { text: "全部成功 · 2 台设备已写入 a.bin", className: "flash-result ok" });
  const mixed = { running: false, done: 2, devices: [device({ state: "ok" }), device({ state: "aborted" })] };
  assert.deepEqual(stationSummary(mixed), { text: "1 台成功，1 台未成功", className: "flash-result err" });

  assert.deepEqual(startLook(null, 0, false), { disabled: true, text: "开始批量烧录（0 台）" });
  assert.deepEqual(startLook(allOk, 3, false), { disabled: false, text: "开始批量烧录（3 台）" });
  assert.deepEqual(startLook(allOk, 3, true), { disabled: false, text: "有警告，仍要开始" });
  assert.equal(startLook(running, 3, false).disabled, true);

  assert.equal(rowsKey(running), rowsKey({ devices: [device({ stage: "校验" }), device({ state: "ok" })] }));
  assert.notEqual(rowsKey(running), rowsKey({ devices: [device({ port: "COM4" }), device({})] }));
});
