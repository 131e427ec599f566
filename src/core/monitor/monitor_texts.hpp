#pragma once
// What the serial monitor says to its user. Texts with values are fmt format strings.

namespace tavro {

// A port name the monitor cannot take.
inline constexpr const char* kMonitorNoPort = "请选择串口";
inline constexpr const char* kMonitorBadBaud = "波特率无效: {}";
inline constexpr const char* kMonitorBadUrl = "无效的串口地址: {}";
inline constexpr const char* kMonitorBadResetMode = "未知的复位方式: {}（应为 run 或 bootloader）";
inline constexpr const char* kMonitorNotRunning = "串口监视未运行";
inline constexpr const char* kMonitorSaveFailed = "无法写入日志文件 {}: {}";

// The monitor's own lines among the device's.
inline constexpr const char* kMonitorOpened = "--- 串口监视: {} @ {} baud ---";
inline constexpr const char* kMonitorPortGone = "--- 串口已断开 ({})，等待设备重新出现… ---";
inline constexpr const char* kMonitorReconnected = "--- 已重新连接: {} ---";
inline constexpr const char* kMonitorResetRun = "--- 复位设备 (运行) ---";
inline constexpr const char* kMonitorResetBootloader = "--- 复位设备 (进入下载模式) ---";
inline constexpr const char* kMonitorDropped = "--- 显示跟不上，略过了 {} 行（保存的日志中完整保留）---";
inline constexpr const char* kMonitorStopped = "--- 串口监视已停止 ---";
inline constexpr const char* kMonitorSaving = "--- 日志保存到 {} ---";

// Backtraces: decoded against which ELF, or why not.
inline constexpr const char* kBacktraceNoElf = "--- 回溯未解析: 未找到固件的 ELF 文件 ---";
inline constexpr const char* kBacktraceElfUnreadable = "--- 回溯未解析: 无法读取 ELF 文件 {}: {} ---";
inline constexpr const char* kBacktraceUnsupported = "--- 回溯未解析: 此版本不支持解析 ELF 调试信息 ---";
inline constexpr const char* kBacktraceUnknown = "?? ??:0";

}  // namespace tavro
