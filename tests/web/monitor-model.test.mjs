// The "串口监视" section's pure logic, run by node --test without a window.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  KEEP_LINES, SHOW_LINES, defaultSavePath, emptyLog, lineClass, lineVisible, makeFilter, monitorLook,
  realFlashEnded, takeAnswer, visibleTail,
} from "../../web/assets/monitor-model.js";

const line = (seq, fields = {}) => ({ seq, time: 0, kind: "device", text: `line ${seq}`, level: "", tag: "", ...fields });

test("answers are taken in order, once each, with a marker where lines were missed", () => {
  const log = emptyLog();
  assert.deepEqual(takeAnswer(log, { lines: [line(1), line(2)], dropped: 0, last: 2 }).map((l) => l.seq), [1, 2]);
  // The same answer again (two polls crossed): nothing new.
  assert.deepEqual(takeAnswer(log, { lines: [line(1), line(2)], dropped: 0, last: 2 }), []);
  const added = takeAnswer(log, { lines: [line(10), line(11)], dropped: 7, last: 11 });
  assert.equal(added[0].kind, "dropped");
  assert.match(added[0].text, /略过了 7 行/);
  assert.deepEqual(added.slice(1).map((l) => l.seq), [10, 11]);
  assert.equal(log.last, 11);
  for (const nonsense of [null, {}, { lines: "x" }]) assert.deepEqual(takeAnswer(log, nonsense), []);
});

test("the page keeps a bounded tail of the lines", () => {
  const log = emptyLog();
  const many = Array.from({ length: KEEP_LINES + 10 }, (_, i) => line(i + 1));
  takeAnswer(log, { lines: many, dropped: 0, last: many.length });
  assert.equal(log.lines.length, KEEP_LINES);
  assert.equal(log.lines[0].seq, 11);
  assert.equal(visibleTail(log.lines, makeFilter(["E", "W", "I", "D", "V"], "")).length, SHOW_LINES);
});

test("level and tag filters; the monitor's own lines always show", () => {
  const boot = line(1, { level: "I", tag: "boot", text: "I (31) boot: ESP-IDF v5.1" });
  const wifi = line(2, { level: "W", tag: "wifi", text: "W (900) wifi: retry" });
  const plain = line(3, { text: "ESP-ROM:esp32s3-20210327" });
  const event = line(4, { kind: "event", text: "--- 串口已断开 ---" });
  const cases = [
    [["E", "W", "I", "D", "V"], "", [true, true, true, true]],
    [["W"], "", [false, true, true, true]],
    [[], "", [false, false, false, true]],
    [["I", "W"], "boot", [true, false, false, true]],
    [["I", "W"], "wifi, boot", [true, true, false, true]],
  ];
  for (const [levels, tags, expected] of cases) {
    const filter = makeFilter(levels, tags);
    assert.deepEqual([boot, wifi, plain, event].map((l) => lineVisible(l, filter)), expected, `${levels} ${tags}`);
  }
  assert.equal(lineClass(boot), "mon-line mon-i");
  assert.equal(lineClass(line(5, { level: "E" })), "mon-line mon-e");
  assert.equal(lineClass(event), "mon-line mon-event");
  assert.equal(lineClass(line(6, { kind: "decoded" })), "mon-line mon-decoded");
});

test("a real flash that ends opens the monitor; a simulated one or a running one does not", () => {
  const running = { running: true, real: true };
  assert.equal(realFlashEnded(running, { running: false, real: true, ok: true }), true);
  assert.equal(realFlashEnded(running, { running: false, real: true, failed: true }), true);
  assert.equal(realFlashEnded(running, { running: true, real: true }), false);
  assert.equal(realFlashEnded({ running: true, real: false }, { running: false, ok: true }), false);
  assert.equal(realFlashEnded(null, { running: false, real: true, ok: true }), false);
  // Aborted by the user: nothing to watch.
  assert.equal(realFlashEnded(running, { running: false, real: true, aborted: true }), false);
});

test("the save file's default name sits beside the snapshot", () => {
  const when = new Date(2026, 11, 18, 14, 3, 7);
  assert.equal(defaultSavePath("/root/Kerfen/Tavro/simulator-vanta/snapshot.bmp", when),
    "/root/Kerfen/Tavro/simulator-vanta/monitor-20261218-140307.log");
  assert.equal(defaultSavePath("D:\\Kerfen\\Tavro\\simulator-vanta\\snapshot.bmp", when),
    "D:\\Kerfen\\Tavro\\simulator-vanta\\monitor-20261218-140307.log");
  assert.equal(defaultSavePath(undefined, when), "monitor-20261218-140307.log");
});

test("the status line says connected, waiting for the port, or stopped", () => {
  assert.equal(monitorLook(null).running, false);
  const on = monitorLook({ running: true, state: "connected", port: "/dev/ttyUSB0", baud: 115200 });
  assert.equal(on.text, "监视中 · /dev/ttyUSB0 @ 115200");
  assert.equal(on.resetDisabled, false);
  const raw = monitorLook({ running: true, state: "connected", port: "socket://127.0.0.1:4000", baud: 115200 });
  assert.deepEqual([raw.sendDisabled, raw.resetDisabled], [false, true]);
  const waiting = monitorLook({ running: true, state: "waiting", port: "COM3", error: "No such device" });
  assert.match(waiting.text, /等待设备重新出现.*No such device/);
  assert.equal(waiting.resetDisabled, true);
  assert.equal(monitorLook({ running: false, state: "stopped", port: "COM3" }).startText, "▶ 打开串口");
});
