#pragma once
// What the application says to the user in its message line and its
// commands' refusals. Texts with {} are fmt format strings.

namespace tavro {

// Requests refused before a command runs, in English: the page and a
// --headless client read them
inline constexpr const char* kRequestTooDeep = "request is nested more than {} levels deep";
inline constexpr const char* kRequestNotJson = "request is not valid JSON";
inline constexpr const char* kRequestNotObject = "request must be a JSON object";
inline constexpr const char* kRequestWithoutCmd = "request needs \"cmd\" as a string";
inline constexpr const char* kRequestLineTooLong = "request line is longer than {} bytes";
inline constexpr const char* kUnknownCommand = "unknown command: {}";
inline constexpr const char* kArgsNotObject = "invalid arguments for command {}: expected a JSON object";
// The argument's key, the command, and for a wrong type the type expected
inline constexpr const char* kMissingArgument = "missing argument \"{}\" for command {}";
inline constexpr const char* kWrongArgumentType = "invalid argument \"{}\" for command {}: expected {}";
inline constexpr const char* kPathWithNul =
    "invalid argument \"{}\" for command {}: a path may not contain a NUL character";
inline constexpr const char* kPortWithNul =
    "invalid argument \"{}\" for command {}: a port name may not contain a NUL character";
// A command that threw: its name, and what it threw when that says anything
inline constexpr const char* kInternalErrorBecause = "internal error in {}: {}";
inline constexpr const char* kInternalError = "internal error in {}";

// The message line before anything was done
inline constexpr const char* kStartMessage = "尚未载入固件 · 可从列表选择或把 bin 拖到窗口";

// The simulator's keys, clock and firmware
inline constexpr const char* kUnknownKey = "未知按键: {}";
// A key pressed: its label, its line
inline constexpr const char* kKeyPressed = "按键 {} · {} = 低电平";
inline constexpr const char* kSimReset = "模拟器已复位";
inline constexpr const char* kCarouselPaused = "已暂停自动轮播 / 播放";
inline constexpr const char* kCarouselResumed = "已恢复自动播放";
inline constexpr const char* kTimeOffsetSet = "RTC 模拟偏移 {:+} 分钟";
// A firmware file loaded: its name
inline constexpr const char* kFirmwareLoaded = "已载入 {}";

// The station
inline constexpr const char* kStationNoSuchPort = "批量烧录中没有串口 {} 的设备";

// Server firmware and its download
inline constexpr const char* kRefreshListFirst = "请先刷新服务器固件列表";
// An update key installed after the last refresh: the stored list was never checked with it
inline constexpr const char* kListNotVerified = "固件清单未经签名验证: 已配置更新公钥，请先刷新服务器固件列表";
inline constexpr const char* kServerFirmwareMissing = "固件不存在: {}";
inline constexpr const char* kDownloadFailed = "固件下载失败 · {}";
inline constexpr const char* kDownloadFinished = "固件下载完成 · {} · 可刷入设备";
inline constexpr const char* kDownloadCancelled = "固件下载已取消";

// The virtual device
inline constexpr const char* kVirtualDeviceDesc = "TAVRO 虚拟设备（模拟器）";
inline constexpr const char* kVirtualDeviceFailed = "虚拟设备无法启动：{}";
// The device booted what a flash left in it: why it cannot run, or the app that runs (project,
// version, the slot the bootloader chose, the firmware's kind)
inline constexpr const char* kVirtualDeviceNoFirmware = "虚拟设备已重启，但没有可启动的固件：{}";
inline constexpr const char* kVirtualDeviceBooted = "虚拟设备已重启，运行 {} {}（{}，{}）";

}  // namespace tavro
