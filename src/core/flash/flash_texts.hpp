#pragma once
// What flashing says to the user: refusals, stages, log lines, messages,
// hints and warnings. Texts with {} are fmt format strings.

// The esptool releases this program is made for and tested with, named in
// several hints.
#define TAVRO_SUPPORTED_ESPTOOL "esptool 4 与 5"

namespace tavro {

// Flash requests refused before anything starts
inline constexpr const char* kFlashModeError = "烧录模式只能是 full 或 app";
inline constexpr const char* kFirmwareMissing = "固件文件不存在";
inline constexpr const char* kNoRealPort = "请选择真实串口";
inline constexpr const char* kFlashBusy = "已有刷机任务在运行，请先等待或中止";
inline constexpr const char* kApplyNeedsSuccess = "只有刷机成功后才能应用到模拟器";

// Station requests refused; a single real flash and the station never run at
// once, since two esptools could open one port
inline constexpr const char* kStationNoPorts = "请至少选择一个串口";
inline constexpr const char* kStationTooManyPorts = "一次最多烧录 {} 个设备";
inline constexpr const char* kStationPortTwice = "串口 {} 选了两次";
// Two names of one device: {the first name}, {the second}
inline constexpr const char* kStationSameDevice = "串口 {} 和 {} 是同一台设备，一台设备只能烧录一次";
inline constexpr const char* kStationBusy = "批量烧录正在进行，请等待其结束或中止后再开始";
inline constexpr const char* kStationRunning = "批量烧录正在进行，请等待其结束或中止后再单独烧录";
inline constexpr const char* kSingleFlashRunning = "单个设备正在真实烧录，请等待其结束或中止后再开始批量烧录";
// The station's record file could not be appended to: its path, the reason
inline constexpr const char* kStationRecordFailed = "记录写入失败（{}）：{}";

// Stages of a session or a station device
inline constexpr const char* kFlashStagePrepare = "准备";
inline constexpr const char* kFlashStageConnectDevice = "连接设备";
inline constexpr const char* kFlashStageDone = "完成";
// A station device after its write, while the boot is checked and once it is known
inline constexpr const char* kStationStageBootCheck = "等待启动…";
inline constexpr const char* kStationStageBooted = "已启动";
inline constexpr const char* kStationStageNotBooted = "未见启动";
inline constexpr const char* kFlashStageFailed = "烧录失败";
// Also a station device's error once the user aborted it
inline constexpr const char* kFlashAborted = "已中止";

// Stages read from esptool's lines, also those of the scripted run
inline constexpr const char* kFlashStageConnect = "连接";
inline constexpr const char* kFlashStageIdentifyChip = "识别芯片";
inline constexpr const char* kFlashStageUploadStub = "上传 stub";
inline constexpr const char* kFlashStageSetBaudRate = "设置波特率";
inline constexpr const char* kFlashStageErase = "擦除 Flash";
inline constexpr const char* kFlashStageWriteFlash = "写 Flash";
inline constexpr const char* kFlashStageVerify = "校验";
inline constexpr const char* kFlashStageReset = "复位";
inline constexpr const char* kFlashStageError = "错误";

// Stages only the scripted run shows
inline constexpr const char* kFlashStageWriteBootloader = "写 bootloader";
inline constexpr const char* kFlashStageWritePartitionTable = "写分区表";
inline constexpr const char* kFlashStageWriteApp = "写 app";
inline constexpr const char* kFlashStageVerifyFailed = "校验失败";

// Lines of a session's log (and a station device's error)
inline constexpr const char* kRealFlashStartedLog = "真实烧录已启动，正在连接 ESP32-S3…";
inline constexpr const char* kFlashCompleteLog = "Flash complete. TAVRO is ready.";
inline constexpr const char* kAbortedByUserLog = "Aborted by user.";
inline constexpr const char* kEsptoolExitCode = "esptool 退出码 {}，烧录未成功。";
inline constexpr const char* kVerifyRefusedRetry =
    "esptool 不接受 --verify（esptool 5 起每次写入都按哈希校验）：已去掉该选项，立即重新运行。";
// esptool could not be started: the system's reason
inline constexpr const char* kEsptoolStartFailed = "无法启动 esptool：{}。请确认 python 与 esptool 已安装。";

// The application message about a session: the kind, then name and port
inline constexpr const char* kRealFlashKind = "真实";
inline constexpr const char* kSimulatedFlashKind = "模拟";
inline constexpr const char* kFlashStarted = "{}刷机中 · {} → {}";
inline constexpr const char* kFlashSucceeded = "{}刷机成功 · {} 已写入 {}";
inline constexpr const char* kRealFlashFailed = "真实刷机失败 · {} 写入 {} 未通过校验";
inline constexpr const char* kSimulatedFlashFailed = "刷机失败 · {} 校验未通过";
inline constexpr const char* kRealFlashAborted = "真实刷机已中止";
inline constexpr const char* kSimulatedFlashAborted = "模拟刷机已中止";
inline constexpr const char* kFlashApplied = "已把 {} 应用到模拟器";

// Hints for esptool's usual failures, shown after the line they explain
inline constexpr const char* kPortBusyHint =
    "提示：串口被占用或没有权限。请关闭正在使用该串口的其他程序（如串口监视器）；Linux 上把当前用户加入 dialout 组"
    "（sudo usermod -aG dialout $USER，重新登录后生效）。";
inline constexpr const char* kPortGoneHint =
    "提示：写入途中串口断开了。ESP32-S3 的原生 USB 复位后会重新枚举：请重新插上设备，在串口列表中选择新出现的端口后再烧录。";
inline constexpr const char* kNoAnswerHint =
    "提示：设备没有应答。请按住 BOOT 键再按一下 RESET 进入下载模式后重试，或换一根数据线、换一个 USB 口或串口。";
inline constexpr const char* kWrongChipHint =
    "提示：芯片型号不符：所选固件或连接的设备不是 ESP32-S3。请确认固件与设备型号一致。";
inline constexpr const char* kVerifyMismatchHint =
    "提示：写入后的校验不一致，请重新烧录一次；仍失败时换一根数据线再试。";
inline constexpr const char* kEsptoolMissingHint =
    "提示：没有找到 esptool。请为本程序所用的 Python 安装它：pip install esptool（支持 " TAVRO_SUPPORTED_ESPTOOL
    "）。";
inline constexpr const char* kEsptoolRefusedHint =
    "提示：已安装的 esptool 版本不受支持，不接受本程序的命令行。请运行 pip install --upgrade esptool"
    "（支持 " TAVRO_SUPPORTED_ESPTOOL "）。";
// An esptool older than the oldest supported one: its version
inline constexpr const char* kEsptoolTooOldHint =
    "提示：已安装的 esptool {} 太旧。请运行 pip install --upgrade esptool（支持 " TAVRO_SUPPORTED_ESPTOOL "）。";

// Warnings before a real flash, most serious first
inline constexpr const char* kUnknownChipWarning =
    "警告：固件的芯片 id 为 {}，不是已知的 ESP 芯片；TAVRO 是 ESP32-S3，刷入后无法运行";
inline constexpr const char* kOtherChipWarning =
    "警告：这是 {} 的固件（芯片 id {}），TAVRO 是 ESP32-S3，刷入后无法运行";
inline constexpr const char* kUnreadableFirmwareWarning = "警告：无法识别的固件（{}），刷入后设备可能无法启动";
// The image's problems, joined by kProblemSeparator
inline constexpr const char* kIntegrityWarning = "警告：{}，刷入后设备可能无法启动";
inline constexpr const char* kProblemSeparator = "、";
// The offsets the image would be written to
inline constexpr const char* kMergedInAppModeWarning =
    "警告：这是合并镜像（含 bootloader 与分区表），仅 app 模式会把它整个写到 0x{:X}，设备将无法启动";
inline constexpr const char* kAppInFullModeWarning =
    "警告：这是只含 app 的镜像，完整模式会把它写到 0x{:X}，覆盖 bootloader，设备将无法启动";

// Reading a device (the device card, and the look before every real write)
inline constexpr const char* kDeviceProbeFailed = "读取设备信息失败：{}";
inline constexpr const char* kDeviceAnswerMissing = "esptool 没有给出设备信息（退出码 {}）";
inline constexpr const char* kDeviceAnswerInvalid = "设备信息无法解析：{}";
inline constexpr const char* kDeviceBusy = "正在真实烧录，请等待其结束后再读取设备信息";
inline constexpr const char* kDeviceProbeTimeout = "读取设备信息超时（{} 秒），已停止 esptool";
inline constexpr const char* kProbeStartedLog = "读取设备信息（芯片、安全状态、分区表与 otadata）…";
inline constexpr const char* kDeviceIsLog = "设备：{} {}，MAC {}，Flash {}";
inline constexpr const char* kUnknownValue = "未知";
inline constexpr const char* kFlashStageProbe = "读取设备信息";
inline constexpr const char* kFlashStageBackup = "备份设备固件";
inline constexpr const char* kFlashStageBootCheck = "确认启动分区";
inline constexpr const char* kFlashStageReadBack = "读回校验";

// The security gate: why a write is refused (the user may force it)
inline constexpr const char* kGateSecureDownload =
    "设备处于安全下载模式（Secure Download Mode）：无法上传 stub，无法读回 Flash，也就无法备份、校验或确认写入的固件能否启动。"
    "确需写入请勾选“强制”。";
inline constexpr const char* kGateFlashEncryption =
    "设备已启用 Flash 加密，而这是未加密的明文固件：写入后设备无法启动，release 模式下可能永久变砖。请使用已加密的镜像；"
    "确需写入请勾选“强制”。";
inline constexpr const char* kGateSecureBoot =
    "设备已启用 Secure Boot，本次写入会覆盖 bootloader（0x0）：未按该设备密钥签名的 bootloader 将无法启动，设备可能变砖。"
    "请使用 app 模式只写应用；确需写入请勾选“强制”。";
inline constexpr const char* kGateForcedLog = "已强制继续：{}";
inline constexpr const char* kGateNotS3 = "设备是 {}，不是 ESP32-S3：这个固件无法在其上运行";

// Backups of what a write overwrites, and their restore
inline constexpr const char* kBackupStartedLog = "备份将被覆盖的区域到 {}";
inline constexpr const char* kBackupDoneLog = "备份完成：{} 个区域，{} 字节，已写入磁盘";
inline constexpr const char* kBackupFailed = "备份失败，未写入任何内容：{}";
inline constexpr const char* kBackupNeedsMac = "设备没有报告 MAC 地址，无法备份";
inline constexpr const char* kBackupRegionMismatch = "区域 0x{:08X} 的备份与读取时的 SHA-256 不一致";
inline constexpr const char* kBackupBadId = "备份编号无效";
inline constexpr const char* kBackupNotFound = "找不到备份 {}";
inline constexpr const char* kBackupDamaged = "备份 {} 已损坏：{}";
inline constexpr const char* kBackupOtherDevice =
    "备份 {} 来自另一台设备（MAC {}），当前设备的 MAC 是 {}。确需写入请勾选“强制”。";
inline constexpr const char* kRestoreVerifyFailed = "读回的区域 0x{:08X} 与备份不一致（SHA-256 {}，应为 {}）";
inline constexpr const char* kRestoreVerifiedLog = "读回校验通过：{} 个区域与备份一致";
inline constexpr const char* kRestoreName = "备份 {}";

// Booting what was written
inline constexpr const char* kOtaDataEraseLog =
    "设备的 otadata 选择了 {}（0x{:X}），而不是 0x{:X} 的应用：本次 esptool 运行一并擦除 otadata（0x{:X}，{} 字节），"
    "设备将启动新写入的应用";
// Why the bootloader starts the slot it starts
inline constexpr const char* kBootNoOtaData = "分区表没有 otadata：启动 factory 应用";
inline constexpr const char* kBootOtaDataErased = "otadata 已擦除：启动 factory 应用，没有时启动 ota_0";
inline constexpr const char* kBootOtaDataSelects = "otadata 选择了此分区";
inline constexpr const char* kBootOtaDataInvalid = "otadata 无效：启动 factory 应用";
inline constexpr const char* kDeviceWillBoot = "设备将启动：{} {}（{}）";
inline constexpr const char* kUnknownApp = "未知应用";
inline constexpr const char* kBootsOldApp = "写入后设备启动的仍不是写入的应用：将启动 {}（0x{:X}）";
inline constexpr const char* kBootsNothing = "写入后设备没有可启动的应用：{}";
inline constexpr const char* kNoPartitionTableAt = "0x{:X} 处没有分区表";
inline constexpr const char* kNoAppPartition = "分区表中没有应用分区";
inline constexpr const char* kBootUncheckedLog = "安全下载模式下无法读回：未能确认设备将启动哪个应用";
inline constexpr const char* kImageCopyFailed = "无法复制固件到私有目录：{}";
inline constexpr const char* kImageTooLarge = "固件文件超过 {} MiB，不是 Flash 镜像";

// Ports offered when no real one is chosen: a board's name
inline constexpr const char* kSimulatedPortDesc = "{} (模拟端口)";

}  // namespace tavro
