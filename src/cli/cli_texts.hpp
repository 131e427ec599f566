#pragma once
// What the flash command prints while and after it flashes. Texts with {} are
// fmt format strings. Option help and usage errors stay with their options.

namespace tavro {

// A device's result in the summary table
inline constexpr const char* kResultOk = "成功";
inline constexpr const char* kResultFailed = "失败";
inline constexpr const char* kResultAborted = "已中止";
inline constexpr const char* kResultWaiting = "等待";
inline constexpr const char* kResultRunning = "进行中";

// The summary table's columns (the MAC column is named "MAC")
inline constexpr const char* kColumnPort = "串口";
inline constexpr const char* kColumnResult = "结果";
inline constexpr const char* kColumnChip = "芯片";
inline constexpr const char* kColumnTime = "用时";

// After the table: each device that did not succeed (port, error), then the count
inline constexpr const char* kDeviceNotFlashed = "失败：{} · {}";
inline constexpr const char* kStationSummary = "{} 台设备：{} 台成功，{} 台未成功";

// After the table, with --boot-wait: each written device's boot (port, project, version)
inline constexpr const char* kDeviceBooted = "已启动：{} · {} {}";
inline constexpr const char* kDeviceNotBooted = "未见启动：{}";

// The pre-flight check warned and --force was not given
inline constexpr const char* kNeedsForce = "未烧录；确认无误后加 --force 仍要烧录";
// The first Ctrl-C while devices are written
inline constexpr const char* kInterruptWarning =
    "正在写入设备，现在中断可能使设备无法启动。再按一次 Ctrl-C 中止全部设备。";

}  // namespace tavro

namespace tavro {

// The monitor command: its keys, said once at the start
inline constexpr const char* kMonitorKeys =
    "--- 退出: Ctrl+] | 复位: Ctrl+T Ctrl+R | 复位进入下载模式: Ctrl+T Ctrl+P | 发送 Ctrl+T: Ctrl+T Ctrl+T ---";

}  // namespace tavro
