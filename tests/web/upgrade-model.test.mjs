// The upgrade tab's pure logic: read-outs, the automatic update decision, the install mode.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  autoInstallDue, autoUpdateDecision, autoUpdateTarget, downloadDisplay, entryDetail, flashDisplay, installMode,
  pillClass, signatureBadge, targetOptionText, upgradeKindLabel, upgradeModeLabel, upgradeWarnings, versionInName,
} from "../../web/assets/upgrade-model.js";

const entry = (id, name, kind, mode, version = "1.0.0") =>
  ({ id, name, title: `T-${id}`, kind, version, size: 1572864, sha256: "ab".repeat(32), mode, note: "n", file: name });

test("kind and mode labels, pills only ever carry one plain class word", () => {
  assert.deepEqual(["audio", "clock", "word", "unknown", "<b>"].map(upgradeKindLabel),
    ["学习播放器", "圆时钟", "单词轮播", "unknown", "<b>"]);
  assert.deepEqual(["full", "app", "", "FULL"].map(upgradeModeLabel),
    ["完整镜像 @0x0", "仅 app @0x10000", "仅 app @0x10000", "仅 app @0x10000"]);
  assert.equal(pillClass("kind", "audio"), "up-pill kind-audio");
  assert.equal(pillClass("mode", "full"), "up-pill mode-full");
  assert.equal(pillClass("kind", "audio active"), "up-pill");
  assert.equal(pillClass("kind", "<b>"), "up-pill");
});

test("entry lines: version, size, note, and the first twelve digest digits", () => {
  assert.deepEqual(entryDetail(entry("a", "a.bin", "clock", "app", "1.2.0")),
    ["v1.2.0 · 1.50 MB · n", "SHA256 abababababab…"]);
  assert.equal(targetOptionText(entry("a", "a.bin", "clock", "app", "1.2.0")), "T-a · v1.2.0");
});

test("download read-out through its states", () => {
  assert.deepEqual(downloadDisplay(undefined), {
    width: "0%", barClass: "progress-bar", percent: "0%", name: "未开始", size: "—", stage: "待机",
    stageClass: "flash-stage", installEnabled: false, cancelShown: false,
    result: { text: "尚未升级", className: "flash-result dim" },
  });
  const running = downloadDisplay({ active: true, running: true, name: "a.bin", bytes: 512, total: 1048576,
    progress: 0, stage: "下载中" });
  assert.equal(running.size, "0.5 KB / 1.00 MB");
  assert.equal(running.stage, "下载中");
  assert.equal(running.installEnabled, false);
  assert.deepEqual(running.result, { text: "正在下载… 下载中", className: "flash-result dim" });
  assert.equal(running.cancelShown, true, "the cancel button shows beside a running download only");
  const cancelled = downloadDisplay({ active: true, cancelled: true, name: "a.bin", stage: "已取消", progress: 30 });
  assert.equal(cancelled.cancelShown, false);
  assert.equal(cancelled.stage, "已取消");
  assert.deepEqual(cancelled.result, { text: "下载已取消", className: "flash-result dim" });

  const done = downloadDisplay({ active: true, ok: true, name: "a.bin", target_path: "/c/a.bin", progress: 100,
    bytes: 2048, total: 2048, stage: "下载完成" });
  assert.equal(done.barClass, "progress-bar done");
  assert.equal(done.stageClass, "flash-stage done");
  assert.equal(done.installEnabled, true);
  assert.deepEqual(done.result, { text: "固件已下载到缓存 · 可刷入设备", className: "flash-result ok" });
  assert.equal(downloadDisplay({ ...done, target_path: "" }).installEnabled, false);

  const failed = downloadDisplay({ active: true, failed: true, name: "", stage: "", progress: 40, error: "" });
  assert.equal(failed.barClass, "progress-bar error");
  assert.equal(failed.stageClass, "flash-stage error");
  assert.equal(failed.name, "—");
  assert.equal(failed.stage, "—");
  assert.equal(failed.installEnabled, false);
  assert.deepEqual(failed.result, { text: "下载失败：未知错误", className: "flash-result err" });
  assert.equal(downloadDisplay({ failed: true, error: "下载中断: x" }).result.text, "下载失败：下载中断: x");
});

test("flash read-out of the install step", () => {
  assert.deepEqual(flashDisplay({ active: false, progress: 0 }),
    { width: "0%", barClass: "progress-bar", percent: "0%", target: "未开始", stage: "待机" });
  assert.deepEqual(flashDisplay({ active: true, ok: true, progress: 100, name: "a.bin", port: "/dev/ttyACM0",
    stage: "完成" }),
  { width: "100%", barClass: "progress-bar done", percent: "100%", target: "a.bin → /dev/ttyACM0", stage: "完成" });
  assert.equal(flashDisplay({ active: true, failed: true, progress: 30 }).barClass, "progress-bar error");
});

test("the installed version is the first three-part number in the name", () => {
  for (const [name, version] of [
    ["tavro-study-v1.3.0.bin", "1.3.0"], ["fw_2.10.11_3.0.0.bin", "2.10.11"], ["v1.2.bin", null],
    ["tavro-study.bin", null], ["1.2.3.4.bin", "1.2.3"], [undefined, null],
  ]) assert.equal(versionInName(name), version, String(name));
});

test("automatic update follows the tracked id, else the first full audio image, else the first entry", () => {
  const list = [entry("c", "c.bin", "clock", "full"), entry("a1", "a1.bin", "audio", "app"),
    entry("a2", "a2.bin", "audio", "full")];
  assert.equal(autoUpdateTarget(list, "a1").id, "a1");
  assert.equal(autoUpdateTarget(list, "gone").id, "a2");
  assert.equal(autoUpdateTarget(list, "").id, "a2");
  assert.equal(autoUpdateTarget(list.slice(0, 2), "gone").id, "c");
  assert.equal(autoUpdateTarget([], "c"), null);
});

test("automatic update downloads unless the loaded firmware of that name is as new", () => {
  const view = (version, config = {}) => ({
    config: { auto_update: true, auto_install: false, target_id: "s", port: "", ...config },
    has_manifest: true,
    firmware: [entry("s", "tavro-study-v1.3.0.bin", "audio", "full", version)],
  });
  const cases = [
    // [target version, loaded name, download?]
    ["1.3.0", "tavro-study-v1.3.0.bin", false],
    ["1.3", "tavro-study-v1.3.0.bin", false],
    ["1.3.1", "tavro-study-v1.3.0.bin", true],
    ["1.10.0", "tavro-study-v1.3.0.bin", true],
    ["1.2.9", "tavro-study-v1.3.0.bin", false],
    ["1.3.0", "other-v1.3.0.bin", true],
    ["1.3.0", undefined, true],
  ];
  for (const [version, loaded, expected] of cases) {
    const decision = autoUpdateDecision(view(version), loaded);
    assert.equal(decision.download, expected, `${version} over ${loaded}`);
    assert.equal(decision.entry.id, "s");
  }
  // A target named with no version at all counts as not installed.
  const plain = view("1.0.0");
  plain.firmware[0].name = "tavro-study.bin";
  assert.equal(autoUpdateDecision(plain, "tavro-study.bin").download, true);
  assert.equal(autoUpdateDecision(view("1.0.0", { auto_update: false }), undefined), null);
  assert.equal(autoUpdateDecision({ ...view("1.0.0"), has_manifest: false }, undefined), null);
  assert.equal(autoUpdateDecision({ ...view("1.0.0"), firmware: [] }, undefined), null);
});

test("install mode comes from the manifest entry, else from 'merged' in the name", () => {
  const list = [entry("m", "words-merged.bin", "word", "app"), entry("s", "study.bin", "audio", "full")];
  assert.equal(installMode(list, "words-merged.bin"), "app");
  assert.equal(installMode(list, "study.bin"), "full");
  assert.equal(installMode(list, "old-merged.bin"), "full");
  assert.equal(installMode(list, "old.bin"), "app");
  assert.equal(installMode([], "x-merged.bin"), "full");
});

test("signature tag: signed with its trusted comment, unsigned, or hidden without a manifest", () => {
  assert.deepEqual(signatureBadge({ has_manifest: true, signature: "verified", signature_comment: "<b>v2</b>" }),
    { hidden: false, text: "已签名 · <b>v2</b>", title: "已签名 · <b>v2</b>", className: "sim-tag sig-ok" });
  assert.equal(signatureBadge({ has_manifest: true, signature: "verified", signature_comment: "" }).text, "已签名");
  assert.deepEqual(signatureBadge({ has_manifest: true, signature: "none", signature_comment: "" }),
    { hidden: false, text: "未签名", title: "未签名", className: "sim-tag sig-none" });
  assert.equal(signatureBadge({ has_manifest: true, signature: "verified", signature_comment: "c",
    signature_key_id: "0123456789ABCDEF" }).title, "已签名 · c · 公钥 0123456789ABCDEF");
  assert.equal(signatureBadge({ has_manifest: true }).text, "未签名");
  assert.equal(signatureBadge({ has_manifest: false, signature: "none" }).hidden, true);
  assert.equal(signatureBadge(null).hidden, true);
});

test("the automatic install takes a finished download once, also across a reload", () => {
  const done = { ok: true, target_path: "/cache/a.bin", consumed: false };
  assert.equal(autoInstallDue(done, true, false), true);
  assert.equal(autoInstallDue(done, true, true), false, "this page handled it");
  assert.equal(autoInstallDue({ ...done, consumed: true }, true, false), false, "a page before the reload did");
  assert.equal(autoInstallDue(done, false, false), false);
  assert.equal(autoInstallDue({ ok: false, running: true }, true, false), false);
  assert.equal(autoInstallDue(undefined, true, false), false);
});

test("warnings under the settings: unsigned automatic install first, then a stale feed", () => {
  assert.deepEqual(upgradeWarnings({ install_warning: "i", manifest_warning: "m" }), ["i", "m"]);
  assert.deepEqual(upgradeWarnings({ install_warning: "", manifest_warning: "m" }), ["m"]);
  assert.deepEqual(upgradeWarnings({}), []);
  assert.deepEqual(upgradeWarnings(null), []);
});
